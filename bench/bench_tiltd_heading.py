"""tiltd: heading accuracy after a magnetometer calibration.

The real service runs on the emulated board with a magnetometer that sees a
hard-iron offset, a soft-iron distortion and sensor noise. The board turns a
full circle at level three times and the published heading is compared with
the board's true heading:
  - uncalibrated (no parameter file),
  - after a magnetometer calibration (request 3) during a tumble,
  - restarted with a parameter file that holds the simulated distortion's
    true centre, radii and axes: the best any calibration can do with that
    noise (the reference).
"""
import math
import os
import time

from sim import board as simboard
from sim import tiltd_sensors
from sim.tiltd_board import Attitude, heading_error
from sim.tiltd_distortion import BOARD, ELFIT
from sim.tiltd_record import CAL_MG, Client, Record

NOISE = 0.003       # gauss per axis, about the sensor's own at 80 Hz
DIP = 60.0          # degrees
STEPS = 24                   # headings per turn
SETTLE = 2.0                 # s: the moving average (24 passes of a little over 50 ms) refills
READS = 4                    # record reads per heading

CONF = "/etc/tiltd.magnac.attitude.conf"


def wait_until(cond, timeout, what):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def start(board):
    p = board.start("tiltd")
    p.wait_for(r"magn_open open lis3mdl", 20)
    rec = Record().attach()
    Client(timeout=15).close()           # the service threads run
    # zero mounting offsets from the first configuration pass on
    wait_until(lambda: os.path.exists(CONF), 15, "the configuration pass")
    time.sleep(0.5)
    return p, rec


def turn(att, rec):
    """RMS heading error in degrees over a full turn at level."""
    errs = []
    for k in range(STEPS):
        h = 360.0 * k / STEPS
        att.set(heading=h, pitch=0, roll=0, heading_rate=0, pitch_rate=0, roll_rate=0)
        time.sleep(SETTLE)
        for _ in range(READS):
            errs.append(heading_error(rec["orientation"], h))
            time.sleep(0.1)
    return math.sqrt(sum(e * e for e in errs) / len(errs))


def calibrate(att):
    """Request 3 while the board tumbles through every orientation."""
    c = Client()
    try:
        att.set(heading_rate=53.0, pitch_rate=17.0, roll_rate=11.0)
        c.request(CAL_MG)
        reply = c.reply(timeout=120)
    finally:
        att.hold()
        c.close()
    return reply


def main():
    b = simboard.Board()
    try:
        att = Attitude(field=BOARD.field, dip=DIP, hard_iron=BOARD.hard_iron, soft_iron=BOARD.soft_iron,
                       magn_noise=NOISE, seed=7)
        tiltd_sensors.Adis16209(b.testbed, att)
        tiltd_sensors.incli_leds(b.testbed)
        tiltd_sensors.Lis3mdl(b.testbed, att)

        p, rec = start(b)
        uncal = turn(att, rec)
        t = time.monotonic()
        reply = calibrate(att)
        took = time.monotonic() - t
        ok = reply is not None and reply[1] == CAL_MG
        cal = turn(att, rec) if ok else float("nan")
        centre = [ln for ln in p.stdout if ln.startswith("center:")]
        p.stop()

        with open(ELFIT, "wb") as f:
            f.write(BOARD.record())
        p, rec = start(b)
        p.wait_for(r"magn: restore parameters", 5)
        best = turn(att, rec)
        p.stop()

        print(f"tiltd heading, RMS error over a full turn at level ({STEPS * READS} readings; "
              f"field {BOARD.field} G, dip {DIP:.0f}, hard iron {BOARD.hard_iron} G, soft iron x{BOARD.sigma}, "
              f"noise {NOISE * 1000:.0f} mG):")
        print(f"  uncalibrated:                    {uncal:7.3f} deg")
        print(f"  after calibration (request 3):   {cal:7.3f} deg"
              f"  ({'answered' if ok else 'FAILED'} in {took:.1f} s; fitted {centre[-1] if centre else '-'})")
        print(f"  true distortion parameters:      {best:7.3f} deg  (reference; aim: calibrated within 1.25x)")
        if best > 0 and ok:
            print(f"  calibrated / reference:          {cal / best:7.2f}")
    finally:
        b.close()
