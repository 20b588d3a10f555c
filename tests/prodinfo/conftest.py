"""The simulated product-information microcontroller on a fresh board."""
import pytest

from sim.i2c_mcu import Mcu


@pytest.fixture
def mcu(board):
    return Mcu(board.testbed)
