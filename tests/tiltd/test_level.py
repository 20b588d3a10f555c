"""Level calibration of the inclinometer through requests 1 and 2."""
import os
import struct
import time

import pytest

from sim.board import ran
from sim.tiltd_board import Attitude
from sim.tiltd_record import VERIFY, Client

COEFF = "/var/adis16209_coeff"


def test_quiet_calibration_stores_and_applies_the_level(sensors, start_tiltd, board):
    att = Attitude(pitch=-1.25, roll=2.0)
    sn = sensors(attitude=att, magn=False, gyro=False)
    s = start_tiltd()
    s.threads_started()
    c = Client()
    c.request(2)                      # nothing stored yet
    assert c.reply() == (VERIFY, 0)
    t = time.monotonic()
    c.request(1)
    assert c.reply(20) == (VERIFY, 1)
    assert ran(t, time.monotonic()) < 6   # one quiet set of 20 readings
    data = open(COEFF, "rb").read()
    assert len(data) == 24
    cosx, sinx, siny, cosy, siny_cosx, sinx_siny = struct.unpack("<6f", data)
    assert sinx == pytest.approx(0.0348995, abs=1e-5)      # sin 2
    assert siny == pytest.approx(-0.0218149, abs=1e-5)     # sin -1.25
    sn.passes(4)
    assert s.record["ac.agl_x"] == pytest.approx(0, abs=0.01)
    assert s.record["ac.agl_y"] == pytest.approx(0, abs=0.01)

    # a restart publishes uncorrected tilt until request 2 loads the file
    s.p.stop()
    s = start_tiltd()
    s.threads_started()
    sn.passes(4)
    assert s.record["ac.agl_x"] == pytest.approx(2.0, abs=0.03)
    c = Client()
    c.request(2)
    assert c.reply() == (VERIFY, 2)
    sn.passes(4)
    assert s.record["ac.agl_x"] == pytest.approx(0, abs=0.01)
    assert s.record["ac.agl_y"] == pytest.approx(0, abs=0.01)


def test_noisy_calibration_fails_and_leaves_the_tilt_uncorrected(sensors, start_tiltd):
    att = Attitude(roll=3.0, incli_noise=0.2)
    sn = sensors(attitude=att, magn=False, gyro=False)
    s = start_tiltd()
    s.threads_started()
    m = s.mark()
    c = Client()
    c.request(1)
    assert c.reply(30) == (VERIFY, 0)
    s.wait_for("too much noise in sensor data.", 2, start=m)
    s.wait_for("fail to calibrate gravity sensor.", 2, start=m)
    assert not os.path.exists(COEFF)
    att.incli_noise = 0.0
    sn.passes(4)
    assert s.record["ac.agl_x"] == pytest.approx(3.0, abs=0.03)
