"""voxcmd: spoken commands on the emulated board."""
import os
import re
import time

import pytest

from sim import audio
from sim import board as simboard

USAGE = ["Usage: voxcmd [-d] bnf-file", "\t-d debug", "\t-h help"]
OFF = [("trigger", "none"), ("brightness", "0")]


@pytest.mark.parametrize("args", [["-h"], ["-?"], ["-x", "-f", "a"], ["-f"], ["-d", "-h", "-f", "a"]])
def test_usage_text(vox, args):
    v = vox()
    p = v.board.run("voxcmd", *args, cwd=audio.example_dir())
    assert p.status == 0
    assert p.stdout == USAGE
    assert all(v.led(n) == [] for n in v.leds)


def test_without_bnf_file_option(vox):
    v = vox()
    p = v.board.run("voxcmd", "-d", "extra", cwd=audio.example_dir())
    assert (p.status, p.stdout, p.stderr) == (0, ["option error : no bnf file"], [])
    assert all(v.led(n) == [] for n in v.leds)


def test_command_is_read_back_and_confirmed(vox, words):
    v = vox()
    v.start("-d", "-f", "no-such.bnf")
    at = v.say(words("static mode"))
    assert v.played() == ["003.wav", "108.wav"]
    assert "iSyntaxID:0" in v.proc.stderr[:at]
    assert v.led("gps_signal_led") == OFF + [("brightness", "1")]

    at = v.say(words("yes"), at)
    # the confirmation was heard on the confirmation scene
    assert "iSyntaxID:1" in v.proc.stderr[:at]
    assert v.played() == ["003.wav", "108.wav", "003.wav", "108.wav"]
    assert v.led("gps_signal_led") == OFF + [("brightness", "1"), ("brightness", "0")]

    # back on the command scene
    v.say(words("base"), at)
    assert v.played()[4:] == ["003.wav", "107.wav"]
    # start-up switched the LEDs off data, signal, GPS in that order
    first = {n: v.leds[n].writes()[0][0] for n in v.leds}
    assert first["gprs_data_led"] < first["gprs_signal_led"] < first["gps_signal_led"]


def test_leds_follow_capture_and_speech(vox, words):
    v = vox()
    v.start("-d", "-f", "x")
    v.listening(v.say(words("gsm link")))   # the next cycle runs: this one has ended
    log = sorted((t, n, what, value) for n in v.leds for t, what, value in v.leds[n].writes())
    events = [(n, what, value) for _t, n, what, value in log[6:]]   # after the start-up writes
    assert events[:6] == [
        ("gprs_signal_led", "brightness", "1"),     # capture runs
        ("gprs_data_led", "trigger", "timer"),      # speech heard
        ("gprs_data_led", "trigger", "none"),       # speech ended
        ("gprs_data_led", "brightness", "0"),
        ("gps_signal_led", "brightness", "1"),      # command read back, waiting
        ("gprs_signal_led", "brightness", "0"),     # the cycle's capture stops after the prompts
    ]


def test_anything_but_the_confirmation_plays_the_error(vox, words):
    # a board without the confirmation LED runs the same
    v = vox(leds=("gprs_signal_led", "gprs_data_led"))
    v.start("-d", "-f", "x")
    at = v.say(words("gsm link"))
    at = v.say(words("cancel"), at)
    assert v.played() == ["003.wav", "111.wav", "003.wav", "005.wav"]
    v.say(words("U H F link"), at)
    assert v.played()[4:] == ["003.wav", "110.wav"]


def test_numbers_read_back_word_by_word(vox, words):
    v = vox()
    v.start("-d", "-f", "x")
    v.say(words("logging period three"))
    assert v.played() == ["003.wav", "119.wav", "024.wav"]


def test_silence_ends_cycles_and_keeps_the_state(vox, words):
    v = vox()
    v.start("-d", "-f", "x")
    at = v.say(words("mobile"))
    v.wait("ivMsg_ResponseTimeout", at)
    at2 = v.err_index()
    v.wait("ivMsg_ResponseTimeout", at2)
    assert v.played() == ["003.wav", "106.wav"]
    # still waiting for the confirmation
    v.say(words("yes"), v.err_index())
    assert v.played() == ["003.wav", "106.wav", "003.wav", "106.wav"]


@pytest.mark.parametrize("debug", [True, False])
def test_capture_that_cannot_open_is_fatal(vox, debug):
    v = vox()
    conf = os.path.join(v.sound.folder, "empty.conf")
    with open(conf, "w") as f:
        f.write("pcm.default { type null }\n")
    v.board.extra_env["ALSA_CONFIG_PATH"] = conf
    p = v.board.run("voxcmd", *(["-d"] if debug else []), "-f", "x", cwd=audio.example_dir())
    assert p.status == 0
    fatal = [line for line in p.stderr if "Fatal Error" in line]
    if debug:
        assert fatal and re.fullmatch(r"Fatal Error : function EsrStart\(\) at file <src/voxcmd\.cpp> "
                                      r"line \(\d+\)", fatal[0]), p.stderr
    else:
        # only the ALSA library's own complaint
        assert not fatal and all(line.startswith("ALSA lib") for line in p.stderr), p.stderr
    # start-up switched the LEDs off; the capture LED never lit
    assert v.led("gprs_signal_led") == OFF


