"""voxcmd's recognizer kit: where its confidence measures the words of a command.

Two measures rest on frames the kit lines up itself: the loud frames left
outside the words (the voice detector's frames against the kept audio) and the
longest of the words' phones (a search over the path's phones alone). Were
either misplaced, the confidence would only weaken; so they are checked on
commands said plainly, through the kit as the benchmark drives it."""
import math
import os
import statistics
import subprocess

from sim import audio
from sim import board as simboard

COMMANDS = ["static mode", "base", "logging period five six", "elevation cutoff one five", "gsm link"]
VOICES = [("en-us", 150), ("en-gb", 180)]


def traced(wavs):
    """{wav: measures} of the utterances the kit accepted."""
    exe = os.path.join(simboard.build_dir(), "bin", "esr_decode")
    out = subprocess.run([exe, "kit", "cmd", *wavs], cwd=audio.example_dir(), capture_output=True, text=True,
                         check=True, timeout=300).stdout
    got = {}
    for line in out.splitlines():
        f = line.split("\t")
        if len(f) >= 4 and f[1] != "-":
            pairs = f[3].split()
            got[f[0]] = {k: float(v) for k, v in zip(pairs[::2], pairs[1::2])}
    return got


def test_a_plain_command_is_measured_where_its_words_are():
    wavs = [audio.utterance(t, voice=v, speed=s) for t in COMMANDS for v, s in VOICES]
    got = traced(wavs)
    # most are accepted; the checks below need some to look at
    assert len(got) >= len(wavs) // 2, got
    for wav, m in got.items():
        # every phone placed: an unplaced path counts as the model's shortest phone (3 frames);
        # none lasts a second
        assert math.log(3) + 0.3 < m["plongest"] < math.log(100), (wav, m)
    # said with silence around them, their voice lies within their words (a path may still
    # leave one word's voice out, so not every one)
    assert statistics.median(m["loudedges"] for m in got.values()) < 0.1, got
