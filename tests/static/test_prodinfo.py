"""prodinfo under qemu: the start path to its end without the microcontroller
(the emulated one needs umockdev's preload, which serves host builds only)."""
import os
import time

import pytest

from tests.prodinfo.test_boot_marker import TEST_PROGRAM


@pytest.mark.parametrize("args", [(), ("-x", "anything")])
def test_no_device_node_ends_with_the_test_program_banner(board, args):
    if os.path.exists("/dev/i2c-2"):
        pytest.skip("this machine has an I2C bus 2 of its own")
    start = time.monotonic()
    p = board.run("prodinfo", *args)
    took = time.monotonic() - start
    assert p.status == 1
    assert p.stderr == ["open /dev/i2c-2 error", ": No such file or directory"] * 3
    assert p.stdout == TEST_PROGRAM
    # three tries, each followed by its 300 ms pause
    assert 0.85 < took < 10
