"""voxcmd's recognizer kit: where its path and its confidence measures lie.

Four measures rest on frames the kit lines up itself: the loud frames left
outside the words (the voice detector's frames against the kept audio), the
longest of the words' phones (a search over the path's phones alone), the
loud frames a loop of the grammar's words in any order covers beyond the path,
and the syllable nuclei of the level under the path's words.
Were any misplaced, the confidence would only weaken; so they are checked on
commands said plainly and on other talk, through the kit as the benchmark
drives it. The path
itself must end where the command does, even where the grammar could go on
and noise follows the voice."""
import math
import os
import statistics
import subprocess

from sim import audio
from sim import board as simboard

COMMANDS = ["static mode", "base", "logging period five six", "elevation cutoff one five", "gsm link"]
VOICES = [("en-us", 150), ("en-gb", 180)]


def decoded(wavs, scene="cmd", grammars=()):
    """{wav: (word ids, or None where rejected; measures)} of the utterances the kit
    found a path for, decoded in this order in `scene`; `grammars` are files built
    after the example's own."""
    exe = os.path.join(simboard.build_dir(), "bin", "esr_decode")
    built = [a for g in grammars for a in ("-g", str(g))]
    out = subprocess.run([exe, "kit", *built, scene, *wavs], cwd=audio.example_dir(), capture_output=True, text=True,
                         check=True, timeout=300).stdout
    got = {}
    for line in out.splitlines():
        f = line.split("\t")
        # measures are traced only where the kit found a path
        if len(f) >= 4 and f[3]:
            pairs = f[3].split()
            ids = [int(i) for i in f[1].split()] if f[2] != "-" else None
            got[f[0]] = (ids, {k: float(v) for k, v in zip(pairs[::2], pairs[1::2])})
    return got


def traced(wavs):
    """{wav: measures} of the utterances the kit found a path for."""
    return {w: m for w, (_ids, m) in decoded(wavs).items()}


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
    # and the grammar's words in any order cover no more of it than the command does
    assert statistics.median(m["wloopcover"] for m in got.values()) < 0.05, got


# Other talk forced onto the command grammar takes its order and leaves most of
# the voice under pauses; the same words in any order cover more of it.
TALK = ["thank you very much", "could you say that again please", "where did I put my coffee",
        "the weather is nice this afternoon", "I will call you back later", "let me think about it for a moment"]


def test_other_talk_is_covered_more_by_the_grammars_words_in_any_order():
    got = traced([audio.utterance(t, voice=v, speed=s) for t in TALK for v, s in VOICES])
    assert len(got) >= 4, got
    # beyond what a command leaves (above); talk that takes most of the grammar's
    # words in its order gets a path too, and lowers the median
    assert statistics.median(m["wloopcover"] for m in got.values()) > 0.05, got


# Short talk in noise taken as one long word of the grammar ("stop" as "mobile"):
# the path covers the whole voice, but the voice holds fewer syllables than the
# word has vowels, or more.
SHORT_TALK = ["stop", "nope", "okay", "sure"]


def test_short_talk_holds_other_syllables_than_the_words_it_is_taken_for():
    said = traced([audio.utterance(t, voice=v, speed=s, noise=0.05) for t in COMMANDS for v, s in VOICES])
    talk = traced([audio.utterance(t, voice=v, speed=s, noise=0.05) for t in SHORT_TALK for v, s in VOICES])
    assert len(said) >= len(COMMANDS) and len(talk) >= 4, (said, talk)
    # a command's words hold as many nuclei as vowels, word by word
    assert statistics.median(m["nucleimiss"] for m in said.values()) < 0.1, said
    assert statistics.median(m["wnuclei"] for m in said.values()) < 0.2, said
    # short talk's do not
    assert statistics.median(m["nucleimiss"] for m in talk.values()) > 0.2, talk
    assert statistics.median(m["wnuclei"] for m in talk.values()) > 0.5, talk
    # the signed measure is that size, one way or the other
    for m in list(said.values()) + list(talk.values()):
        assert abs(abs(m["nuclei"]) - m["nucleimiss"]) < 1e-3, m


# Commands whose number the grammar lets go on (`<digit>+`), said in a babble that
# goes on after the voice, with their word ids. Were a pause priced like a word,
# the babble after the last digit would become one more digit.
ENDS_IN_BABBLE = [
    ("elevation cutoff five", ("en", 175), [104, 6]),
    ("elevation cutoff five", ("en-us+m4", 190), [104, 6]),
    ("logging zero", ("en-us+m2", 165), [105, 2]),
    ("logging zero", ("en-us+m4", 190), [105, 2]),
    ("elevation seven point three", ("en", 175), [104, 8, 1, 5]),
    ("elevation seven point three", ("en-us+m2", 165), [104, 8, 1, 5]),
    ("logging seven point zero", ("en-us", 150), [105, 8, 1, 2]),
    ("logging seven point zero", ("en-us+m2", 165), [105, 8, 1, 2]),
]


def test_a_path_ends_with_the_command_where_the_grammar_could_go_on():
    wavs = [audio.utterance(t, voice=v, speed=s, babble=0.07) for t, (v, s), _ids in ENDS_IN_BABBLE]
    got = decoded(wavs)
    for wav, (text, voice, want) in zip(wavs, ENDS_IN_BABBLE):
        assert got.get(wav, (None,))[0] == want, (text, voice, got.get(wav))


# Commands in a babble whose talkers, heard in the lead-in, start the kit's
# voice detector a moment before the voice: the frames the decoder keeps from
# before it heard speech come out a piece later than the speech it heard, and
# the loud frames were once counted from there, the voice's first syllables
# left before the command's first word.
EARLY_IN_BABBLE = [
    ("mobile", ("en-us+m4", 190)),
    ("G S M link", ("en+f4", 145)),
    ("elevation cutoff seven", ("en-gb-x-rp+f2", 160)),
    ("elevation ten point ten", ("en", 175)),
    ("elevation cutoff five", ("en", 175)),
    ("logging period nine", ("en-us+m2", 165)),
    ("elevation one", ("en-us", 150)),
    ("elevation one", ("en-us+f3", 135)),
]


def test_a_command_the_detector_hears_early_is_measured_where_its_words_are():
    got = traced([audio.utterance(t, voice=v, speed=s, babble=0.07) for t, (v, s) in EARLY_IN_BABBLE])
    assert len(got) >= 6, got
    # their voice lies within their words, as a command's said in silence does
    # (counted from a piece late, half of them left more than a tenth outside)
    assert statistics.median(m["loudedges"] for m in got.values()) < 0.05, got
    assert max(m["loudedges"] for m in got.values()) < 0.2, got
