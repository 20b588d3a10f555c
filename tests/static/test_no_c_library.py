"""The board as the static programs meet it under qemu: no C library for them."""
import os

from sim import qemu


def test_a_program_that_needs_the_c_library_does_not_start(board):
    # agent links the board's shared libraries: here it cannot even be loaded
    p = board.run("agent")
    assert p.status != 0
    assert any("ld-linux-armhf.so.3" in line for line in p.stderr), p.stderr
    assert p.stdout == []
    for d in qemu.C_LIBRARY_DIRS:
        assert not os.path.isdir(d) or os.listdir(d) == [], d
    assert not any(os.path.exists(loader) and os.path.getsize(loader) for loader in qemu.LOADERS)

