"""qdrain: time to empty queues of waiting messages, beside the same
receives done by a minimal loop of the test process itself."""
import time

from sim import board as simboard
from sim import receiver
from sim.receiver import MTOS, Queue

N = 5000


def fill(q):
    for i in range(N):
        q.send(i + 1, i)


def main():
    b = simboard.Board()
    try:
        # the board namespace's own queue size limit, raised to hold them all
        with open("/proc/sys/kernel/msgmnb", "w") as f:
            f.write(str(64 << 20))
        q = Queue(MTOS)
        fill(q)
        t = time.perf_counter()
        p = b.run("qdrain")
        tool = time.perf_counter() - t
        assert p.status == 0

        fill(q)
        import ctypes
        buf = ctypes.create_string_buffer(8 + 1072)
        t = time.perf_counter()
        while receiver.libc.msgrcv(q.id, buf, ctypes.c_size_t(1072), ctypes.c_long(0), receiver.IPC_NOWAIT) >= 0:
            pass
        floor = time.perf_counter() - t
        print(f"qdrain, {N} messages: {tool * 1000:.1f} ms (process start included); "
              f"bare receive loop: {floor * 1000:.1f} ms")
    finally:
        b.close()
