"""voxcmd: the user's own grammars, dictionary words and resource description."""
import os
import re

import pytest

from sim import audio

HEADER = "#JSGF V1.0;\n"


def started(vox, workdir, cmd, confirm):
    """voxcmd started with "-d" on a command and a confirmation grammar of one's own
    (the texts after the JSGF header)."""
    v = vox(cwd=workdir(cmd=HEADER + cmd, confirm=HEADER + confirm))
    v.start("-d", "-f", "x")
    return v


def test_words_outside_the_example_set_are_recognised(vox, words, workdir):
    v = started(vox, workdir, "// the command grammar of the receiver, edited on the board\ngrammar cmd;\n"
                "public <c> = working mode static {103} | data link radio {106} | okay go {101};\n",
                "grammar confirm;\npublic <a> = okay {201} | abort {202};\n")
    at = v.say(words("data link radio"))
    assert v.played() == ["003.wav", "110.wav"]
    assert "iSyntaxID:0" in v.proc.stderr[:at]
    at = v.say(words("okay"), at)
    assert v.played() == ["003.wav", "110.wav", "003.wav", "110.wav"]
    v.say(words("working mode static"), at)
    assert v.played()[4:] == ["003.wav", "108.wav"]
    # nothing failed on the way, and the resource description was read in one piece
    assert not [line for line in v.proc.stderr if line.startswith(("EsrBuildGrammar", "file read"))], v.proc.stderr


# The confidence does not hang on the example's grammars: with grammars of other
# words and sizes (a two-word answer), other talk still plays nothing.
def test_talk_outside_a_users_grammar_plays_nothing(vox, words, workdir):
    v = started(vox, workdir, "grammar cmd;\npublic <c> = (begin {101} | finish {102}) survey | radio {106} channel "
                "| battery {103} status;\n", "grammar confirm;\npublic <a> = proceed {201} | abort {202};\n")
    at = v.say_unheard(words("turn on the lights"), v.listening())
    assert v.played() == []
    at = v.say(words("radio channel"), at)
    assert v.played() == ["003.wav", "110.wav"]
    at = v.say_unheard(words("where is the nearest station"), at)
    assert v.played() == ["003.wav", "110.wav"]
    v.say(words("proceed"), at)
    assert v.played() == ["003.wav", "110.wav", "003.wav", "110.wav"]


@pytest.mark.parametrize("cmd", [
    HEADER + "// the command grammar of the receiver\ngrammar cmd;\npublic <m> = static {103} [ mode ];\n",
    HEADER + "/* grammar modes;\n   the grammar of the receiver's modes */\ngrammar cmd; // not grammar x;\n"
    "public <m> = /* a grammar word */ static {103} [ mode ] ; // grammar\n",
    "// grammar of\n#JSGF V1.0;\ngrammar\n  cmd\n;\npublic <m> = (static {103}) [mode];\n",
    # a name with its package is started by the name without it
    HEADER + "grammar com.example.receiver.cmd; // the receiver's commands\npublic <m> = static {103} [mode];\n",
    # its rules named with the grammar's name, as JSGF allows
    HEADER + "grammar com.example.cmd;\npublic <m> = <cmd.word> [ <com.example.cmd.mode> ];\n<word> = static {103};\n"
    "<mode> = mode;\n",
])
def test_comments_leave_the_declared_name(vox, words, workdir, cmd):
    v = vox(cwd=workdir(cmd=cmd))
    v.start("-d", "-f", "x")
    at = v.say(words("static mode"))
    assert v.played() == ["003.wav", "108.wav"]
    assert "iSyntaxID:0" in v.proc.stderr[:at]
    assert not [line for line in v.proc.stderr if line.startswith("EsrBuildGrammar")], v.proc.stderr


