"""prodinfo's access layer against the simulated microcontroller, driven
through the test suite's driver program."""
import os
import random

import pytest

from sim import i2c_mcu
from sim.board import ran
from sim.i2c_mcu import FAILED, NAKED, PASS, RAW, WRONG_CHECK

from .driver import chunks, drive

PATTERN = bytes((i * 7 + 3) & 0xFF for i in range(256))


@pytest.fixture
def filled(mcu):
    mcu.poke(0, PATTERN)
    return mcu


def unplug(mcu):
    """Every open of the node fails from now on."""
    os.remove(mcu.node)


@pytest.mark.parametrize("fid, n", [(10, 32), (10, 33), (141, 58), (240, 64), (200, 0), (255, 3)])
def test_ranged_read_chunks_and_wraps(board, filled, fid, n):
    a = drive(board, "read_range", fid, n)
    assert a.result == 0
    assert filled.reads() == chunks(fid, n)
    if n:
        assert a.data == filled.peek(fid, n)


@pytest.mark.parametrize("fid, n", [(240, 64), (30, 33), (7, 0)])
def test_ranged_write_chunks_and_wraps(board, mcu, fid, n):
    data = bytes(random.Random(n).randrange(256) for _ in range(n))
    a = drive(board, "write_range", fid, data.hex())
    assert a.result == n
    assert [(f, len(d)) for f, d in mcu.writes()] == chunks(fid, n)
    assert mcu.peek(fid, n) == data
    assert (fid, n) != (7, 0) or mcu.frames() == []


def test_ranged_read_stops_at_the_chunk_that_fails_three_times(board, filled):
    filled.inject(PASS)
    filled.inject(WRONG_CHECK, times=3)
    a = drive(board, "read_range", 100, 70)
    assert a.result == -1
    assert filled.reads() == [(100, 32)] + [(132, 32)] * 3   # the third chunk is never asked for
    assert a.data == filled.peek(100, 32) + b"\xee" * 38
    assert a.texts() == ["the check is error", " the check is error", " the check is error", " "]


def test_ranged_write_keeps_the_chunks_done_before_the_one_that_fails(board, mcu):
    mcu.inject(PASS)
    mcu.inject(NAKED, times=3)
    data = bytes(range(1, 41))
    a = drive(board, "write_range", 141, data.hex())
    assert a.result == -1
    assert mcu.peek(141, 32) == data[:32]
    assert mcu.peek(173, 8) == bytes(8)
    assert a.texts() == ["writetiny return fail"] * 3
    nak_tries = [t.time for t in mcu.transfers("send")][1:]
    replies = [t.time for t in mcu.transfers("receive")][1:]
    assert all(0.3 <= s - r and ran(r, s) < 0.8 for r, s in zip(replies, nak_tries[1:]))


# (command, id, bytes, result on success, result on failure, retried and chunked)
GETTERS = [
    ("get_info_byte0", 0, 1, 0, -1, True),
    ("get_sn", 1, 8, 0, -1, True),
    ("get_area17", 17, 24, 0, -1, True),
    ("get_area61", 61, 50, 50, 0, True),
    ("get_adc_8v", 111, 2, 2, 0, True),
    ("get_adc_12v", 113, 2, 2, 0, True),
    ("get_language", 115, 1, 0, -1, True),
    ("get_field116", 116, 1, 0, -1, True),
    ("get_mac", 117, 20, 0, -1, True),
    ("get_boot_marker", 137, 2, 0, -1, True),
    ("read_area16", 16, 20, 1, -1, False),
    ("read_area48", 48, 2, 1, -1, False),
]
SETTERS = [
    ("set_info_byte0", 0, 1, 1, -1, True),
    ("set_sn", 1, 8, 8, -1, True),
    ("set_area17", 17, 24, 24, -1, True),
    ("set_area61", 61, 50, 50, 0, True),
    ("set_adc_8v", 111, 2, 2, 0, True),
    ("set_adc_12v", 113, 2, 2, 0, True),
    ("set_language", 115, 1, 1, -1, True),
    ("set_mac", 117, 20, 20, -1, True),
    ("set_boot_marker", 137, 2, 2, -1, True),
    ("write_area16", 16, 20, 0, -1, False),
    ("write_area48", 48, 2, 0, -1, False),
]