def test_error_events_reprepare_and_the_stop_completes(vox):
    v = vox(xrun=3)   # every capture overruns at its third period
    v.start("-d", "-f", "x")
    at = v.listening()
    v.wait(r"^snd_pcm_state:4$", at)
    # the loop re-prepares; the cycle still ends, stops and closes
    v.wait(r"^record_close$", at, timeout=15)
    v.listening(v.proc.stderr.index("record_close", at))
    assert v.proc.returncode is None
    assert v.led("gprs_signal_led")[2:4] == [("brightness", "1"), ("brightness", "0")]


def test_capture_goes_on_after_an_overrun(vox, words):
    # Without umockdev's preload: under it, the emulated microphone's timer
    # stops waking poll once the capture thread has restarted the stream.
    v = vox(xrun=3, leds=())
    v.start("-d", "-f", "x")
    v.wait(r"^snd_pcm_state:4$", v.listening())
    v.say(words("base"), v.err_index())   # overruns within the utterance
    assert v.played() == ["003.wav", "107.wav"]
    assert v.count(r"^snd_pcm_state:4$") >= 2


def test_poll_failure_ends_capture_but_not_the_cycles(vox):
    v = vox(pollfds=100)   # more descriptors than the process may have open
    v.proc = v.board.start("/usr/bin/prlimit", "--nofile=64:64", v.board.bin("voxcmd"), "-d", "-f", "x",
                           cwd=audio.example_dir())
    v.wait(r"^poll error: -1$")
    # the cycle still ends by the response timeout, stops and closes the capture
    v.wait(r"^record_close$", timeout=15)
    v.wait(r"^EsrStart:0$", v.proc.stderr.index("record_close"), timeout=15)
    assert v.proc.returncode is None
    assert v.played() == []
    assert v.led("gprs_signal_led")[2:4] == [("brightness", "1"), ("brightness", "0")]


def test_many_cycles_leave_nothing_behind(vox):
    v = vox(speed=64)
    v.start("-f", "x")
    rec = v.leds["gprs_signal_led"]

    def cycles():
        return sum(1 for _t, w in rec.brightness.writes if w.strip() == b"0") - 1

    def at_cycle(n, timeout=120):
        deadline = time.monotonic() + timeout
        while cycles() < n:
            assert time.monotonic() < deadline, f"only {cycles()} cycles"
            time.sleep(0.01)
        # the least of samples taken within captures only (the capture LED
        # lit, and no write to it meanwhile): a sample between two cycles
        # has the threads and descriptors of a capture fewer, and on a busy
        # machine a short while may hold none
        samples = []
        while len(samples) < 50:
            assert time.monotonic() < deadline, f"only {len(samples)} samples within captures"
            before = len(rec.brightness.writes)
            if before and rec.brightness.writes[-1][1].strip() == b"1":
                counts = simboard.proc_counts(v.proc.pid)
                if len(rec.brightness.writes) == before:
                    samples.append(counts)
            time.sleep(0.005)
        return [min(s[i] for s in samples) for i in range(4)]

    base = at_cycle(20)
    later = at_cycle(120)
    fds, threads, rss, maps = (b - a for a, b in zip(base, later))
    # A leak per cycle would show a hundred times over. A sanitizer's
    # runtime may start a thread of its own once.
    assert fds <= 1 and threads <= 1, (base, later)
    assert maps <= 2, (base, later)
    if not simboard.sanitized():   # the sanitizers hold freed memory back
        assert rss < 2048, f"{rss} kB more after 100 cycles"


def test_talk_outside_the_grammar_plays_nothing_and_keeps_the_state(vox, words):
    v = vox()
    v.start("-d", "-f", "x")
    # after the first cycle, whose voice detector is still settling
    at = v.say_unheard(words("hello how are you today"), v.listening())
    assert v.played() == []
    assert v.led("gps_signal_led") == OFF
    # still on the command scene: a command is read back
    at = v.say(words("static mode"), at)
    assert v.played() == ["003.wav", "108.wav"]
    # in the confirmation state, talk is no answer either
    at = v.say_unheard(words("what time is it"), at)
    assert v.played() == ["003.wav", "108.wav"]
    assert v.led("gps_signal_led") == OFF + [("brightness", "1")]
    v.say(words("yes"), at)
    assert v.played() == ["003.wav", "108.wav", "003.wav", "108.wav"]



# digital silence, or a microphone that hums or is offset but hears no voice
@pytest.mark.parametrize("background", [None, "dc", "hum", "hum-dc", "loud-hum", "mains", "hiss"])
def test_first_cycle_on_a_silent_microphone_hears_no_speech(vox, background):
    v = vox()
    if background:
        v.sound.mic.say(audio.background(background))
    v.start("-d", "-f", "x")
    v.wait(r"^ivMsg_ToStopAudioRec$")
    first = v.proc.stderr[:v.proc.stderr.index("ivMsg_ToStopAudioRec")]
    assert "ivMsg_ResponseTimeout" in first, "\n".join(first)
    assert not [line for line in first if line.startswith("ivMsg_Speech") or line.startswith("Results")]
    # the speech LED kept its start-up state
    assert v.led("gprs_data_led") == OFF
