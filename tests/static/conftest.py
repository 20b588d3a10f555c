"""The board build's static programs under qemu, with no ARM C library on
the board. Runs only on a board build: BOARD_BUILD=armhf (make check does)."""
import os

import pytest

from sim import board as simboard

HERE = os.path.dirname(os.path.abspath(__file__))


def pytest_collection_modifyitems(config, items):
    if not simboard.emulated():
        skip = pytest.mark.skip(reason="runs a board build under qemu: BOARD_BUILD=armhf")
        for item in items:
            if str(item.path).startswith(HERE + os.sep):
                item.add_marker(skip)