@pytest.mark.parametrize("cmd, fid, n, ok, fail, ranged", GETTERS, ids=[g[0] for g in GETTERS])
def test_getter_reads_its_field_and_reports_by_its_convention(board, filled, cmd, fid, n, ok, fail, ranged):
    a = drive(board, cmd)
    assert a.result == ok
    assert a.data[:n] == filled.peek(fid, n)
    assert filled.reads() == chunks(fid, n)
    if cmd == "get_sn":
        assert a.data[8] == 0

    unplug(filled)
    a = drive(board, cmd)
    assert a.result == fail
    # the caller's buffer is left alone, but the serial number stays a text
    assert a.data == b"\xee" * n + (b"\x00" if cmd == "get_sn" else b"")
    assert a.stderr == ["open /dev/i2c-2 error", ": No such file or directory"] * (3 if ranged else 1)


@pytest.mark.parametrize("cmd, fid, n, ok, fail, ranged", SETTERS, ids=[s[0] for s in SETTERS])
def test_setter_writes_its_field_and_reports_by_its_convention(board, mcu, cmd, fid, n, ok, fail, ranged):
    data = bytes(range(0x41, 0x41 + n))
    a = drive(board, cmd, data.hex())
    assert a.result == ok
    assert mcu.peek(fid, n) == data
    assert [(f, len(d)) for f, d in mcu.writes()] == chunks(fid, n)
    assert mcu.peek(fid + n, 1) == b"\x00"

    mcu.clear()
    mcu.inject(NAKED, times=3)
    a = drive(board, cmd, data.hex())
    assert a.result == fail
    assert a.texts() == ["writetiny return fail"] * (3 if ranged else 1)


def test_probe_reads_the_edition_mask(board, filled):
    assert drive(board, "tiny_probe").result == 0
    assert filled.reads() == [(55, 2)]
    unplug(filled)
    assert drive(board, "tiny_probe").result == -1


def test_field116_is_written_as_zero_then_its_value(board, mcu):
    mcu.poke(116, b"\x09")
    a = drive(board, "set_field116", 5)
    assert a.result == 1
    assert mcu.writes() == [(116, b"\x00"), (116, b"\x05")]
    assert mcu.peek(116, 1) == b"\x05"


@pytest.mark.parametrize("n, text, moved", [
    (58, [], 58),
    (59, ["read_user_area request more data(59 bytes) than available(58 bytes)!"], 58),
    (40, [], 40),
])
def test_user_area_read_guard(board, filled, n, text, moved):
    a = drive(board, "read_user_area", n)
    assert a.result == 0
    assert a.texts() == text
    assert filled.reads() == chunks(141, moved)
    assert a.data[:moved] == filled.peek(141, moved)
    assert a.data[moved:] == b"\xee" * (n - moved)


def test_user_area_write_guard(board, mcu):
    data = bytes(range(100))
    a = drive(board, "write_user_area", data.hex())
    assert a.texts() == ["write_user_area update more data(100 bytes) than available(58 bytes)!"]
    assert a.result == 58
    assert mcu.peek(141, 59) == data[:58] + b"\x00"
    assert [(f, len(d)) for f, d in mcu.writes()] == chunks(141, 58)


def test_triplet_text_in_one_exchange(board, mcu):
    a = drive(board, "write_triplet", 12, 4, 15)
    assert a.result == 0
    assert mcu.writes() == [(80, b"12:4:15:" + bytes(4))]
    a = drive(board, "read_triplet")
    assert (a.result, a.stdout[-1]) == (1, "triplet 12 4 15")

    mcu.poke(80, b"7" + bytes(11))
    assert drive(board, "read_triplet").stdout[-1] == "triplet 7 238 238"
    mcu.poke(80, b"1:2:3:4:5:67")   # all 12 bytes text, no terminator
    assert drive(board, "read_triplet").stdout[-1] == "triplet 1 2 3"

    mcu.inject(WRONG_CHECK)
    a = drive(board, "read_triplet")
    assert (a.result, a.stdout[-1]) == (-1, "triplet -1 238 238")
    assert len(mcu.reads()) == 4   # no retry


