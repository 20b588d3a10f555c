"""qdrain on the emulated board, against real System V queues."""
import struct
import threading

import pytest

from sim import receiver
from sim.receiver import GNSS, MTOS, STOM, Queue
from tests.conftest import needs_real_root

CLEAN = ["master to slave: clean", "slave to master: clean", "gnss: clean"]


def msg_lines(name, *pairs):
    out = []
    for msgid, subid in pairs:
        out += [f"{name}: message id:{msgid}", f"{name}: message sub-id:{subid}"]
    return out


def test_missing_queues_are_created_for_everyone_and_empty(board):
    assert not any(Queue.exists(k) for k in (GNSS, STOM, MTOS))
    p = board.run("qdrain")
    assert p.status == 0
    assert p.stdout == CLEAN
    for key in (GNSS, STOM, MTOS):
        q = Queue(key, create=False)
        assert q.mode() == 0o666
        assert q.waiting() == 0


def test_waiting_messages_printed_oldest_first_in_their_section(board):
    gnss, stom, mtos = Queue(GNSS), Queue(STOM), Queue(MTOS)
    mtos.send(3, -7)
    stom.send(1, 100)
    stom.send(2, 200)
    gnss.send(9, 2**31 - 1)
    p = board.run("qdrain", "ignored", "arguments")
    assert p.status == 0
    assert p.stdout == (msg_lines("master to slave", (3, -7)) + [CLEAN[0]]
                        + msg_lines("slave to master", (1, 100), (2, 200)) + [CLEAN[1]]
                        + msg_lines("gnss", (9, 2**31 - 1)) + [CLEAN[2]])
    assert (gnss.waiting(), stom.waiting(), mtos.waiting()) == (0, 0, 0)


@pytest.mark.parametrize("textlen, taken", [(0, True), (3, True), (1068, True), (1072, True),
                                            (1073, False), (4000, False)])
def test_text_sizes_and_the_receive_limit(board, textlen, taken):
    q = Queue(STOM)
    q.send(5, text=struct.pack("<i", 42)[:textlen] + bytes(max(0, textlen - 4)))
    p = board.run("qdrain")
    assert p.status == 0
    if taken:
        subid = 42 if textlen >= 4 else int.from_bytes(struct.pack("<i", 42)[:textlen], "little")
        assert msg_lines("slave to master", (5, subid)) == p.stdout[1:3]
        assert q.waiting() == 0
    else:
        assert p.stdout == CLEAN
        assert q.waiting() == 1


def test_an_oversized_message_at_the_head_blocks_its_queue_only(board):
    stom, gnss = Queue(STOM), Queue(GNSS)
    stom.send(1, text=bytes(2000))
    stom.send(2, 22)
    gnss.send(3, 33)
    p = board.run("qdrain")
    assert p.stdout == CLEAN[:2] + msg_lines("gnss", (3, 33)) + [CLEAN[2]]
    assert stom.waiting() == 2


@needs_real_root
@pytest.mark.parametrize("key, text", [
    (STOM, "create command message queue fail: Permission denied"),
    (MTOS, "create response message queue fail: Permission denied"),
])
def test_queue_denied_to_the_caller_stops_before_any_drain(board, key, text):
    private = Queue(key, mode=0o600)
    others = [Queue(k) for k in (MTOS, STOM) if k != key]
    for q in others:
        q.send(1, 1)
    p = board.run("qdrain", user="nobody")
    assert p.status == 1
    assert p.stdout == []
    assert p.stderr == [text]
    assert Queue.exists(GNSS)
    assert private.mode() == 0o600
    assert all(q.waiting() == 1 for q in others)


def test_queues_removed_while_draining_never_crash_it(board):
    # A busy sender keeps the queues full while another program removes them.
    stop = threading.Event()

    def churn():
        while not stop.is_set():
            for key in (MTOS, STOM, GNSS):
                try:
                    q = Queue(key)
                    for i in range(20):
                        q.send(i, i)
                    q.remove()
                except OSError:
                    pass

    t = threading.Thread(target=churn)
    t.start()
    try:
        for _ in range(30):
            p = board.run("qdrain")
            assert p.status == 0
            assert [line for line in p.stdout if line.endswith("clean")] == CLEAN
            assert all("message id:" in line or "message sub-id:" in line or line in CLEAN for line in p.stdout)
    finally:
        stop.set()
        t.join()
