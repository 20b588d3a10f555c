"""Integration tests: the real programs on the emulated board.

Run through `make check`, or directly with pytest: outside the board's
namespace the run re-starts itself inside `sim/enter`.
"""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from sim import board as simboard  # noqa: E402
from sim import namespace  # noqa: E402


def pytest_configure(config):
    if not namespace.inside():
        cmd = namespace.enter_command([sys.executable, "-m", "pytest", *config.invocation_params.args])
        os.chdir(config.invocation_params.dir)
        os.execv(cmd[0], cmd)


@pytest.fixture
def board():
    """A fresh emulated board; a sanitizer report of any program fails the test."""
    b = simboard.Board()
    try:
        yield b
    finally:
        b.close()
    reports = b.sanitizer_reports()
    assert not reports, "sanitizer reports:\n" + "\n".join(reports)


needs_real_root = pytest.mark.skipif(not namespace.real_root(),
                                     reason="needs real root to run a program as another user")


def not_under_qemu(reason):
    """Marks a test that a board build run under qemu cannot show, saying why."""
    return pytest.mark.skipif(simboard.emulated(), reason="under qemu: " + reason)
