"""voxcmd's recognizer kit under a microphone that is not tidy: far too quiet
or loud enough to clip, offset, and talk that goes on and on; through the kit
as the benchmark drives it and on the emulated board."""
import os
import tempfile
import time

import pytest

from sim import audio
from sim import board as simboard
from tests.voxcmd.test_measures import decoded


def wrong_ids(got, wavs, cases):
    """The cases, each (..., word ids), whose utterance in `wavs` did not come back
    from `decoded` with its ids: their fields and what came back instead."""
    return [(*case[:-1], got.get(w, (None,))[0]) for w, case in zip(wavs, cases) if got.get(w, (None,))[0] != case[-1]]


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
    wrong = wrong_ids(got, wavs, LEVELS)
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
    # a microphone twice as fast: at eight times, a machine busy with other
    # work left the kit behind it, the ring full and the command cut
    v = vox(speed=2.0)
    v.start("-d", "-f", "x")
    at = audio.Session(v.proc, v.sound.mic).speak(audio.joined(talk, audio.utterance("static mode")), v.listening())
    deadline = time.monotonic() + 60
    while v.played() != ["003.wav", "108.wav"] and time.monotonic() < deadline:
        time.sleep(0.05)
    assert v.played() == ["003.wav", "108.wav"]
    # the talk was no command
    assert v.count(r"^Results empty:0$") >= 1, "\n".join(v.proc.stderr[at:])


# (text, voice, speed, noise colour, word ids): said over a low rumble or a hum
# as loud as the voice, all below the voice's band
LOW_NOISE = [
    ("elevation cutoff one five", "en-us", 150, "brown", [104, 3, 6]),
    ("elevation cutoff one five", "en-gb", 180, "brown", [104, 3, 6]),
    ("gsm link", "en-us+f3", 160, "brown", [107]),
    ("base", "en-us+m2", 165, "brown", [102]),
    ("static mode", "en-us", 150, "hum", [103]),
    ("static mode", "en-us+f3", 160, "hum", [103]),
    ("gsm link", "en-us", 150, "hum", [107]),
    ("gsm link", "en-us+m2", 165, "hum", [107]),
    ("logging period five six", "en-gb", 180, "hum", [105, 6, 7]),
]


def test_a_command_over_a_low_rumble_or_hum_is_accepted():
    # were the level taken over the whole band, the rumble would fill the dips
    # between syllables and the confidence find no syllables at all
    wavs = [audio.utterance(t, voice=v, speed=s, noise=0.3, colour=c) for t, v, s, c, _ids in LOW_NOISE]
    got = decoded(wavs)
    wrong = wrong_ids(got, wavs, LOW_NOISE)
    # noise this loud costs a command now and then, never most of them
    assert len(wrong) <= 2, wrong


# (text, voice, speed, noise amplitude and colour, sox effects on the voice, word
# ids): said in a steady noise as loud as a fan or an engine close by, or
# farther off in a hall that rings; commands the noise cost
HALL = ("reverb", "80", "50", "100")
STEADY_NOISE = [
    ("elevation cutoff one", "en-gb", 170, 0.05, "white", HALL, [104, 3]),
    ("logging period five", "en-gb", 170, 0.05, "white", HALL, [105, 6]),
    ("logging period five ten", "en-us", 160, 0.05, "white", HALL, [105, 6, 11]),
    ("elevation seven ten", "en-us", 160, 0.05, "white", HALL, [104, 8, 11]),
    ("elevation cutoff two one two", "en-us+m2", 175, 0.12, "white", (), [104, 4, 3, 4]),
    ("logging period five ten", "en-us", 160, 0.12, "white", (), [105, 6, 11]),
    ("logging period eight", "en", 175, 0.12, "white", (), [105, 9]),
    ("elevation cutoff hundred", "en-us+m4", 190, 0.12, "white", (), [104, 12]),
    ("elevation ten point ten", "en-us", 150, 0.3, "brown", (), [104, 11, 1, 11]),
    ("external link", "en-us", 150, 0.3, "brown", (), [108]),
]


def steady_noise_wavs():
    return [audio.utterance(t, voice=v, speed=s, noise=n, colour=c, **({"effects": fx} if fx else {}))
            for t, v, s, n, c, fx, _ids in STEADY_NOISE]


def test_a_command_in_a_steady_loud_noise_is_recognised():
    # the noise heard before the voice is taken out of the frames the command
    # is scored on; left in, it covered words, and straight decoding did better
    wavs = steady_noise_wavs()
    got = decoded(wavs)
    wrong = wrong_ids(got, wavs, STEADY_NOISE)
    assert len(wrong) <= 3, wrong


