"""Magnetometer calibration on one service: a tumble whose parameters then
compensate the published field, while clients come and go; the fitted log;
the restore at the next start; and degenerate samples whose parameters
fail the test in the child. One long scenario shared by the tests here."""
import math
import os
import threading
import time

import pytest

from sim import board as simboard
from sim.tiltd_board import Attitude, heading_error
from sim.tiltd_record import VERIFY, Client

from .conftest import Sensors, Service, sanitizer_env

PARA = "/var/lis3mdl_elfit"
RAWLOG = "/var/tiltd/magn.rawlog"
HEADINGS = (10.0, 100.0, 190.0, 280.0)


def heading_errors(s, att):
    errs = []
    for h in HEADINGS:
        att.set(heading=h)
        time.sleep(1.5)   # the moving average settles
        errs.append(heading_error(s.record["orientation"], h))
    return errs


class Churn(threading.Thread):
    """Clients that connect, ask for nothing or something quick, and leave."""

    def __init__(self, board):
        super().__init__(daemon=True)
        self.board = board
        self.stop = threading.Event()
        self.rounds = 0

    def run(self):
        while not self.stop.is_set():
            c = Client()
            if self.rounds % 3 == 0:
                c.send(b"\x01\x02\x03")      # a partial record, then gone
            time.sleep(0.2)
            c.close()
            if self.rounds % 5 == 0:
                self.board.run("tiltd_probe", "data", "7", "name", "7", "data", "10", timeout=20)
            self.rounds += 1


@pytest.fixture(scope="module")
def scenario():
    b = simboard.Board()
    sanitizer_env(b)
    res = {}
    try:
        att = Attitude(heading=10.0, field=0.5, dip=60.0,
                       hard_iron=(0.09, -0.06, 0.04),
                       soft_iron=((1.10, 0.04, 0.0), (0.04, 0.94, 0.02), (0.0, 0.02, 1.03)),
                       magn_noise=0.0015)
        Sensors(b, attitude=att, gyro=False)
        p = b.start("tiltd")
        s = Service(b, p)
        s.first_conf_pass()
        res["uncalibrated"] = heading_errors(s, att)
        p.send_signal(40)         # fitted log on, while nothing is fitted yet
        time.sleep(0.3)
        res["elplogs_uncalibrated"] = sorted(f for f in os.listdir("/var/tiltd") if "elplog" in f)

        att.set(heading_rate=41.0, pitch_rate=29.0, roll_rate=17.0)
        churn = Churn(b)
        m = s.mark()
        a = Client()
        a.request(3)
        s.wait_for("magn: start calibrating.", 5, start=m)
        s.wait_for(r"magn: raw value\(10\):", 5, start=m)
        res["published_during"] = s.record["mg.x"]
        churn.start()
        gone = Client()
        gone.request(2)           # waits behind the calibration, its client gone
        gone.close()
        res["reply"] = a.reply(150)
        churn.stop.set()
        churn.join(30)
        res["churn_rounds"] = churn.rounds
        s.wait_for("received req 2", 5, start=m)
        # the table is free again once the request thread has read the leavers
        c = Client()
        c.request(5)
        res["after_churn_reply"] = c.reply(5)
        c.close()
        res["calibration_out"] = s.lines(m)
        res["rawlog"] = open(RAWLOG).read().splitlines()
        res["para_size"] = os.path.getsize(PARA) if os.path.exists(PARA) else None

        att.set(heading=10.0, pitch=0.0, roll=0.0, heading_rate=0, pitch_rate=0, roll_rate=0)
        res["calibrated"] = heading_errors(s, att)
        m = s.mark()
        p.send_signal(40)         # fitted log off
        s.wait_for(r"magn ellpfitted data saved to ", 3, start=m)
        res["elplog_saved"] = s.lines(m)
        res["elplogs"] = {f: len(open("/var/tiltd/" + f).read().splitlines())
                          for f in os.listdir("/var/tiltd") if "elplog" in f}
        res["alive_after"] = s.running()

        # the next start restores and tests the stored parameters
        p.stop()
        p = b.start("tiltd")
        s = Service(b, p)
        s.first_conf_pass()
        res["restart_out"] = s.lines()
        res["restored"] = heading_errors(s, att)

        # a calibration of a board that does not move: degenerate samples
        att.magn_noise = 0.0
        att.hold()
        m = s.mark()
        a = Client()
        a.request(3)
        res["degenerate_reply"] = a.reply(150)
        s.wait_for("magn_setfilterlevel|lis3mdl_setfilterlevel", 5, start=m)
        time.sleep(0.3)
        res["degenerate_out"] = s.lines(m)
        res["para_after_degenerate"] = os.path.exists(PARA)
        res["degenerate_alive"] = s.running()
        res["degenerate_heading"] = heading_errors(s, att)
        assert s.request(5) == (VERIFY, 5)
        yield res
    finally:
        b.close()
        reports = b.sanitizer_reports()
        assert not reports, "sanitizer reports:\n" + "\n".join(reports)


