"""prodinfo's start path: the boot marker tells product firmware from a test program."""
import time

import pytest

from sim import i2c_mcu
from sim.board import ran
from sim.i2c_mcu import FAILED, NO_ANSWER, WRONG_CHECK, WRONG_COUNT, WRONG_TAG

STARS = "*" * 44
FIRMWARE = ["", STARS, "***********Running Taviro firmware***********", STARS]
TEST_PROGRAM = ["", STARS, "***********Running test program***********", STARS]
READ_MARKER = i2c_mcu.frame(i2c_mcu.READ, bytes([137, 2]))


@pytest.mark.parametrize("marker, banner, status", [
    (b"\x55\xaa", FIRMWARE, 0),
    (b"\xaa\x55", TEST_PROGRAM, 1),
    (b"\x55\x00", TEST_PROGRAM, 1),
    (b"\x00\x00", TEST_PROGRAM, 1),
])
def test_marker_decides_banner_and_status(board, mcu, marker, banner, status):
    mcu.poke(137, marker)
    mcu.poke(136, b"\x55")   # neighbours must not count
    mcu.poke(139, b"\xaa")
    p = board.run("prodinfo")
    assert (p.status, p.stdout, p.stderr) == (status, banner, [])
    # one exchange: the 2-byte read request at 137, then its 8-byte reply
    sends = mcu.transfers("send")
    assert [d for _, d in mcu.frames()] == [READ_MARKER]
    assert [t.length for t in mcu.transfers("receive")] == [8]
    assert all(t.addr == 0x45 for t in sends)


def test_arguments_are_ignored(board, mcu):
    mcu.poke(137, b"\x55\xaa")
    p = board.run("prodinfo", "-h", "--test", "x")
    assert (p.status, p.stdout) == (0, FIRMWARE)


def test_link_settings_then_lock_then_request_then_reply_after_200ms(board, mcu):
    mcu.poke(137, b"\x55\xaa")
    assert board.run("prodinfo").status == 0
    kinds = [(t.kind, t.data if t.kind in ("timeout", "retries") else None) for t in mcu.transfers()]
    assert kinds == [("timeout", 1), ("retries", 1), ("send", None), ("receive", None)]
    send, receive = mcu.transfers("send")[0], mcu.transfers("receive")[0]
    assert 0.2 <= receive.time - send.time and ran(send.time, receive.time) < 0.6


def test_two_failed_tries_then_the_marker(board, mcu):
    mcu.poke(137, b"\x55\xaa")
    mcu.inject(FAILED)
    mcu.inject(WRONG_CHECK)
    p = board.run("prodinfo")
    assert p.status == 0
    assert p.stderr == ["I2C read tiny data error", ": Connection timed out"]
    # the failed receive leaves a cleared reply: dumped as zeros; then the
    # check text, whose trailing blank leads the banner's empty line
    assert p.stdout == ["readtiny is error", " 0 0 0 0 0 0 0 0 ", "the check is error", " "] + FIRMWARE[1:]
    sends = [t.time for t in mcu.transfers("send")]
    receives = [t.time for t in mcu.transfers("receive")]
    assert len(sends) == 3
    for s, r in zip(sends, receives):
        assert 0.2 <= r - s and ran(s, r) < 0.6
    # 300 ms after each failed try
    for r, s in zip(receives, sends[1:]):
        assert 0.3 <= s - r and ran(r, s) < 0.8


@pytest.mark.parametrize("fault, text", [
    (WRONG_TAG, ["readtiny is error", " 51 58 4d 92 2 55 aa %x " % (i2c_mcu.check(b"QVM\x92\x02\x55\xaa"))]),
    (WRONG_COUNT, ["readtiny is error", " 51 56 4d 92 3 55 aa %x " % (i2c_mcu.check(b"QVM\x92\x03\x55\xaa"))]),
])
def test_bad_reply_is_dumped_and_tried_again(board, mcu, fault, text):
    mcu.poke(137, b"\x55\xaa")
    mcu.inject(fault)
    p = board.run("prodinfo")
    assert p.status == 0
    assert p.stdout == text + FIRMWARE


def test_microcontroller_that_never_answers(board, mcu):
    mcu.silent = True
    p = board.run("prodinfo")
    assert p.status == 1
    one_try = ["I2C send command to tiny error", ": Remote I/O error",
               "I2C read tiny data error", ": Remote I/O error"]
    assert p.stderr == one_try * 3
    assert p.stdout == ["readtiny is error", " 0 0 0 0 0 0 0 0 "] * 3 + TEST_PROGRAM
    sends = [t.time for t in mcu.transfers("send")]
    receives = [t.time for t in mcu.transfers("receive")]
    assert len(sends) == len(receives) == 3
    assert all(0.2 <= r - s and ran(s, r) < 0.6 for s, r in zip(sends, receives))
    assert all(0.3 <= s - r and ran(r, s) < 0.8 for r, s in zip(receives, sends[1:]))


def test_a_reply_that_never_comes_costs_about_a_second_and_a_half(board, mcu):
    mcu.inject(NO_ANSWER, times=3)
    p = board.run("prodinfo")
    assert p.status == 1
    assert p.stdout[-4:] == TEST_PROGRAM
    first, last = mcu.transfers()[0].time, mcu.transfers("receive")[-1].time
    # three tries of 200 ms, two 300 ms pauses between them and one after
    assert 1.2 <= last - first + 0.3 and ran(first, last) + 0.3 < 3.0


def test_no_device_node(board):
    board.testbed   # the board's /dev, without the microcontroller
    p = board.run("prodinfo")
    assert p.status == 1
    assert p.stderr == ["open /dev/i2c-2 error", ": No such file or directory"] * 3
    assert p.stdout == TEST_PROGRAM


def test_exchange_waits_while_another_process_holds_the_lock(board, mcu):
    mcu.poke(137, b"\x55\xaa")
    with mcu.hold_lock():
        p = board.start("prodinfo")
        time.sleep(0.6)
        assert p.returncode is None
        assert [t for t in mcu.transfers() if t.kind == "send"] == []
        released = time.monotonic()
    assert p.wait(10) == 0
    assert p.stdout == FIRMWARE
    # the settings come after the lock is granted
    assert mcu.transfers()[0].time >= released


def test_checks_of_two_processes_do_not_interleave(board, mcu):
    mcu.poke(137, b"\x55\xaa")
    programs = [board.start("prodinfo") for _ in range(3)]
    assert [p.wait(10) for p in programs] == [0, 0, 0]
    kinds = [t.kind for t in mcu.transfers()]
    assert kinds == ["timeout", "retries", "send", "receive"] * 3
