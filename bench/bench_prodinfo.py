"""prodinfo: run time of the boot-marker check on the emulated board, beside
the protocol's own floor (one read exchange with its 200 ms pause), and of
its two failure cases beside what their pauses alone cost."""
import os
import statistics
import time

from sim import board as simboard
from sim.i2c_mcu import Mcu

RUNS = 5


def timed(b, runs=RUNS):
    out = []
    for _ in range(runs):
        t = time.perf_counter()
        p = b.run("prodinfo")
        out.append((time.perf_counter() - t, p.status))
    return out


def main():
    b = simboard.Board()
    try:
        mcu = Mcu(b.testbed)
        mcu.poke(137, b"\x55\xaa")
        runs = timed(b)
        assert all(status == 0 for _, status in runs)
        secs = [s for s, _ in runs]
        sends = [t.time for t in mcu.transfers("send")]
        receives = [t.time for t in mcu.transfers("receive")]
        gaps = [r - s for s, r in zip(sends, receives)]
        print(f"boot-marker check, {RUNS} runs: median {statistics.median(secs) * 1000:.1f} ms "
              f"(min {min(secs) * 1000:.1f}, max {max(secs) * 1000:.1f}), process start included; "
              f"protocol floor: 200.0 ms (one exchange's pause); "
              f"request to reply as the microcontroller saw it: median {statistics.median(gaps) * 1000:.1f} ms")

        mcu.silent = True
        silent = timed(b, 2)
        print(f"microcontroller that never answers: median {statistics.median(s for s, _ in silent) * 1000:.0f} ms; "
              f"its pauses alone: 1500 ms (3 x (200 + 300))")
        os.remove(mcu.node)
        missing = timed(b, 2)
        print(f"no device node: median {statistics.median(s for s, _ in missing) * 1000:.0f} ms; "
              f"its pauses alone: 900 ms (3 x 300)")
    finally:
        b.close()
