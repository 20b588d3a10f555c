"""The MP3 prompt player: madplay into aplay, the path one plain argument."""
import os
import time

import pytest

from sim.board import ran

from .driver import drive

AUDIO = "/mnt/platform/audio"
LOG = "/tmp/player/log"
# Recorders in place of the board's commands: one line a call, written at
# once (madplay and aplay run side by side), the arguments separated by
# US (0x1f); madplay writes a mark that aplay passes on.
SEP = "\x1f"
RECORDER = """#!/bin/sh
line=$(basename "$0")
for a in "$@"; do line="$line$(printf '\\037')$a"; done
printf '%s\\n' "$line" >> LOG
"""
FAKES = {
    "pkill": RECORDER,
    "madplay": RECORDER + "echo decoded-by-madplay\n",
    # done once madplay has closed the pipe: both have logged their call
    "aplay": RECORDER + "cat > LOG.played\necho aplay-speaks; echo aplay-complains >&2\ntouch LOG.done\n",
}


def mp3(path, size, header=b"\xff\xfb\x90\x00"):
    """A file whose first header says MPEG-1 Layer III at 128 kbit/s."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(header + bytes(size - len(header)))


@pytest.fixture
def recorders(board):
    os.makedirs("/tmp/player/bin")
    for name, text in FAKES.items():
        path = f"/tmp/player/bin/{name}"
        with open(path, "w") as f:
            f.write(text.replace("LOG", LOG))
        os.chmod(path, 0o755)
    board.extra_env["PATH"] = "/tmp/player/bin:" + board.env()["PATH"]

    def calls(settle=True):
        if settle:   # the pipeline runs in the background
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not os.path.exists(LOG + ".done"):
                time.sleep(0.02)
        if not os.path.exists(LOG):
            return []
        with open(LOG) as f:
            return [tuple(line.split(SEP)) for line in f.read().splitlines()]
    return calls


def played():
    with open(LOG + ".played") as f:
        return f.read()


@pytest.mark.parametrize("name", ["beep.mp3", "two words.mp3", "it's \"quoted\".mp3",
                                  "x; touch PWNED", "$(touch PWNED)", "`touch PWNED`", "-Q.mp3"])
def test_path_reaches_madplay_as_one_argument_and_runs_nothing_else(board, recorders, name):
    path = f"/tmp/{name}"
    mp3(path, 1600)  # 100 ms
    start = time.monotonic()
    a = drive(board, "play_mp3", path)
    end = time.monotonic()
    took = end - start
    calls = recorders()
    assert calls[:2] == [("pkill", "aplay"), ("pkill", "madplay")]
    assert sorted(calls[2:]) == [("aplay", "-N"), ("madplay", "-Q", "-R", "44100", "-o", "wav:-", "--", path)]
    assert played() == "decoded-by-madplay\n"
    assert not any("PWNED" in f for f in os.listdir("/tmp") if f != name)
    assert not os.path.exists("PWNED")
    # aplay's own output is discarded; the caller waits the playing time and 300 ms
    assert a.stdout == [] and a.stderr == []
    assert 0.4 <= took and ran(start, end) < 5


def test_missing_file_is_reported_and_still_handed_to_the_pipeline(board, recorders):
    start = time.monotonic()
    a = drive(board, "play_mp3", "/tmp/none.mp3")
    end = time.monotonic()
    took = end - start
    assert a.stdout == ["open Mp3file /tmp/none.mp3 fail"]
    assert ("madplay", "-Q", "-R", "44100", "-o", "wav:-", "--", "/tmp/none.mp3") in recorders()
    assert 0.299 <= took and ran(start, end) < 5


def test_unknown_bitrate_waits_299ms(board, recorders):
    mp3("/tmp/free.mp3", 100000, header=b"\xff\xfb\x00\x00")
    start = time.monotonic()
    drive(board, "play_mp3", "/tmp/free.mp3")
    end = time.monotonic()
    assert 0.299 <= end - start and ran(start, end) < 3   # 100000 bytes would be 6 s at 128 kbit/s


@pytest.mark.parametrize("language, fallback, files, played_path", [
    (2, 0, ["en/beep"], f"{AUDIO}/en/beep"),
    (1, 0, ["cn/beep"], f"{AUDIO}/cn/beep"),
    (3, 2, ["user/beep", "en/beep"], f"{AUDIO}/user/beep"),
    (3, 2, ["en/beep"], f"{AUDIO}/en/beep"),        # no user file: the fallback's folder
    (3, 0, [], f"{AUDIO}//beep"),                   # fallback 0: the empty folder name
    (0, 2, ["en/beep"], None),                      # mute
    (4, 2, ["en/beep"], None),                      # no such language
    (3, 9, [], None),                               # no such fallback
])
def test_prompt_is_played_from_its_language_folder(board, recorders, language, fallback, files, played_path):
    for f in files:
        mp3(f"{AUDIO}/{f}", 1600)
    a = drive(board, "play_prompt", language, fallback, "beep")
    assert a.result == 0
    calls = recorders(settle=played_path is not None)
    madplay = [c[-1] for c in calls if c[0] == "madplay"]
    assert madplay == ([played_path] if played_path else [])


def test_prompt_name_with_shell_characters_is_just_a_file(board, recorders):
    name = "a b;touch PWNED'"
    mp3(f"{AUDIO}/en/{name}", 1600)
    drive(board, "play_prompt", 2, 0, name)
    assert [c[-1] for c in recorders() if c[0] == "madplay"] == [f"{AUDIO}/en/{name}"]
    assert not os.path.exists("PWNED") and not os.path.exists("/tmp/PWNED")


def test_real_madplay_decodes_into_real_aplay(board, recorders):
    # only pkill stays a recorder: the real one would reach past the board
    os.remove("/tmp/player/bin/madplay")
    os.remove("/tmp/player/bin/aplay")
    with open("/tmp/player/asound.conf", "w") as f:
        f.write('pcm.!default { type file; slave.pcm { type null } file "/tmp/player/out.raw" format "raw" }\n')
    board.extra_env["ALSA_CONFIG_PATH"] = "/tmp/player/asound.conf"
    frame = b"\xff\xfb\x90\x00" + bytes(413)   # 417 bytes, 1152 samples of silence
    path = "/tmp/a prompt; it's.mp3"
    with open(path, "wb") as f:
        f.write(frame * 40)
    drive(board, "play_mp3", path)
    # 44.1 kHz stereo 16-bit: 4 bytes a sample, all 40 frames decoded
    want = 40 * 1152 * 4
    out = "/tmp/player/out.raw"
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not (os.path.exists(out) and os.path.getsize(out) >= want):
        time.sleep(0.05)
    assert os.path.getsize(out) >= want
