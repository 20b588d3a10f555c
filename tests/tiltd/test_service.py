"""Start-up of tiltd: banner, command line, the shared record's fill and the
start without sensors."""
import time

import pytest

from sim import tiltd_record
from sim.tiltd_record import unwritten


@pytest.mark.parametrize("args, x, y", [
    ((), "3.50", "-1.70"),
    (("1",), "3.50", "-1.70"),
    (("1", "2", "3"), "3.50", "-1.70"),
    (("2", "x"), "2.00", "0.00"),
    (("-0.5", "1.257abc"), "-0.50", "1.26"),
    # not two finite numbers: ignored like a wrong count
    (("nan", "1"), "3.50", "-1.70"),
    (("1", "-inf"), "3.50", "-1.70"),
    (("1e40", "1"), "3.50", "-1.70"),
])
def test_banner_shows_the_offsets_in_force(start_tiltd, args, x, y):
    s = start_tiltd(*args)
    assert s.lines()[:4] == ["tiltd running with fix:", "rotate: 0.00 degree",
                             f"x-tilt: {x} degree", f"y-tilt: {y} degree"]


def test_without_sensors_the_record_keeps_its_fill(start_tiltd):
    s = start_tiltd()
    s.threads_started()
    time.sleep(0.5)  # several update passes
    raw = s.record.raw()
    empty_model = b"\0" + b"\xff" * 19
    assert raw[0:20] == empty_model      # ac.model
    assert raw[32:52] == empty_model     # mg.model
    assert raw[64:84] == b"\xff" * 20    # mg_comp.model: never written
    assert raw[96:116] == empty_model    # gy.model
    for name, (off, kind) in tiltd_record.Record.FIELDS.items():
        if kind == "f":
            assert unwritten(s.record[name]), name
    assert s.running()
    # each sensor reports its own absence; the service runs on with none
    out = s.lines()
    assert "For sensor <adis16209>, you need to assigned the path of the iio directory." in out
    assert "gyro_open can't find such device <l3gd20h_gyr>" in out
    assert "magn_open open lis3mdl failed" in out


def test_a_restart_refills_the_record(start_tiltd, board):
    s = start_tiltd()
    s.threads_started()
    s.p.stop()
    tiltd_record.scribble(0)
    s2 = start_tiltd()
    s2.threads_started()
    # the segment outlived the first run and is filled anew
    assert s2.record.id == s.record.id
    assert s2.record.raw()[1:32] == b"\xff" * 31


def test_too_small_segment_ends_with_255(board):
    tiltd_record.make_segment(100)
    p = board.run("tiltd", timeout=10)
    assert p.status == 255
    assert "Create shared memory failed: Invalid argument" in p.stdout
    # it ended before opening any sensor
    assert not any("iio:device" in line for line in p.stdout)


def test_log_signals_end_the_service_without_a_magnetometer(start_tiltd):
    s = start_tiltd()
    s.threads_started()
    s.p.send_signal(40)
    assert s.p.wait(5) == -40
    s = start_tiltd()
    s.threads_started()
    s.p.send_signal(41)
    assert s.p.wait(5) == -41


def test_child_reaper_reports_collected_children(start_tiltd):
    # the shell commands of the start-up end while no other child exists
    s = start_tiltd()
    s.threads_started()
    s.wait_for(r"^extra 'tiltd' process collected\.$", 5)
