"""The attitude service on a turning board: the published heading follows
the board, a program asks for the mounting-attitude calibration through the
client library during one full turn, and the heading then stays true when
the board tilts."""
import time

from sim import tiltd_sensors
from sim.scenes import say, show
from sim.tiltd_board import Attitude, heading_error
from sim.tiltd_record import Client, Record


def _watch(att, rec, seconds, every=0.5):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(every)
        h, p, r = att.angles()
        o = rec["orientation"]
        say(f"board heading {h:6.1f}, pitch {p:5.1f}, roll {r:5.1f}  ->  published {o:6.1f} "
            f"(off by {heading_error(o, h):+5.2f})")


def _stop_and_show(att, rec):
    att.hold()
    time.sleep(1.5)
    h, p, r = att.angles()
    o = rec["orientation"]
    say(f"board stops at {h:6.1f}; settled, published {o:6.1f} (off by {heading_error(o, h):+5.2f})")


def scene(board):
    tb = board.testbed
    att = Attitude(heading=30.0, mount=(3.5, -1.7))
    tiltd_sensors.incli_leds(tb)
    tiltd_sensors.Adis16209(tb, att, 0)
    tiltd_sensors.Lis3mdl(tb, att, 1)
    gyro = tiltd_sensors.L3gd20h(tb, att, 0)
    board.on_close(gyro.close)
    say("inclinometer, magnetometer (mounted 3.5 and -1.7 degrees askew) and gyroscope on the board")

    p = board.start("tiltd")
    p.wait_for("y-tilt", 10)
    rec = Record().attach()
    Client(timeout=15).close()
    time.sleep(2.6)
    say("tiltd runs; no configuration file yet, so it runs with zero mounting offsets")
    say("the board turns at 30 degrees a second")
    say("(the field's moving average makes the heading trail a turning board by about 0.6 s)")
    att.set(heading_rate=30.0)
    _watch(att, rec, 3)
    _stop_and_show(att, rec)
    att.set(heading_rate=30.0)

    say("a program asks for the mounting-attitude calibration through the client library")
    calib = board.start("tiltd_probe", "set", "4")
    calib.status = calib.wait(60)
    show(calib)
    att.hold()
    with open("/etc/tiltd.magnac.attitude.conf") as f:
        conf = f.read().splitlines()[2:]
    say(f"the measured offsets, stored in /etc/tiltd.magnac.attitude.conf: {', '.join(conf)}")

    say("the board tilts (pitch 12, roll -8) and turns on")
    att.set(pitch=12.0, roll=-8.0, heading_rate=20.0)
    _watch(att, rec, 2)
    _stop_and_show(att, rec)
    data = board.run("tiltd_probe", "name", "7", "data", "7", "data", "9", "data", "10")
    say("what the client library reads: " + "; ".join(data.stdout))
    p.stop()
    rec.detach()