def test_triplet_that_does_not_fit_is_not_written(board, mcu):
    mcu.poke(80, b"keep")
    a = drive(board, "write_triplet", -100, 25, 255)   # 12 characters: no room for the terminator
    assert a.result == -1
    assert mcu.frames() == []
    assert mcu.peek(80, 4) == b"keep"
    assert drive(board, "write_triplet", -10, 25, 255).result == 0
    assert mcu.peek(80, 12) == b"-10:25:255:\x00"


def test_commands_answer_without_a_pause(board, mcu):
    for word, code in [("cmd9a", 0x9A), ("cmd9b", 0x9B), ("cmd9c", 0x9C), ("cmd9d", 0x9D)]:
        mcu.clear()
        a = drive(board, word)
        assert a.result == 0
        assert [d for _, d in mcu.frames()] == [i2c_mcu.frame(code)]
        send, receive = mcu.transfers("send")[0], mcu.transfers("receive")[0]
        assert ran(send.time, receive.time) < 0.1
        assert receive.length == 6


def test_command_nak_and_lost_answer(board, mcu):
    mcu.inject(NAKED)
    a = drive(board, "cmd9a")
    assert (a.result, a.texts()) == (-1, ["sendcmp return fail"])

    mcu.inject(FAILED)
    a = drive(board, "cmd9b")
    assert a.result == -1
    assert a.stderr == [" sendcmp  return i2c_ioctl error", ": Connection timed out"]
    # the buffer still holds the command frame; the dump has no newline
    assert a.texts() == ["sendcmp return error", " the return data =",
                         "51 56 4d 9b 0 %x " % i2c_mcu.check(b"QVM\x9b\x00")]


def test_a_lost_answer_to_command_94_is_no_ack(board, mcu):
    mcu.inject(FAILED)
    a = drive(board, "command", 0x94)
    assert a.result == -1


@pytest.mark.parametrize("reply, result, texts", [
    (b"QVM\x94\x00\x77", 0, []),             # the sixth byte of an ack is not looked at
    (b"QVM\x95\x00\x00", -1, ["writetiny return fail"]),
    (b"\x01\x02\x03\x04\x05\x06", -1, ["writetiny return error", " the return data =", "1 2 3 4 5 6 "]),
])
def test_write_answers(board, mcu, reply, result, texts):
    mcu.inject(RAW, data=reply)
    a = drive(board, "write", 30, "aabb")
    assert a.result == result
    assert a.texts() == texts
    assert mcu.writes() == [(30, b"\xaa\xbb")]


def test_write_whose_answer_is_lost(board, mcu):
    mcu.inject(FAILED)
    a = drive(board, "write", 30, "aabb")
    assert a.stderr == [" writetiny  return i2c_ioctl error", ": Connection timed out"]
    head = i2c_mcu.frame(i2c_mcu.WRITE, b"\x1e\x02\xaa\xbb")[:6]
    assert a.result == -1
    assert a.texts() == ["writetiny return error", " the return data =", "".join("%x " % b for b in head)]


def test_random_replies_never_crash_the_link(board, mcu):
    rng = random.Random(5)
    mcu.poke(0, PATTERN)
    for _ in range(40):
        mcu.inject(RAW, data=bytes(rng.randrange(256) for _ in range(rng.randrange(300))))
    mcu.inject(RAW, data=i2c_mcu.frame(i2c_mcu.READ, bytes(32)))   # a valid frame among them
    for _ in range(4):
        a = drive(board, "read", rng.randrange(256), rng.choice([0, 1, 2, 32, 249]))
        assert a.result in (1, -1)
    for n in (0, 249):
        for _ in range(2):
            a = drive(board, "write", 0, bytes(n).hex() if n else "")
            assert a.result in (0, -1)
