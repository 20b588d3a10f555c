"""voxcmd on the emulated board: microphone, playback sink and LEDs."""
import re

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

    def __init__(self, board, leds=LEDS, **sound):
        self.board = board
        self.sound = audio.Sound(board, **sound)
        # no LEDs: no testbed, so the program runs without umockdev's preload
        self.leds = add_leds(board.testbed, *leds) if leds else {}
        self.proc = None

    def start(self, *args):
        self.proc = self.board.start("voxcmd", *args, cwd=audio.example_dir())
        return self.proc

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

    def led(self, name):
        return [(what, value) for _t, what, value in self.leds[name].writes()]

    def played(self):
        return self.sound.sink.played()


@pytest.fixture
def vox(board):
    return lambda **kw: Vox(board, **kw)
