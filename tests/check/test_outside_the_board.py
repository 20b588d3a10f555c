"""make check's look from outside the board: what counts as left behind.

The look runs here on a fresh board, whose /tmp, /var, /mnt, /etc and
System V objects stand in for the development machine's."""
import importlib.machinery
import importlib.util
import os
import socket
import subprocess
import uuid

import pytest

from sim import receiver, tiltd_record
from sim.namespace import ROOT, RUN_MARK

_loader = importlib.machinery.SourceFileLoader("check", os.path.join(ROOT, "scripts", "check"))
check = importlib.util.module_from_spec(importlib.util.spec_from_loader("check", _loader))
_loader.exec_module(check)


@pytest.fixture
def look(board):
    """look() -> what the check reports as left behind since the fixture began."""
    run = uuid.uuid4().hex
    before = check.snapshot(run)
    look = lambda: check.outside_the_board(before, run, settle=0)  # noqa: E731
    look.run = run
    return look


def write(path, data="x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(data)


def test_other_work_on_the_machine_is_not_counted(board, look):
    # an editor, a compiler, another tool and its System V objects, meanwhile
    for path in ("/tmp/.notes.txt.swp", "/tmp/sndio/cookie", "/tmp/umockdev-notes", "/tmp/tmpk3j2l1q9/out", "/tmp/cc1Ab2Cd.s", "/tmp/tiltd-notes.txt",
                 "/var/tmp/other-tool/cache", "/var/run/other.pid", "/etc/other-tool.conf",
                 "/mnt/usb/data", "/var/lib/other/state"):
        write(path)
    os.symlink("/tmp/.notes.txt.swp", "/tmp/.notes.lnk")
    receiver.Queue(0x1234)
    other = board.start("/bin/sleep", "30")   # a process of no run of make check
    assert look() == []
    other.kill()


@pytest.mark.parametrize("leak, reported", [
    (lambda: socket.socket(socket.AF_UNIX).bind("/tmp/tiltd"), ["/tmp/tiltd"]),
    (lambda: write("/var/tiltd/magn.rawlog"), ["/var/tiltd", "/var/tiltd/magn.rawlog"]),
    (lambda: write("/var/lis3mdl_elfit"), ["/var/lis3mdl_elfit"]),
    (lambda: write("/var/adis16209_coeff"), ["/var/adis16209_coeff"]),
    (lambda: write("/var/mma8451_coeff_default"), ["/var/mma8451_coeff_default"]),
    (lambda: write("/etc/tiltd.magnac.attitude.conf"), ["/etc/tiltd.magnac.attitude.conf"]),
    (lambda: write("/mnt/platform/audio/1.mp3"),
     ["/mnt/platform", "/mnt/platform/audio", "/mnt/platform/audio/1.mp3"]),
    (lambda: os.mkdir("/tmp/umockdev.Q1W2E3"), ["/tmp/umockdev.Q1W2E3"]),
    (lambda: write("/tmp/snd4k_x9q2a/asound.conf"), ["/tmp/snd4k_x9q2a", "/tmp/snd4k_x9q2a/asound.conf"]),
    (lambda: write("/var/run/dbus/board-system.conf"), ["/var/run/dbus/board-system.conf"]),
    (lambda: tiltd_record.make_segment(132), ["System V shm 0x2F4D2"]),
    (lambda: receiver.Queue(receiver.GNSS), ["System V msg 0xB0B"]),
    (lambda: receiver.Queue(receiver.MTOS), ["System V msg 0xA0A "]),
    (lambda: (os.makedirs("/mnt/x"), subprocess.run(["mount", "-t", "tmpfs", "board-x", "/mnt/x"], check=True)),
     ["mount /mnt/x"]),
])
def test_each_trace_of_the_board_is_reported(board, look, leak, reported):
    leak()
    left = look()
    for text in reported:
        assert any(line.startswith(text) for line in left), (text, left)
    assert len(left) == len(reported), left


def test_board_files_changed_or_removed_and_live_processes_of_the_run(board):
    write("/var/lis3mdl_elfit")
    write("/var/lis3mdl_coeff")
    run = uuid.uuid4().hex
    before = check.snapshot(run)
    st = os.stat("/var/lis3mdl_elfit")
    os.utime("/var/lis3mdl_elfit", ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
    os.remove("/var/lis3mdl_coeff")
    leftover = board.start("/bin/sleep", "30", env={RUN_MARK: run})
    left = check.outside_the_board(before, run, settle=0.5)
    assert left == ["/var/lis3mdl_elfit (changed)", "/var/lis3mdl_coeff (removed)",
                    f"process {leftover.pid} (sleep)"]
    # one that ends within the settling time is not left behind
    ending = board.start("/bin/sleep", "1", env={RUN_MARK: run})
    leftover.kill()
    assert check.outside_the_board(before, run, settle=10)[2:] == []
    assert ending.returncode == 0
