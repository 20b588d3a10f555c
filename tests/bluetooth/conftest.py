"""The emulated board's system bus with the simulated Bluetooth daemon."""
import pytest

from sim.bluez import Bluez, SystemBus


@pytest.fixture
def bus(board):
    return SystemBus(board)


@pytest.fixture
def bluez(board, bus):
    """The Bluetooth daemon with two adapters, hci0 the default one."""
    return Bluez(bus, board, adapters=("hci0", "hci1"))
