"""tiltd: CPU time of the update thread per pass, beside a minimal loop that
only performs the same attribute reads (inclinometer x and y, magnetometer
triple) and the same 50 ms sleep, on the same emulated board in one run.
Aim: within 1.5 times that floor."""
import os
import time

from sim import board as simboard
from sim import tiltd_sensors
from sim.tiltd_board import Attitude
from sim.tiltd_record import Client

SECONDS = 20


def thread_cpu_ns(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
        return int(f.read().split()[0])


def main():
    b = simboard.Board()
    try:
        att = Attitude(heading=42.0, pitch=1.0, roll=-2.0, magn_noise=0.001)
        tb = b.testbed
        tiltd_sensors.incli_leds(tb)
        adis = tiltd_sensors.Adis16209(tb, att, 0)
        tiltd_sensors.Lis3mdl(tb, att, 1)
        passes = adis.attrs["in_incli_x_raw"]   # read once per update pass

        p = b.start("tiltd")
        p.wait_for("y-tilt", 10)
        Client(timeout=15).close()
        time.sleep(3)                     # past the first configuration pass
        # the update thread is the one that does the reads: the thread that
        # spends the most CPU over the window (thread ids need not follow
        # the order of creation)
        tids = os.listdir(f"/proc/{p.pid}/task")
        c0, n0 = {t: thread_cpu_ns(p.pid, t) for t in tids}, passes.reads
        time.sleep(SECONDS)
        c1, n1 = {t: thread_cpu_ns(p.pid, t) for t in tids}, passes.reads
        p.stop()
        service = max(c1[t] - c0[t] for t in tids) / max(1, n1 - n0)

        n = int(SECONDS / 0.05)
        loop = b.run("tiltd_readloop", str(n), timeout=SECONDS * 3)
        fields = loop.stdout[-1].split()
        floor = int(fields[3]) / int(fields[1])
        print(f"tiltd update pass: {service / 1000:.1f} us CPU ({n1 - n0} passes in {SECONDS} s); "
              f"minimal loop of the same reads: {floor / 1000:.1f} us; "
              f"ratio {service / floor:.2f} (aim: within 1.5)")
    finally:
        b.close()
