"""The magnetometer's files: stored parameters (good, short, garbage) at
start, and the numbered data logs switched by signals 40 and 41."""
import errno
import os
import struct
import time

import pytest

from sim.tiltd_board import Attitude, heading_error

from .conftest import children, steady

PARA = "/var/lis3mdl_elfit"
LOGDIR = "/var/tiltd"
HARD_IRON = (0.09, -0.06, 0.04)


def para(c=HARD_IRON, r=(0.4, 0.4, 0.4), e=(1, 0, 0, 0, 1, 0, 0, 0, 1)):
    return struct.pack("<15f", *c, *r, *e)


def write_para(data):
    with open(PARA, "wb") as f:
        f.write(data)


def logs(prefix):
    return sorted((f for f in os.listdir(LOGDIR) if f.startswith(prefix)),
                  key=lambda f: int(f.rsplit("_", 1)[1]))


@pytest.mark.parametrize("data, calibrated, kept, child_delay_ms", [
    (para(), True, True, 0),
    (para()[:59], False, True, 0),                    # short: not read, not removed
    (para(r=(0, 0, 0)), False, False, 0),             # the compensation fails in the child
    (b"\xff" * 60, False, False, 0),                  # not numbers
    # a loaded board: the test child gets to its reading only after a while
    (para(), True, True, 800),
    (para(r=(0, 0, 0)), False, False, 800),
], ids=["good", "59-bytes", "zero-radii", "garbage", "good-slow-child", "zero-radii-slow-child"])
def test_stored_parameters_at_start(board, sensors, start_tiltd, data, calibrated, kept, child_delay_ms):
    att = Attitude(heading=300.0, hard_iron=HARD_IRON)
    sn = sensors(attitude=att, gyro=False)
    write_para(data)
    s = start_tiltd(env=board.fault("slowchild", SIM_CHILD_DELAY_MS=str(child_delay_ms)) if child_delay_ms else None)
    s.first_conf_pass()
    out = s.lines()
    assert ("WARNING: lis3mdl is not calibrated." in out) != calibrated
    assert ("found invalid patameter." in out) == (not calibrated and len(data) == 60)
    assert os.path.exists(PARA) == kept
    assert s.running()
    err = heading_error(steady(sn, s.record, "orientation", 0.05), 300.0)
    if calibrated:
        assert abs(err) < 0.2
    else:
        assert abs(err) > 5
    assert s.running()


@pytest.mark.parametrize("err", [errno.EAGAIN, errno.ENOMEM], ids=["EAGAIN", "ENOMEM"])
def test_a_parameter_test_that_cannot_run_keeps_the_file(board, sensors, start_tiltd, err):
    att = Attitude(heading=300.0, hard_iron=HARD_IRON)
    sn = sensors(attitude=att, gyro=False)
    write_para(para())
    s = start_tiltd(env=board.fault("forkfail", SIM_FORK_ERRNO=str(err)))
    s.first_conf_pass()
    assert os.path.exists(PARA) and open(PARA, "rb").read() == para()
    out = s.lines()
    assert "found invalid patameter." not in out
    assert f"magn: cannot test parameters: fork: {os.strerror(err)}" in out
    assert "magn: parameters not tested, /var/lis3mdl_elfit kept; running uncalibrated." in out
    assert "WARNING: lis3mdl is not calibrated." in out
    assert abs(heading_error(steady(sn, s.record, "orientation", 0.05), 300.0)) > 5
    # the next start tests the kept file and applies it
    s.p.stop()
    s = start_tiltd()
    s.first_conf_pass()
    assert "WARNING: lis3mdl is not calibrated." not in s.lines()
    assert abs(heading_error(steady(sn, s.record, "orientation", 0.05), 300.0)) < 0.2


def test_a_parameter_test_child_that_never_answers_keeps_the_file(board, sensors, start_tiltd):
    att = Attitude(heading=300.0, hard_iron=HARD_IRON)
    sn = sensors(attitude=att, gyro=False)
    write_para(para())
    s = start_tiltd(env=board.fault("slowchild", SIM_CHILD_DELAY_MS="60000"))
    s.first_conf_pass()
    out = s.lines()
    assert "magn: parameter test gave no answer in 5000 ms" in out
    assert "magn: parameters not tested, /var/lis3mdl_elfit kept; running uncalibrated." in out
    assert "WARNING: lis3mdl is not calibrated." in out
    assert open(PARA, "rb").read() == para()
    assert abs(heading_error(steady(sn, s.record, "orientation", 0.05), 300.0)) > 5
    # the stuck child was ended and collected
    deadline = time.monotonic() + 3
    while children(s.p.pid, "tiltd"):
        assert time.monotonic() < deadline, "the stuck test child is still there"
        time.sleep(0.1)


def log_over_a_full_set(sn, start_tiltd, sig, prefix, start_msg, saved_msg):
    """With every number of the log taken, switches it on and off; returns
    the service and the lines of the log it wrote."""
    os.makedirs(LOGDIR, exist_ok=True)
    for n in range(21):
        open(f"{LOGDIR}/{prefix}{n}", "w").close()
    s = start_tiltd()
    s.threads_started()
    m = s.mark()
    s.p.send_signal(sig)
    s.wait_for(start_msg, 3, start=m)
    sn.passes(10)
    assert logs(prefix) == [f"{prefix}0"]   # the full set went (also a 21st file)
    s.p.send_signal(sig)
    s.wait_for(saved_msg, 3, start=m)
    lines = open(f"{LOGDIR}/{prefix}0").read().splitlines()
    assert len(lines) >= 5
    return s, lines


def test_tilt_compensated_log_numbering(sensors, start_tiltd):
    sn = sensors(gyro=False)
    s, lines = log_over_a_full_set(sn, start_tiltd, 41, "magn.tiltcomp_",
                                   "Start logging magnetometer data with tilt-compensation.",
                                   r"Save tilt-compensated data to /var/tiltd/magn\.tiltcomp_0\.$")
    x, y, z = (float(v) for v in lines[0].split("\t"))
    assert z == pytest.approx(-0.433, abs=0.01)

    # the first free number, and a new file at each switch-on
    for n in (1, 2, 4):
        open(f"{LOGDIR}/magn.tiltcomp_{n}", "w").close()
    for expect in (3, 5):
        m = s.mark()
        s.p.send_signal(41)
        s.wait_for("Start logging magnetometer data with tilt-compensation.", 3, start=m)
        s.p.send_signal(41)
        s.wait_for(rf"Save tilt-compensated data to /var/tiltd/magn\.tiltcomp_{expect}\.", 3, start=m)

    # two signals within one pass: the switch ends where it was
    m = s.mark()
    os.kill(s.p.pid, 41)
    os.kill(s.p.pid, 41)
    time.sleep(0.5)
    assert s.count("Start logging", m) == 0
    assert logs("magn.tiltcomp_")[-1] == "magn.tiltcomp_5"


def test_fitted_log_numbering(sensors, start_tiltd):
    sn = sensors(gyro=False, attitude=Attitude(hard_iron=HARD_IRON))
    write_para(para())
    _, lines = log_over_a_full_set(sn, start_tiltd, 40, "magn.elplog_", "magn start logging ellpfitted data!",
                                   r"magn ellpfitted data saved to /var/tiltd/magn\.elplog_0!")
    # the fitted field: the hard iron taken out
    x, y, z = (float(v) for v in lines[-1].split("\t"))
    assert (x ** 2 + y ** 2) ** 0.5 == pytest.approx(0.25, abs=0.005)
