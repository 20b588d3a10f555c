"""The magnetometer calibration scenario of test_magn_calibration, run on a
board of its own (its own namespace) beside the rest of the suite:
    sim/enter /usr/bin/python3 -m tests.tiltd.magn_scenario
prints one line "SCENARIO-RESULT <json>" with what the tests judge."""
import json
import os
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from sim import board as simboard  # noqa: E402
from sim.tiltd_board import Attitude, heading_error  # noqa: E402
from sim.tiltd_record import VERIFY, Client  # noqa: E402
from tests.tiltd.conftest import Sensors, Service, reap_leftovers, sanitizer_env  # noqa: E402

MARKER = "SCENARIO-RESULT "
PARA = "/var/lis3mdl_elfit"
RAWLOG = "/var/tiltd/magn.rawlog"
HEADINGS = (10.0, 100.0, 190.0, 280.0)


def heading_errors(s, sn):
    errs = []
    for h in HEADINGS:
        sn.attitude.set(heading=h)
        sn.settle()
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


def unanswered(res, step, lines):
    """Notes a step whose parameter-test child never answered (stuck in the
    emulation after fork, see reap_leftovers): the service runs uncalibrated."""
    if any(line.startswith("magn: parameter test gave no answer") for line in lines):
        res.setdefault("unanswered", []).append(step)


def restart(b, p, env=None):
    """Stops the service p and starts a new one; returns it once it has read
    its configuration."""
    p.stop()
    p = b.start("tiltd", env=env)
    s = Service(b, p)
    s.first_conf_pass()
    return p, s


def run(b, res):
    att = Attitude(heading=10.0, field=0.5, dip=60.0,
                   hard_iron=(0.09, -0.06, 0.04),
                   soft_iron=((1.10, 0.04, 0.0), (0.04, 0.94, 0.02), (0.0, 0.02, 1.03)),
                   magn_noise=0.0015)
    sn = Sensors(b, attitude=att, gyro=False)
    p = b.start("tiltd")
    s = Service(b, p)
    s.first_conf_pass()
    res["uncalibrated"] = heading_errors(s, sn)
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
    unanswered(res, "tumble", res["calibration_out"])
    res["rawlog"] = open(RAWLOG).read().splitlines()
    res["para_size"] = os.path.getsize(PARA) if os.path.exists(PARA) else None

    att.set(heading=10.0, pitch=0.0, roll=0.0, heading_rate=0, pitch_rate=0, roll_rate=0)
    res["calibrated"] = heading_errors(s, sn)
    m = s.mark()
    p.send_signal(40)         # fitted log off
    if "tumble" not in res.get("unanswered", []):   # uncalibrated, nothing was fitted
        s.wait_for(r"magn ellpfitted data saved to ", 3, start=m)
    res["elplog_saved"] = s.lines(m)
    res["elplogs"] = {f: len(open("/var/tiltd/" + f).read().splitlines())
                      for f in os.listdir("/var/tiltd") if "elplog" in f}
    res["alive_after"] = s.running()

    # the next start restores and tests the stored parameters
    p, s = restart(b, p)
    res["restart_out"] = s.lines()
    unanswered(res, "restore", res["restart_out"])
    res["restored"] = heading_errors(s, sn)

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
    unanswered(res, "degenerate", res["degenerate_out"])
    res["para_after_degenerate"] = os.path.exists(PARA)
    res["degenerate_alive"] = s.running()
    res["degenerate_heading"] = heading_errors(s, sn)
    assert s.request(5) == (VERIFY, 5)

    # a tumble calibration whose parameter test cannot run (fork fails): the
    # new parameters stay on file, the service runs uncalibrated, and the
    # next start tests and applies them
    p, s = restart(b, p, env=b.fault("forkfail"))
    att.magn_noise = 0.0015
    att.set(heading_rate=41.0, pitch_rate=29.0, roll_rate=17.0)
    m = s.mark()
    a = Client()
    a.request(3)
    res["untested_reply"] = a.reply(150)
    a.close()
    att.set(heading=10.0, pitch=0.0, roll=0.0, heading_rate=0, pitch_rate=0, roll_rate=0)
    time.sleep(0.3)
    res["untested_out"] = s.lines(m)
    res["untested_para_size"] = os.path.getsize(PARA) if os.path.exists(PARA) else None
    res["untested_heading"] = heading_errors(s, sn)
    p, s = restart(b, p)
    res["tested_later_out"] = s.lines()
    unanswered(res, "tested_later", res["tested_later_out"])
    res["tested_later"] = heading_errors(s, sn)


def main():
    res = {}
    b = simboard.Board()
    sanitizer_env(b)
    reap_leftovers(b)
    try:
        run(b, res)
    except Exception:
        res["error"] = traceback.format_exc()
    finally:
        b.close()
        res["sanitizer_reports"] = b.sanitizer_reports()
    print(MARKER + json.dumps(res), flush=True)


if __name__ == "__main__":
    main()
