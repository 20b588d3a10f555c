"""tiltd's sensor drivers through the running service on the emulated board:
what each sensor publishes, and what the service does when a sensor is
missing, refuses, tears or vanishes."""
import math

import pytest

from sim.tiltd_board import Attitude
from sim.tiltd_record import unwritten
from sim import tiltd_sensors as ts


@pytest.fixture
def attitude():
    return Attitude(heading=30, pitch=2.0, roll=-3.0)


def sensors(board, attitude, adis=True, lis=True, gyro=True, leds=True, **lis_kw):
    tb = board.testbed
    out = {}
    if leds:
        out["leds"] = ts.incli_leds(tb)
    if adis:
        out["adis"] = ts.Adis16209(tb, attitude, number=0)
    if lis:
        out["lis"] = ts.Lis3mdl(tb, attitude, number=1, **lis_kw)
    if gyro:
        out["gyro"] = ts.L3gd20h(tb, attitude, number=0)
        board.on_close(out["gyro"].close)
    return out


def test_all_three_sensors_publish_their_values(board, start_tiltd, attitude):
    s = sensors(board, attitude)
    attitude.set(pitch_rate=0.0)
    svc = start_tiltd()
    r = svc.record
    r.wait(lambda r: not unwritten(r["gy.yaw"]), 15, "gyroscope rates")
    assert r.model("ac.model") == "adis16209"
    assert r.model("mg.model") == "lis3mdl"
    assert r.model("gy.model") == "l3gd20h"
    x, y, t = r.triple("ac")
    assert x == pytest.approx(-3.0, abs=0.03) and y == pytest.approx(2.0, abs=0.03)
    s["gyro"].close()
