"""Mounting-attitude calibration (request 4): a full turn that measures the
mounting tilt, a turn the wrong way, a start heading of exactly 0, and the
zero-offset log."""
import time

import pytest

from sim.board import ran
from sim.tiltd_board import Attitude, heading_error
from sim.tiltd_record import VERIFY, Client

from .conftest import CONF, conf_text, read, wait_until, write

ZERO_LOG = "/var/tiltd/magn.attitude0"


def start_turn(s, req=4):
    c = Client()
    c.request(req)
    return c


def test_full_turn_measures_the_mounting_tilt(sensors, start_tiltd):
    att = Attitude(heading=123.4, mount=(3.5, -1.7))
    sn = sensors(attitude=att, gyro=False)
    write(CONF, conf_text(1.0, 1.0))
    s = start_tiltd()
    s.first_conf_pass()
    m = s.mark()
    c = start_turn(s)
    # the log's start message has no line end: the begin line follows it
    s.wait_for(r"MGACAttitudeCalibrate begin slot is: ", 5, start=m)
    begin = "\n".join(s.lines(m))
    att.set(heading_rate=30.0)
    assert c.reply(60) == (VERIFY, 4)
    att.hold()
    s.wait_for("Save Zero attitude tilt-compensated data to /var/tiltd/magn.attitude0.", 3, start=m)
    out = s.lines(m)
    slots = [int(line.split(": ")[1]) for line in out if line.startswith("reach slot: ")]
    h0 = slots[0]
    assert slots == [h0] + [((h0 // 10 + i) * 10) % 360 for i in range(1, 35)] + [h0]
    assert f"MGACAttitudeCalibrate begin slot is: {h0 // 10 * 10}" in begin
    # the file holds the tilt, and the offsets follow it
    text = read(CONF)
    x = float(text.split("x=")[1].split()[0])
    y = float(text.split("y=")[1].split()[0])
    assert x == pytest.approx(3.5, abs=0.3)
    assert y == pytest.approx(-1.7, abs=0.3)
    log = read(ZERO_LOG).splitlines()
    assert len(log) > 100
    assert all(len(line.split("\t")) == 3 for line in log)
    # tilted now, the heading stays true with the measured offsets
    att.set(heading=250.0, pitch=15.0, roll=-10.0)
    sn.settle()
    assert heading_error(s.record["orientation"], 250.0) == pytest.approx(0, abs=0.5)


def test_turn_the_wrong_way_times_out(sensors, start_tiltd):
    att = Attitude(heading=200.0)
    sensors(attitude=att, gyro=False)
    write(CONF, conf_text(1.0, -1.0))
    s = start_tiltd()
    s.first_conf_pass()
    m = s.mark()
    c = start_turn(s)
    s.wait_for(r"^reach slot: 200$", 5, start=m)
    att.set(heading_rate=-12.0)    # a full turn takes 30 s: slot 1 is out of reach
    t = time.monotonic()
    assert c.reply(40) == (VERIFY, 4)
    end = time.monotonic()
    assert 18 < end - t and ran(t, end) < 25
    s.wait_for("timeout, writing default parameters!", 3, start=m)
    out = s.lines(m)
    assert sum(1 for line in out if line.startswith("reach slot:")) == 1
    wait_until(lambda: read(CONF) == conf_text(0, 0), 2, "zeros in the file")
    # the configuration pass resumes and finds the zeros
    m = s.mark()
    s.conf_passes(2)
    assert s.count("parameters has changed", m) == 0


def test_start_heading_of_exactly_zero(sensors, start_tiltd):
    att = Attitude()
    sn = sensors(attitude=att, gyro=False)
    sn.lis.fixed = (0, -1500, -2600)   # x exactly 0: heading exactly 0
    write(CONF, conf_text(0.5, -0.5))
    s = start_tiltd()
    s.first_conf_pass()
    # with the offsets 0 of a running calibration the heading is exactly 0
    m = s.mark()
    c = start_turn(s)
    assert c.reply(10) == (VERIFY, 0)
    assert s.count("begin slot is", m) == 0
    # the next pass restores the file's offsets, the file unchanged
    s.wait_for(r"after: x: 0\.50, y: -0\.50", 3, start=m)
    assert read(CONF) == conf_text(0.5, -0.5)