# A grammar that cannot be compiled ends the program at start-up, through
# the recognizer's fatal status; the kit says why also without "-d".
@pytest.mark.parametrize("files, reason", [
    (dict(cmd=HEADER + "grammar cmd;\npublic <c> = static {103} frobnicated {101} | base {102};\n"),
     'EsrBuildGrammar: grammar cmd: no pronunciation of "frobnicated" in the dictionaries'),
    (dict(confirm=HEADER + "grammar confirm;\npublic <a> = yes {201} | Qwzx {202};\n"),
     'EsrBuildGrammar: grammar confirm: no pronunciation of "qwzx" in the dictionaries'),
    (dict(cmd=HEADER + "grammar cmd\npublic <c> = base {102};\n"),
     "EsrBuildGrammar: grammar line 3: ';' expected before \"public\""),
    (dict(cmd=HEADER + "// grammar of\npublic <c> = base {102};\n"),
     'EsrBuildGrammar: grammar line 3: "grammar NAME;" expected'),
    (dict(cmd=HEADER + "grammar cmd;\npublic <c> = base {102} <mode>;\n"),
     "EsrBuildGrammar: grammar line 3: rule <mode> is not defined"),
    # a weight no arc can have: its alternative was never heard
    (dict(cmd=HEADER + "grammar cmd;\npublic <c> = /nan/ static {103} | base {102};\n"),
     "EsrBuildGrammar: grammar line 3: bad weight /nan/"),
    # saved as UTF-16, as some editors do
    (dict(cmd=(HEADER + "grammar cmd;\npublic <c> = base {102};\n").encode("utf-16")),
     "EsrBuildGrammar: grammar line 1: the file is UTF-16 text or holds NUL bytes: save it as UTF-8"),
    (dict(**{"user.dic": "uhf Y UW EY CH EH F\ngsm JH IY EH S EH M\n".encode("utf-16")}),
     "EsrBuildGrammar: dictionary Resource/user.dic: the file is UTF-16 text or holds NUL bytes: save it as UTF-8"),
    # no sentence that holds a word: nothing could ever be recognised
    (dict(cmd=HEADER + "grammar cmd;\npublic <c> = <NULL> | base {102} <VOID>;\n"),
     "EsrBuildGrammar: grammar line 3: no sentence of <c> holds a word"),
    # the names of the recognizer's own searches: the confidence would be weighed against this grammar
    (dict(confirm=HEADER + "grammar _phones;\npublic <a> = yes {201} | no {202};\n"),
     'EsrBuildGrammar: grammar _phones: a name beginning with "_" is the recognizer\'s own'),
    (dict(**{"user.dic": "gsm JH IY EH S EH M\n"}),
     'EsrBuildGrammar: grammar cmd: no pronunciation of "uhf" in the dictionaries'),
    (dict(**{"user.dic": "uhf Y UW EY CH EH F\ngsm JH IY XX EH M\n"}),
     'EsrBuildGrammar: grammar cmd: "gsm": phones "JH IY XX EH M" unknown to the model'),
])
@pytest.mark.parametrize("debug", [True, False])
def test_a_grammar_that_does_not_compile_ends_the_program(vox, workdir, files, reason, debug):
    v = vox(cwd=workdir(**files))
    p = v.run(*(["-d"] if debug else []), "-f", "x")
    assert p.status == 0
    assert reason in p.stderr, p.stderr
    if debug:
        fatal = [line for line in p.stderr if "Fatal Error" in line]
        assert fatal and fatal[0].startswith("Fatal Error : function EsrBuildGrammar()"), p.stderr
    assert not [line for line in p.stderr if line.startswith("EsrStart")], p.stderr
    assert v.led("gprs_signal_led") == [("trigger", "none"), ("brightness", "0")]   # never listened


# A grammar whose tag gives no id still compiles (its word carries none), but
# the user is told, also without "-d".
def test_a_tag_that_gives_no_id_is_named(vox, workdir):
    v = vox(cwd=workdir(cmd=HEADER + "grammar cmd;\npublic <m> = (static | base) {103} [mode] | mobile {101};\n"))
    v.start("-f", "x")
    v.wait(r"^EsrBuildGrammar: grammar cmd line 3: tag \{103\} gives no id: it follows a group")


# What a grammar says but does not do as written: it still compiles and is
# recognised, and the user is told why.
@pytest.mark.parametrize("cmd, said, played, reason", [
    # two ids for one sentence: a result holds either
    ("grammar cmd;\npublic <m> = static {103} [ mode ] | static {104} mode | base {102};\n", "base", "107.wav",
     r'^EsrBuildGrammar: grammar cmd: "static mode" has two readings, ids 103 and ids 104: a result holds either$'),
    ("grammar cmd;\npublic <m> = static {-103} mode | base {102};\n", "base", "107.wav",
     r"^EsrBuildGrammar: grammar cmd line 3: tag \{-103\} gives no id: an id is a whole number of at most 9 digits$"),
    ("grammar cmd;\npublic <m> = static {103} [mode];\npublic <l> = base {102};\n", "static mode", "108.wav",
     r"^EsrBuildGrammar: grammar cmd line 4: public rule <l> is not listened for: the grammar's sentences are those "
     r"of its first public rule, <m>$"),
])
def test_what_a_grammar_does_not_do_as_written_is_named(vox, words, workdir, cmd, said, played, reason):
    v = vox(cwd=workdir(cmd=HEADER + cmd))
    v.start("-d", "-f", "x")
    v.wait(reason)
    v.say(words(said))
    assert v.played() == ["003.wav", played]


# A user dictionary adds a pronunciation of a model's word as "word(2)" (the
# receiver's mobile mode is also called rover): the model's own still holds;
# a line of the word itself replaces it.
@pytest.mark.parametrize("entry, said", [
    ("mobile(2) R OW V ER", "mobile mode"),
    ("mobile(2) R OW V ER", "rover mode"),
    ("mobile M OW B AY L IY", "mobily mode"),
])
def test_a_users_pronunciation_of_a_models_word(vox, words, workdir, entry, said):
    v = vox(cwd=workdir(**{"user.dic": f"uhf Y UW EY CH EH F\ngsm JH IY EH S EH M\n{entry}\n"}))
    v.start("-d", "-f", "x")
    v.say(words(said))
    assert v.played() == ["003.wav", "106.wav"]


