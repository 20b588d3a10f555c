"""voxcmd's recognizer kit under a microphone that is not tidy: far too quiet
or loud enough to clip, offset, and talk that goes on and on; through the kit
as the benchmark drives it and on the emulated board."""
import time

import pytest

from sim import audio
from sim import board as simboard
from tests.voxcmd.test_measures import decoded

# (text, voice, sox effects on the plain utterance, word ids)
LEVELS = [
    ("static mode", "en-us", ["vol", "-30dB"], [103]),
    ("elevation cutoff one five", "en-us", ["vol", "-30dB"], [104, 3, 6]),
    ("static mode", "en-us", ["dcshift", "0.09"], [103]),
    # clipped hard, a quarter of the samples at full scale
    ("elevation cutoff one five", "en-us", ["vol", "20dB"], [104, 3, 6]),
    ("gsm link", "en-us+f3", ["vol", "20dB"], [107]),
    ("static mode", "en-us", ["vol", "20dB"], [103]),
]


def test_a_command_is_recognised_at_any_level_of_the_microphone():
    plain = audio.utterance("base")   # the voice detector settled on a plain voice first
    wavs = [audio.altered(audio.utterance(t, voice=v), *fx) for t, v, fx, _ids in LEVELS]
    got = decoded([plain, *wavs])
    wrong = [(t, fx, got.get(w, (None,))[0]) for w, (t, _v, fx, ids) in zip(wavs, LEVELS)
             if got.get(w, (None,))[0] != ids]
    assert not wrong


# said to a voxcmd that has just started: the first cycle hears it
@pytest.mark.parametrize("text, prompts", [
    ("static mode", ["003.wav", "108.wav"]),
    ("elevation cutoff one five", ["003.wav", "118.wav", "022.wav", "025.wav"]),
])
def test_a_quiet_command_is_heard_in_the_first_cycle(vox, text, prompts):
    v = vox()
    v.sound.mic.say(audio.altered(audio.utterance(text), "vol", "-40dB"))
    v.start("-d", "-f", "x")
    v.wait(r"^ivMsg_ToStopAudioRec$")
    deadline = time.monotonic() + 30
    while v.played() != prompts and time.monotonic() < deadline:
        time.sleep(0.05)
    assert v.played() == prompts


LONG_TALK = ("the receiver keeps its position while the antenna tracks every satellite in view and the radio "
             "sends corrections to the rover over the link and the operator walks along the line marking points")


@pytest.mark.skipif(simboard.sanitized(), reason="a sanitized kit does not keep up with a microphone eight times as fast")
def test_a_command_right_after_long_talk_is_recognised(vox):
    # some 20 s without a pause: the kit keeps no more than a command's length
    # of it, and must keep up with the microphone meanwhile
    talk = audio.utterance(" ".join([LONG_TALK] * 2), speed=160)
    assert audio.seconds(talk) > 18
    v = vox()
    v.start("-d", "-f", "x")
    at = audio.Session(v.proc, v.sound.mic).speak(audio.joined(talk, audio.utterance("static mode")), v.listening())
    deadline = time.monotonic() + 60
    while v.played() != ["003.wav", "108.wav"] and time.monotonic() < deadline:
        time.sleep(0.05)
    assert v.played() == ["003.wav", "108.wav"]
    # the talk was no command
    assert v.count(r"^Results empty:0$") >= 1, "\n".join(v.proc.stderr[at:])
