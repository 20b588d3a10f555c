"""Magnetometer calibration on one service: a tumble whose parameters then
compensate the published field, while clients come and go; the fitted log;
the restore at the next start; and degenerate samples whose parameters
fail the test in the child. One long scenario (magn_scenario.py), started
on a board of its own when the suite begins, judged by the tests here."""
import os

import pytest

from sim.tiltd_record import VERIFY


@pytest.fixture(scope="module")
def scenario(request):
    res = request.config.tiltd_magn_scenario.result()
    assert "error" not in res, res["error"]
    assert not res["sanitizer_reports"], "sanitizer reports:\n" + "\n".join(res["sanitizer_reports"])
    return res


def answered(scenario, step):
    """Skips a test whose step's parameter-test child was stuck in the
    emulation (forked while another thread held a lock of umockdev's preload)."""
    if step in scenario.get("unanswered", []):
        pytest.skip(f"the parameter-test child of the {step} step was stuck in umockdev's preload after fork")


def test_tumble_calibration_is_answered_and_stored(scenario):
    assert tuple(scenario["reply"]) == (VERIFY, 3)
    assert len(scenario["rawlog"]) == 768
    assert all(len(line.split("\t")) == 3 for line in scenario["rawlog"])
    assert scenario["para_size"] == 60
    out = scenario["calibration_out"]
    assert "lis3mdl_setfilterlevel filter disabled." in out
    assert out[-1:] != []
    assert "lis3mdl_setfilterlevel filtering level: 2." in out
    assert "found invalid patameter." not in out


def test_calibration_compensates_the_published_field(scenario):
    answered(scenario, "tumble")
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
    assert tuple(scenario["after_churn_reply"]) == (VERIFY, 5)


def test_fitted_log_starts_once_calibrated(scenario):
    assert scenario["elplogs_uncalibrated"] == []
    answered(scenario, "tumble")
    logs = scenario["elplogs"]
    saved = [line for line in scenario["elplog_saved"] if "saved to" in line][0]
    name = saved.split("saved to ")[1].rstrip("!")
    assert os.path.basename(name) in logs
    assert logs[os.path.basename(name)] > 20
    # the parameter test's child wrote the first number with its one reading
    assert logs.get("magn.elplog_0") == 1 and name.endswith("magn.elplog_1")


def test_stored_parameters_are_restored_at_start(scenario):
    answered(scenario, "restore")
    out = scenario["restart_out"]
    assert "magn: restore parameters." in out
    assert not any("is not calibrated" in line for line in out)
    assert max(abs(e) for e in scenario["restored"]) < 2.0


def test_degenerate_samples_fail_the_parameter_test(scenario):
    answered(scenario, "degenerate")
    assert tuple(scenario["degenerate_reply"]) == (VERIFY, 0)
    out = scenario["degenerate_out"]
    assert "found invalid patameter." in out
    assert "lis3mdl_setfilterlevel filtering level: 2." in out
    assert not scenario["para_after_degenerate"]
    assert scenario["degenerate_alive"]
    # published uncompensated again
    assert max(abs(e) for e in scenario["degenerate_heading"]) > 5.0


def test_a_parameter_test_that_cannot_run_keeps_the_new_parameters(scenario):
    assert tuple(scenario["untested_reply"]) == (VERIFY, 0)
    assert scenario["untested_para_size"] == 60
    out = scenario["untested_out"]
    assert "found invalid patameter." not in out
    assert "magn: cannot test parameters: fork: Resource temporarily unavailable" in out
    assert "magn: parameters not tested, /var/lis3mdl_elfit kept; running uncalibrated." in out
    assert "lis3mdl_setfilterlevel filtering level: 2." in out
    assert max(abs(e) for e in scenario["untested_heading"]) > 5.0
    answered(scenario, "tested_later")
    assert not any("is not calibrated" in line for line in scenario["tested_later_out"])
    assert max(abs(e) for e in scenario["tested_later"]) < 2.0
