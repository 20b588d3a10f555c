"""The client library (through tiltd_probe) against the running service and
against a stand-in service that answers oddly."""
import os
import socket
import struct
import threading
import time

import pytest

from sim import board as simboard
from sim import tiltd_record
from sim.tiltd_board import Attitude
from sim.tiltd_record import SOCKET, VERIFY


def probe(board, *cmds):
    p = board.run("tiltd_probe", *cmds, timeout=60)
    assert p.status == 0, p.stdout
    return p.stdout


def test_against_the_service(sensors, start_tiltd, board):
    att = Attitude(heading=77.0, pitch=1.0)
    sensors(attitude=att, accel=True, magn=True, gyro=False)
    s = start_tiltd()
    s.first_conf_pass()
    out = probe(board, "set", "5", "set", "6", "name", "6", "name", "7", "name", "9", "name", "8",
                "data", "10", "data", "5", "data", "6", "data", "8", "data", "9", "para")
    assert out[:6] == ["set 5 -> 0", "set 6 -> -1", "name 6 -> 0 <adis16209>", "name 7 -> 0 <lis3mdl>",
                       "name 9 -> 0 <>", "name 8 -> -1 <###################>"]
    d10 = out[6].split()
    assert d10[:3] == ["data", "10", "->"] and d10[3] == "0" and d10[5:] == ["7777", "7777"]
    assert abs(float(d10[4]) - 77.0) < 0.5
    assert out[7] == "data 5 -> -1 -1 -1 -1"
    assert out[8].startswith("data 6 -> 0 ")
    assert float(out[8].split()[5]) == pytest.approx(1.0, abs=0.03)
    mg = [float(v) for v in out[9].split()[4:]]
    assert mg == pytest.approx(list(att.field_gauss()), abs=2e-4)
    assert out[10] == "data 9 -> 0 -nan -nan -nan"   # no gyroscope: the all-ones fill
    assert out[11:] == ["accel writing parameter to attiny45", "para -> done"]


def test_service_not_running(board):
    out = probe(board, "set", "5", "data", "10", "name", "6")
    assert out == ["connect2tiltd connect socket failed: No such file or directory", "set 5 -> -1",
                   "connect2tiltd connect socket failed: No such file or directory",
                   "data 10 -> -1 7777 7777 7777",
                   "connect2tiltd connect socket failed: No such file or directory",
                   "name 6 -> -1 <###################>"]


def test_connection_closed_by_the_service(start_tiltd, board):
    s = start_tiltd()
    s.threads_started()
    p = board.start("tiltd_probe", "set", "5", "sleep", "1500", "set", "5", "set", "5")
    p.wait_for("set 5 -> 0", 5)
    s.p.stop()
    s = start_tiltd()
    assert p.wait(20) == 0
    # the first request after the restart finds the old connection closed,
    # the next one connects anew
    assert p.stdout[-2:] == ["set 5 -> -1", "set 5 -> 0"]


class StandIn(threading.Thread):
    """A stand-in for the service on /tmp/tiltd: answers each request with
    the bytes reply(req) returns."""

    def __init__(self, reply):
        super().__init__(daemon=True)
        self.reply = reply
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(SOCKET)
        self.sock.listen(8)
        self.start()

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                while True:
                    data = conn.recv(8)
                    if len(data) < 8:
                        break
                    verify, req = struct.unpack("<ii", data)
                    conn.sendall(self.reply(req))
                    time.sleep(0.05)


def rec(req, verify=VERIFY):
    return struct.pack("<ii", verify, req)


@pytest.mark.parametrize("reply, result", [
    (lambda req: rec(req), 0),
    (lambda req: rec(req)[:7], -1),                    # a part of a record
    (lambda req: rec(req) + rec(req)[:5], 0),          # 13 bytes: the first record judged
    (lambda req: rec(99) + rec(req), 0),               # a stale reply before ours: the second judged
    (lambda req: rec(req) + rec(99), -1),
    (lambda req: rec(99), -1),                         # only a stale reply: judged against ours
    (lambda req: rec(req, verify=1234), -1),
    (lambda req: rec(0), -1),                          # the service's failure reply
], ids=["whole", "7-bytes", "13-bytes", "stale-then-ours", "ours-then-other", "stale-only",
        "wrong-verify", "failure-reply"])
def test_reply_judgement(board, reply, result):
    server = StandIn(reply)
    try:
        out = probe(board, "set", "3")
        assert out[-1] == f"set 3 -> {result}"
    finally:
        server.sock.close()
        os.unlink(SOCKET)


def test_model_names_stay_in_their_field_while_the_record_changes(start_tiltd, board):
    """A reader under AddressSanitizer while a writer flips the model field
    between a name and the 0xFF fill of a restart."""
    probe_bin = os.path.join(simboard.ROOT, "build", "host-asan", "bin", "tiltd_probe")
    if not os.path.exists(probe_bin):
        pytest.skip("needs the host-asan build")
    s = start_tiltd()
    s.threads_started()
    p = board.start(probe_bin, "names", "6")
    tiltd_record.churn("ac.model", [b"adis16209\0".ljust(20, b"\xff"), b"\xff" * 20],
                       until=lambda: p.returncode is not None)
    assert p.wait(30) == 0, [line for line in p.stderr if "ERROR" in line or "WRITE" in line]
    calls, found, too_long = map(int, p.stdout[-1].split()[3:])
    assert calls > 10000 and 0 < found < calls and too_long == 0
