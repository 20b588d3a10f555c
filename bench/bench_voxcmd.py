"""voxcmd: recognition of the spoken example commands through the recognizer
kit, beside the same utterances decoded straight by PocketSphinx with the same
grammar; the kit's CPU per second of audio; and, on the emulated board with a
real-time microphone, the time from the end of speech to the first prompt."""
import os
import re
import statistics
import subprocess
import time

from sim import audio
from sim import board as simboard

# (spoken, expected word ids)
COMMANDS = [
    ("mobile", [101]), ("base mode", [102]), ("static", [103]), ("static mode", [103]),
    ("elevation cutoff two", [104, 4]), ("elevation three", [104, 5]), ("logging period five", [105, 6]),
    ("logging period one point five", [105, 3, 1, 6]), ("U H F link", [106]), ("G S M link", [107]),
    ("external link", [108]), ("logging period ten", [105, 11]),
]
VOICES = ["en-us", "en", "en-us+f3", "en-us+m4"]
NOISE = 0.05   # white noise amplitude beside speech peaking near 0.5


def word_ids(grammar):
    with open(grammar) as f:
        return {w: int(i) for w, i in re.findall(r"([a-z]+)\s*\{(\d+)\}", f.read())}


def decode(mode, target, wavs):
    exe = os.path.join(simboard.build_dir(), "bin", "esr_decode")
    out = subprocess.run([exe, mode, target, *wavs], cwd=audio.example_dir(), capture_output=True,
                         text=True, check=True).stdout.splitlines()
    results = dict(line.split("\t", 1) if "\t" in line else (line, "") for line in out[:-1])
    cpu, secs = map(float, re.findall(r"[\d.]+", out[-1]))
    return [results.get(w, "") for w in wavs], cpu, secs


def accuracy():
    ids = word_ids(os.path.join(audio.example_dir(), "cmd.bnf"))
    print(f"   commands recognised, of {len(COMMANDS)} per voice: kit / PocketSphinx straight, same grammar")
    cpu_total = secs_total = 0.0
    for noise in (None, NOISE):
        kit_right = direct_right = 0
        per_voice = []
        for voice in VOICES:
            wavs = [audio.utterance(text, voice=voice, noise=noise) for text, _ in COMMANDS]
            kit, cpu, secs = decode("kit", "cmd", wavs)
            cpu_total, secs_total = cpu_total + cpu, secs_total + secs
            direct, _, _ = decode("direct", "cmd.bnf", wavs)
            k = sum([int(x) for x in got.split()] == want for (_t, want), got in zip(COMMANDS, kit))
            d = sum([ids[w] for w in got.split() if w in ids] == want for (_t, want), got in zip(COMMANDS, direct))
            kit_right, direct_right = kit_right + k, direct_right + d
            per_voice.append(f"{voice} {k}/{d}")
        n = len(VOICES) * len(COMMANDS)
        label = "clean" if noise is None else f"white noise {NOISE}"
        print(f"   {label:17} kit {100 * kit_right / n:3.0f}%, PocketSphinx {100 * direct_right / n:3.0f}%   "
              f"({', '.join(per_voice)})")
    print(f"   kit CPU per second of audio: {1000 * cpu_total / secs_total:.1f} ms "
          f"(reference: 1000 ms keeps up with the microphone)")


def latency(rounds=3):
    b = simboard.Board()
    try:
        snd = audio.Sound(b, speed=1.0)
        p = b.start("voxcmd", "-d", "-f", "x", cwd=audio.example_dir())
        session = audio.Session(p, snd.mic)

        def say(wav, start):
            """Says wav in the next cycle; returns (end of speech, index after the result)."""
            at = session.listening(start)
            snd.mic.say(wav)
            end = snd.mic.heard(timeout=30)
            return end, session.after(audio.RULE, session.after(audio.RULE, at))

        gaps, results, at = [], [], 0
        offset = time.time() - time.monotonic()
        wav = audio.utterance("static mode")
        # the voice ends before the file does (its trailing pause)
        data = audio.samples(wav)
        loud = [i for i in range(0, len(data), 2) if abs(int.from_bytes(data[i:i + 2], "little", signed=True)) > 300]
        tail = (len(data) - loud[-1]) / 2 / audio.RATE
        for _ in range(rounds):
            end, at = say(wav, at)
            end -= tail
            started = sorted(int(os.path.basename(f).split("-")[0]) / 1e9 - offset
                             for f in os.listdir(snd.sink.folder))
            gaps.append(min(t for t in started if t > end) - end)
            results.append(min(t for t, which, line in p.times if which == "err" and t > end
                               and re.match(audio.RULE, line)) - end)
            _, at = say(audio.utterance("cancel"), at)   # back to the command scene
        print(f"   end of speech to the result: median {1000 * statistics.median(results):.0f} ms")
        print(f"   end of speech to first prompt: median {1000 * statistics.median(gaps):.0f} ms, "
              f"max {1000 * max(gaps):.0f} ms over {len(gaps)} commands ({', '.join(f'{1000 * g:.0f}' for g in gaps)}) "
              f"(reference: 350 ms of silence end speech, parameter 1 = 35 frames)")
    finally:
        b.close()


def cycles(first=20, last=420):
    """Descriptors, threads, resident memory and mappings over many silent
    cycles (each opens, runs, stops and closes the capture)."""
    from sim.leds import Led
    b = simboard.Board()
    try:
        audio.Sound(b, speed=64)
        rec = Led(b.testbed, "gprs_signal_led")
        p = b.start("voxcmd", "-f", "x", cwd=audio.example_dir())

        def at(n):
            while sum(1 for _t, w in rec.brightness.writes if w.strip() == b"0") - 1 < n:
                time.sleep(0.01)
            samples = []
            for _ in range(100):
                samples.append(simboard.proc_counts(p.pid))
                time.sleep(0.01)
            return [min(s[i] for s in samples) for i in range(4)]
        t = time.monotonic()
        a = at(first)
        z = at(last)
        secs = time.monotonic() - t
        print(f"   {last - first} capture cycles in {secs:.0f} s: descriptors {a[0]} -> {z[0]}, threads {a[1]} -> {z[1]}, "
              f"resident {a[2]} -> {z[2]} kB, mappings {a[3]} -> {z[3]} (reference: no growth)")
    finally:
        b.close()


def main():
    accuracy()
    latency()
    cycles()
