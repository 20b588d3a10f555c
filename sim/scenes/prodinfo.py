"""The product-information microcontroller holds the boot marker when the
board runs the product firmware; prodinfo tells its caller which it is."""
from sim.i2c_mcu import FAILED, Mcu, WRONG_CHECK
from sim.scenes import say, show


def scene(board):
    mcu = Mcu(board.testbed)
    mcu.poke(1, b"TV260042")
    mcu.poke(137, b"\x55\xaa")
    say("the microcontroller holds the boot marker 55 aa at ids 137-138 (product firmware)")
    show(board.run("prodinfo"))

    mcu.poke(137, b"\x00\x00")
    say("a test program has cleared the marker")
    show(board.run("prodinfo"))

    mcu.poke(137, b"\x55\xaa")
    mcu.inject(FAILED)
    mcu.inject(WRONG_CHECK)
    say("marker back, but the first reply is lost and the second garbled: the third try reads it")
    p = board.run("prodinfo")
    show(p)
    sends = [t.time for t in mcu.transfers("send")][-3:]
    say("requests sent at " + ", ".join(f"+{(t - sends[0]) * 1000:.0f} ms" for t in sends))

    mcu.silent = True
    say("a microcontroller that never answers")
    show(board.run("prodinfo"))