def test_every_missing_word_is_named(vox, workdir):
    v = vox(cwd=workdir(cmd=HEADER + "grammar cmd;\npublic <c> = xyzzy {101} | plugh {102} base | xyzzy;\n"))
    p = v.run("-d", "-f", "x")
    missing = [line for line in p.stderr if "no pronunciation" in line]
    assert missing == ['EsrBuildGrammar: grammar cmd: no pronunciation of "%s" in the dictionaries' % w
                       for w in ("xyzzy", "plugh")]
    assert "EsrBuildGrammar:00000001, No Error" in p.stderr


def test_a_missing_command_grammar_ends_the_program(vox, workdir):
    v = vox(cwd=workdir(cmd=None))
    p = v.run("-d", "-f", "x")
    assert p.status == 0
    assert "file open failed : cmd.bnf, mode: rb" in p.stderr
    assert 'EsrStart: no grammar named "cmd" was built (built: confirm)' in p.stderr
    assert [line for line in p.stderr if re.match(r"EsrStart:\d", line)] == ["EsrStart:1"]   # the host's status lines
    assert any(line.startswith("Fatal Error : function EsrStart()") for line in p.stderr), p.stderr


def example_resources(*edits):
    """The example's resource description with each (old, new) of `edits` replaced."""
    with open(os.path.join(audio.example_dir(), "Resource", "esr.res")) as f:
        text = f.read()
    for old, new in edits:
        assert old in text, old
        text = text.replace(old, new)
    return text


PHONES = "/usr/share/pocketsphinx/model/en-us/en-us-phone.lm.bin"


# A setting of the resource description that cannot be read keeps its default,
# named on a line of its own; the rest of the file holds.
@pytest.mark.parametrize("edit, reason", [
    (("reject 50", "reject 5O"), 'EsrCreate: esr.res line 13: reject "5O" is no whole number 0..100, 50 holds'),
    (("reject 50", "reject 150"), 'EsrCreate: esr.res line 13: reject "150" is no whole number 0..100, 50 holds'),
    (("reject 50", "reject = 70"), 'EsrCreate: esr.res line 13: reject takes one value ("reject VALUE"), line ignored'),
    (("reject 50", "rejekt 70"), 'EsrCreate: esr.res line 13: unknown key "rejekt", line ignored'),
    (("cmninit 41.00,", "cmninit 41.00,-5.29,0\n# cmninit 41.00,"),
     "EsrCreate: esr.res: cmninit holds 3 values, the model's features 13: left out"),
])
def test_a_setting_that_cannot_be_read_is_named(vox, words, workdir, edit, reason):
    v = vox(cwd=workdir(**{"esr.res": example_resources(edit).replace("\n", "\r\n")}))
    v.start("-d", "-f", "x")
    v.say(words("static mode"))
    assert v.played() == ["003.wav", "108.wav"]
    assert [line for line in v.proc.stderr if line.startswith("EsrCreate")] == [reason], v.proc.stderr


# Without its model, dictionary or phone model the kit cannot work: the
# program ends at start-up, and says why also without "-d".
@pytest.mark.parametrize("edit, reason", [
    (("\nhmm /usr", "\n# hmm /usr"), 'EsrCreate: esr.res: no "hmm" line (the acoustic model\'s folder)'),
    (("hmm /usr/share/pocketsphinx/model/en-us/en-us", "hmm /usr/share/pocketsphinx/model/en-us/en-uk"),
     "EsrCreate: esr.res: hmm /usr/share/pocketsphinx/model/en-us/en-uk: no such folder"),
    ((PHONES, PHONES + "x"), f"EsrCreate: esr.res: phones {PHONES}x cannot be read"),
    ((PHONES, "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"),
     "EsrCreate: esr.res: phones /usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict is no language model"),
    # saved as UTF-16, as some editors do
    ("utf-16", "EsrCreate: esr.res: the file is UTF-16 text or holds NUL bytes: save it as UTF-8"),
])
@pytest.mark.parametrize("debug", [True, False])
def test_resources_the_kit_cannot_work_without_end_the_program(vox, workdir, edit, reason, debug):
    text = example_resources() if edit == "utf-16" else example_resources(edit)
    v = vox(cwd=workdir(**{"esr.res": text.encode("utf-16") if edit == "utf-16" else text}))
    p = v.run(*(["-d"] if debug else []), "-f", "x")
    assert reason in p.stderr, p.stderr
    if debug:
        assert any(line.startswith("Fatal Error : function EsrCreate()") for line in p.stderr), p.stderr
    assert not [line for line in p.stderr if line.startswith("EsrStart")], p.stderr


# A command grammar that declares another name than the one the program
# starts ends it at its first cycle, with the names that were built.
@pytest.mark.parametrize("name", ["commands", "Cmd"])
def test_a_grammar_of_another_name_is_named_when_it_cannot_start(vox, workdir, name):
    v = vox(cwd=workdir(cmd=HEADER + f"grammar {name};\npublic <m> = static {{103}} [mode];\n"))
    p = v.run("-f", "x")
    assert f'EsrStart: no grammar named "cmd" was built (built: {name}, confirm)' in p.stderr, p.stderr