# (word, voice, speed, pitch): one-word commands of a user's grammar (ONE_WORD),
# said in a white noise that went on long before them (as a fan's does); lost
# while the noise removal's estimate had only the second before the voice
ONE_WORD = {"north": 301, "south": 302, "east": 303, "west": 304, "save": 305, "quit": 306, "next": 307, "back": 308}
LONG_NOISE = [
    ("quit", "en-us+f3", 135, 50), ("quit", "en-gb-x-rp+f2", 160, 50), ("quit", "en-us+m2", 165, 50),
    ("quit", "en-us-nyc+f5", 140, 60), ("quit", "en-gb-x-gbclan+f1", 160, 55), ("quit", "en-us+m6", 200, 35),
    ("back", "en-us", 150, 50), ("back", "en", 175, 50), ("back", "en-gb-x-rp+f2", 160, 50),
    ("back", "en-gb-x-gbclan+f1", 160, 55), ("back", "en-gb-x-gbcwmd+m1", 185, 40),
]


def test_a_short_command_in_a_noise_that_went_on_before_it_is_recognised():
    wavs = [audio.utterance(w, voice=v, speed=s, pitch=p, noise=0.05, pad=1.5) for w, v, s, p in LONG_NOISE]
    with tempfile.TemporaryDirectory() as tmp:
        grammar = os.path.join(tmp, "one.bnf")
        with open(grammar, "w") as f:
            f.write("#JSGF V1.0;\ngrammar one;\npublic <c> = "
                    + " | ".join(f"{w} {{{i}}}" for w, i in ONE_WORD.items()) + ";\n")
        got = decoded(wavs, "one", [grammar])
    wrong = wrong_ids(got, wavs, [(w, v, [ONE_WORD[w]]) for w, v, _s, _p in LONG_NOISE])
    assert len(wrong) <= 3, wrong


# (text, voice, speed, word ids): commands said in a room with no sound of
# its own, a synthetic voice and exact zeros around it; lost to a search that
# scored the near-empty bands under the voice's harmonics
QUIET_ROOM = [
    ("mobile mode", "en", 175, [101]),
    ("base mode", "en-us+m4", 190, [102]),
    ("elevation cutoff two", "en", 175, [104, 4]),
    ("logging seven point zero", "en+f4", 145, [105, 8, 1, 2]),
    ("elevation zero one point zero", "en", 175, [104, 2, 3, 1, 2]),
    ("elevation ten", "en+f4", 145, [104, 11]),
    ("elevation seven", "en-us+m4", 190, [104, 8]),
    ("elevation six", "en-gb-x-rp+f2", 160, [104, 7]),
]


def test_a_command_in_a_silent_room_is_recognised():
    wavs = [audio.utterance(t, voice=v, speed=s) for t, v, s, _ids in QUIET_ROOM]
    got = decoded(wavs)
    wrong = wrong_ids(got, wavs, QUIET_ROOM)
    assert len(wrong) <= 2, wrong


# (text, voice, speed, word ids): commands in a crowd's babble that goes on
# after the voice
TALK_GOES_ON = [
    ("elevation cutoff one five", "en-us", 150, [104, 3, 6]),
    ("logging zero", "en-us", 150, [105, 2]),
    ("logging zero", "en-gb", 180, [105, 2]),
    ("logging zero", "en-us+m2", 165, [105, 2]),
    ("elevation seven point three", "en-us", 150, [104, 8, 1, 5]),
    ("elevation seven point three", "en-gb", 180, [104, 8, 1, 5]),
    ("gsm link", "en-us+f3", 160, [107]),
    ("static mode", "en-gb", 180, [103]),
]


def babble_after(secs, level=0.07):
    """`secs` s of the babble that utterances are said in at `level`, as loud as mixed into them."""
    return audio.altered(audio.babble_track(), "trim", "7", str(secs), "vol", str(level / 2))


def test_a_command_is_recognised_though_talk_behind_goes_on():
    # the voice detector hears the crowd as speech: the utterance must end with
    # the voice in front, and the crowd after it become no digit
    tail = babble_after(5)
    wavs = [audio.joined(audio.utterance(t, voice=v, speed=s, babble=0.07), tail) for t, v, s, _ids in TALK_GOES_ON]
    got = decoded(wavs)
    wrong = wrong_ids(got, wavs, TALK_GOES_ON)
    assert len(wrong) <= 1, wrong


def test_the_result_comes_while_talk_behind_goes_on(vox):
    # 12 s of babble after the command: its result comes long before the
    # babble ends or the longest utterance is cut
    wav = audio.joined(audio.utterance("elevation cutoff one five", babble=0.07), babble_after(12))
    v = vox(speed=2.0)
    v.start("-d", "-f", "x")
    at = audio.Session(v.proc, v.sound.mic).speak(wav, v.listening())
    v.wait(audio.RULE, at, timeout=60)
    pos, frames, _end = v.sound.mic.progress()
    assert frames and pos < frames - 6 * audio.RATE, (pos, frames)
    deadline = time.monotonic() + 30
    want = ["003.wav", "118.wav", "022.wav", "025.wav"]
    while v.played()[:4] != want and time.monotonic() < deadline:
        time.sleep(0.05)
    assert v.played()[:4] == want
