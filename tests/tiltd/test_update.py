"""The update loop with the board's sensors: what the shared record shows,
the heading, and the start with a sensor missing."""
import math
import time

import pytest

from sim.tiltd_board import Attitude, heading_error
from sim.tiltd_record import unwritten

from .conftest import CONF, conf_text, wait_until, write


def test_all_sensors_published(sensors, start_tiltd):
    att = Attitude(heading=123.0, pitch=1.5, roll=-2.0)
    sn = sensors(attitude=att)
    s = start_tiltd()
    s.first_conf_pass()           # offsets from here on: the file's zeros
    r = s.record
    raw = r.raw()
    assert raw[0:20] == b"adis16209\0" + b"\xff" * 10
    assert raw[32:52] == b"lis3mdl\0" + b"\xff" * 12
    assert raw[64:84] == b"\xff" * 20
    assert raw[96:116] == b"l3gd20h\0" + b"\xff" * 12
    assert r["ac.agl_x"] == pytest.approx(-2.0, abs=0.03)
    assert r["ac.agl_y"] == pytest.approx(1.5, abs=0.03)
    assert r["ac.agl_z"] == pytest.approx(math.degrees(math.acos(math.sqrt(
        math.cos(math.radians(1.5)) ** 2 - math.sin(math.radians(-2.0)) ** 2))), abs=0.05)
    fx, fy, fz = att.field_gauss()
    assert r.triple("mg") == pytest.approx((fx, fy, fz), abs=2e-4)
    # the inclinometer's tilt compensated; no mounting tilt in this model
    assert heading_error(r["orientation"], 123.0) == pytest.approx(0, abs=0.1)
    assert r["mg_comp.z"] == pytest.approx(-0.5 * math.sin(math.radians(60)), abs=1e-3)
    assert r.triple("gy") == (0.0, 0.0, 0.0)
    # the inclinometer was power-cycled at start, in this order
    writes = [(w[0], n) for n, led in sn.leds.items() for w in led.brightness.writes]
    order = [f"{n}={v.decode().strip()}" for _, n, v in
             sorted((t, n, v) for n, led in sn.leds.items() for t, v in led.brightness.writes)]
    assert order == ["accelerometer-power=0", "acce_reset=0", "accelerometer-power=1", "acce_reset=1"]
    assert writes


def test_heading_follows_a_tilted_board_with_the_mounting_offsets(sensors, start_tiltd):
    att = Attitude(heading=200.0, pitch=12.0, roll=-18.0, mount=(3.5, -1.7))
    sn = sensors(attitude=att, gyro=False)
    write(CONF, conf_text(3.5, -1.7))
    s = start_tiltd()
    s.first_conf_pass()
    r = s.record
    for h in (200.0, 20.0, 290.0):
        att.set(heading=h)
        sn.settle()
        assert heading_error(r["orientation"], h) == pytest.approx(0, abs=0.15), h
    # without the offsets the mounting tilt shows in the heading
    m = s.mark()
    write(CONF, conf_text(0, 0))
    s.wait_for(r"after: x: 0\.00, y: 0\.00", 3, start=m)
    sn.passes(6)
    assert abs(heading_error(r["orientation"], 290.0)) > 1.0


def test_gyroscope_rates(sensors, start_tiltd):
    att = Attitude()
    sensors(attitude=att, accel=False, magn=False)
    s = start_tiltd()
    s.threads_started()
    att.set(pitch_rate=10.0, roll_rate=-5.25, heading_rate=0.875)
    r = s.record
    r.wait(lambda r: r.triple("gy") == pytest.approx((10.0, -5.25, 0.875), abs=0.005), 10, "rates")
    assert unwritten(r["orientation"]) and unwritten(r["mg.x"]) and unwritten(r["ac.agl_x"])


@pytest.mark.parametrize("present", [
    dict(accel=False), dict(magn=False), dict(gyro=False),
], ids=["no-inclinometer", "no-magnetometer", "no-gyroscope"])
def test_start_with_a_sensor_missing(sensors, start_tiltd, present):
    sn = sensors(**present)
    s = start_tiltd()
    s.threads_started()
    sn.passes(6)
    r = s.record
    have = {k: present.get(k, True) for k in ("accel", "magn", "gyro")}
    assert (r.model("ac.model") == "adis16209") == have["accel"]
    assert (r.model("mg.model") == "lis3mdl") == have["magn"]
    assert (r.model("gy.model") == "l3gd20h") == have["gyro"]
    for name, sensor in [("ac.agl_x", "accel"), ("mg.z", "magn"), ("gy.yaw", "gyro")]:
        assert unwritten(r[name]) != have[sensor], name
    both = have["accel"] and have["magn"]
    assert unwritten(r["orientation"]) != both
    assert unwritten(r["mg_comp.x"]) != both
    # signal 40 is handled with a magnetometer, 41 with both; unhandled,
    # either ends the service
    for sig, handled in ((40, have["magn"]), (41, both)):
        s.p.send_signal(sig)
        if not handled:
            s.p.wait(10)
            break
        time.sleep(0.3)
        assert s.running(), sig


def test_vanishing_attributes_publish_no_undefined_values(sensors, start_tiltd):
    att = Attitude(heading=45.0, pitch=2.0, roll=1.0)
    sn = sensors(attitude=att, gyro=False)
    s = start_tiltd()
    s.threads_started()
    r = s.record
    sn.passes(6)
    before = r.raw()
    m = s.mark()
    sn.adis.vanish("in_incli_x_raw")
    sn.lis.vanish("read_magn_all_axis")
    sn.lis.vanish("in_magn_y_raw")
    s.wait_for("fail to open /sys/bus/iio/devices/iio:device0/in_incli_x_raw", 3, start=m)
    s.wait_for("lis3mdl_r_axis open .*in_magn_y_raw failed", 3, start=m)
    sn.adis.override("in_incli_y_raw", "")      # a read that yields nothing
    att.set(heading=90.0, pitch=4.0, roll=3.0)
    sn.passes(10)
    after = r.raw()
    for name in ("ac.agl_x", "ac.agl_y", "mg.x", "mg.y", "mg.z", "orientation", "mg_comp.x"):
        v = r[name]
        assert not math.isnan(v), name
    # the lost axes hold their last good values, the others move on
    assert r["ac.agl_x"] == pytest.approx(1.0, abs=0.03)
    assert r["ac.agl_y"] == pytest.approx(2.0, abs=0.03)
    assert after[56:60] == before[56:60]
    assert r["mg.x"] == pytest.approx(att.field_gauss()[0], abs=2e-4)
    assert s.running()
    for n in ("in_incli_x_raw",):
        sn.adis.restore(n)
    sn.adis.override("in_incli_y_raw", None)
    wait_until(lambda: abs(r["ac.agl_x"] - 3.0) < 0.05 and abs(r["ac.agl_y"] - 4.0) < 0.05, 3, "recovery")