def test_tumble_calibration_is_answered_and_stored(scenario):
    assert scenario["reply"] == (VERIFY, 3)
    assert len(scenario["rawlog"]) == 768
    assert all(len(line.split("\t")) == 3 for line in scenario["rawlog"])
    assert scenario["para_size"] == 60
    out = scenario["calibration_out"]
    assert "lis3mdl_setfilterlevel filter disabled." in out
    assert out[-1:] != []
    assert "lis3mdl_setfilterlevel filtering level: 2." in out
    assert "found invalid patameter." not in out


def test_calibration_compensates_the_published_field(scenario):
    before = max(abs(e) for e in scenario["uncalibrated"])
    after = max(abs(e) for e in scenario["calibrated"])
    assert before > 5.0, scenario["uncalibrated"]
    assert after < 2.0, scenario["calibrated"]


def test_clients_come_and_go_during_a_calibration(scenario):
    assert scenario["churn_rounds"] > 20
    assert scenario["alive_after"]
    out = scenario["calibration_out"]
    # the vanished client's request ran after the calibration, its reply lost
    assert "handle_req received req 2" in out
    # leavers hold their slots until the request thread reads them after the
    # calibration; meanwhile newcomers beyond the eighth are closed at once
    accepted = sum(line.count("pthread_comm accept new client!") for line in out)
    assert 8 <= accepted < scenario["churn_rounds"]
    assert out.count("client is no longer with us.") >= 6
    assert scenario["after_churn_reply"] == (VERIFY, 5)


def test_fitted_log_starts_once_calibrated(scenario):
    assert scenario["elplogs_uncalibrated"] == []
    logs = scenario["elplogs"]
    saved = [line for line in scenario["elplog_saved"] if "saved to" in line][0]
    name = saved.split("saved to ")[1].rstrip("!")
    assert os.path.basename(name) in logs
    assert logs[os.path.basename(name)] > 20
    # the parameter test's child wrote the first number with its one reading
    assert logs.get("magn.elplog_0") == 1 and name.endswith("magn.elplog_1")


def test_stored_parameters_are_restored_at_start(scenario):
    out = scenario["restart_out"]
    assert "magn: restore parameters." in out
    assert not any("is not calibrated" in line for line in out)
    assert max(abs(e) for e in scenario["restored"]) < 2.0


def test_degenerate_samples_fail_the_parameter_test(scenario):
    assert scenario["degenerate_reply"] == (VERIFY, 0)
    out = scenario["degenerate_out"]
    assert "found invalid patameter." in out
    assert "lis3mdl_setfilterlevel filtering level: 2." in out
    assert not scenario["para_after_degenerate"]
    assert scenario["degenerate_alive"]
    # published uncompensated again
    assert max(abs(e) for e in scenario["degenerate_heading"]) > 5.0
