"""voxcmd on the emulated board: microphone, playback sink and LEDs."""
import os
import pathlib
import re
import shutil
import tempfile

import pytest

from sim import audio
from sim.leds import add_leds

LEDS = ("gprs_signal_led", "gprs_data_led", "gps_signal_led")


@pytest.fixture(scope="session")
def words():
    """Spoken utterances: words("static mode") is the path of its WAV."""
    return audio.utterance


class Vox:
    """One voxcmd on a fresh board."""

    def __init__(self, board, leds=LEDS, cwd=None, **sound):
        self.board = board
        self.cwd = cwd or audio.example_dir()
        self.sound = audio.Sound(board, **sound)
        # no LEDs: no testbed, so the program runs without umockdev's preload
        self.leds = add_leds(board.testbed, *leds) if leds else {}
        self.proc = None

    def start(self, *args):
        self.proc = self.board.start("voxcmd", *args, cwd=self.cwd)
        return self.proc

    def run(self, *args, timeout=30):
        return self.board.run("voxcmd", *args, cwd=self.cwd, timeout=timeout)

    def err_index(self):
        return len(self.proc.stderr)

    def wait(self, pattern, start=0, timeout=30):
        return self.proc.wait_for(pattern, timeout, stream="err", start=start)

    def count(self, pattern):
        rx = re.compile(pattern)
        return sum(1 for line in list(self.proc.stderr) if rx.search(line))

    def listening(self, start=0, timeout=30):
        return audio.Session(self.proc, self.sound.mic).listening(start, timeout)

    def say(self, wav, start=0, timeout=30):
        """Says `wav` in a cycle that listens; returns the index of the stderr line after its result."""
        return audio.Session(self.proc, self.sound.mic).say(wav, start, timeout)

    def say_unheard(self, wav, start=0):
        """Says `wav` in the next cycle that listens; returns the index after its empty result."""
        at = audio.Session(self.proc, self.sound.mic).speak(wav, start)
        self.wait(r"^Results empty:0$", at)
        return self.proc.stderr.index("Results empty:0", at) + 1

    def led(self, name):
        return [(what, value) for _t, what, value in self.leds[name].writes()]

    def played(self):
        return self.sound.sink.played()


@pytest.fixture
def vox(board):
    return lambda **kw: Vox(board, **kw)


@pytest.fixture
def workdir():
    """A working directory like the example's with grammars of one's own:
    workdir(cmd=TEXT, confirm=TEXT, **resource files) is its path; a text of
    None leaves that file out, one of bytes is written as it is."""
    def make(**files):
        ex = audio.example_dir()
        tmp_path = pathlib.Path(tempfile.mkdtemp(prefix="vox", dir="/tmp"))
        os.symlink(os.path.join(ex, "putong"), tmp_path / "putong")
        shutil.copytree(os.path.join(ex, "Resource"), tmp_path / "Resource")
        for name in ("cmd.bnf", "confirm.bnf"):
            shutil.copy(os.path.join(ex, name), tmp_path / name)
        for name, text in files.items():
            path = tmp_path / (name + ".bnf" if name in ("cmd", "confirm") else os.path.join("Resource", name))
            if text is None:
                path.unlink()
            elif isinstance(text, bytes):
                path.write_bytes(text)
            else:
                path.write_text(text)
        return str(tmp_path)
    return make
