"""hciver against a simulated controller on a pseudo-terminal."""
import re
import signal
import termios
import time

import pytest

from sim.hci_controller import (CLOSE, NOISE, RESET, SILENCE, Controller, command_complete,
                                version_event)
from tests.conftest import not_under_qemu

BANNER = re.compile(r"^hciver Ver 1\.0 Build Time : \d{4}-\d{1,2}-\d{1,2} \d\d:\d\d:\d\d  \r$")
USAGE = ["hciver :", "usage :", "\t\t-u|--uart number;\t", "\t\t-n|--name [device name],example:texas;",
         "\t\t-s|--speed;\t        Default:115200", "\t\t-d|--debug [0~8]; \tDefault:No",
         "example : hciver -u /dev/ttyO3 -n texas \r", "\r"]
COMMAND = bytes([0x01, 0x01, 0x10, 0x00])
FOUND = "Found a Texas Instruments' chip!"


def hciver(board, controller, *extra):
    return board.run("hciver", "-u", controller.path, "-n", "texas", *extra)


@pytest.mark.parametrize("subversion, version_line, status", [
    (0x1F0F, "chip:[7],maj_ver[6],min_ver:[15]", 0),
    (0xAC20, "chip:[11],maj_ver[8],min_ver:[32]", 1),
    (0x2C20, "chip:[11],maj_ver[0],min_ver:[32]", 255),   # bit 15 clear: major 0, no module
])
def test_module_id_from_the_lmp_subversion(board, subversion, version_line, status):
    c = Controller(board, [[version_event(subversion=subversion)]])
    p = hciver(board, c)
    assert p.status == status
    assert BANNER.match(p.stdout[0])
    module = status if status != 255 else -1
    assert p.stdout[1:] == ["Device setup complete", version_line, f"module_id:[{module}]"]
    assert p.stderr == [FOUND]
    assert [cmd for _, cmd, _ in c.received()] == [COMMAND]


def test_other_manufacturer_is_refused_without_a_version_line(board):
    c = Controller(board, [[version_event(manufacturer=0x000F)]])
    p = hciver(board, c)
    assert p.status == 255
    assert p.stdout[1:] == ["Device setup complete", "module_id:[-1]"]
    assert p.stderr == ["ERROR: module's manufacturer is not Texas Instruments"]


@pytest.mark.parametrize("script, commands, status", [
    ([[NOISE, version_event(subversion=0xAC20)]], 1, 1),
    # another command's event first: the request goes out again
    ([[command_complete(RESET, b"\x00")], [NOISE, version_event()]], 2, 0),
    ([[command_complete(RESET, b"\x00"), version_event()]], 2, 0),
])
def test_noise_and_events_of_other_commands_are_passed_over(board, script, commands, status):
    c = Controller(board, script)
    p = hciver(board, c)
    assert p.status == status
    assert p.stderr == [FOUND]
    assert [cmd for _, cmd, _ in c.received()] == [COMMAND] * commands


def test_a_short_event_keeps_the_bytes_it_did_not_fill(board):
    # An event of another command left a TI manufacturer and subversion 0x1F0F
    # in the buffer; the short reply that follows is decoded over them.
    stale = command_complete(RESET, bytes([0, 0, 0, 0, 0, 0x0D, 0x00, 0x0F, 0x1F]))
    short = command_complete(0x1001, b"\x00")
    c = Controller(board, [[stale], [short]])
    p = hciver(board, c)
    assert p.status == 0
    assert "chip:[7],maj_ver[6],min_ver:[15]" in p.stdout

    c = Controller(board, [[short]])
    p = hciver(board, c)
    assert p.status == 255
    assert p.stderr == ["ERROR: module's manufacturer is not Texas Instruments"]


@pytest.mark.parametrize("script, error", [
    ([[CLOSE]], "Broken pipe"),
    ([[version_event()[:5], CLOSE]], "Broken pipe"),
    ([[SILENCE]], "Connection timed out"),
    ([[version_event()[:6]]], "Connection timed out"),   # an event cut off mid-way
])
def test_a_closed_or_silent_line_fails_the_identification(board, script, error):
    c = Controller(board, script)
    start = time.monotonic()
    p = hciver(board, c)
    took = time.monotonic() - start
    assert p.status == 255
    assert p.stdout[1:] == ["Device setup complete", "module_id:[-1]"]
    assert p.stderr == [f"Failed to read init response (READ_LOCAL_VERSION_INFORMATION): {error}"]
    if error == "Connection timed out":
        assert 2.5 < took < 20


TIMED_OUT = "Failed to read init response (READ_LOCAL_VERSION_INFORMATION): Connection timed out"


@pytest.mark.parametrize("babble", [
    # never an event indicator (a wrong baud rate)
    (b"\x00", 0.05),
    # an event header whose 255 parameter bytes trickle in
    (bytes([0x04, 0x0E, 0xFF]) + bytes(40), 0.05),
    # events of another command, one after the other, never the version
    (command_complete(RESET, bytes(20)), 0.05),
    # the same, slowly: each byte well within any wait for one byte
    (command_complete(RESET, b"\x00"), 0.4),
])
def test_a_babbling_line_ends_the_identification_within_its_deadline(board, babble):
    c = Controller(board, [[SILENCE]], babble=babble)
    start = time.monotonic()
    p = hciver(board, c)
    took = time.monotonic() - start
    assert p.status == 255
    assert BANNER.match(p.stdout[0])
    assert p.stdout[1:] == ["Device setup complete", "module_id:[-1]"]
    assert p.stderr == [TIMED_OUT]
    assert took < 10


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL])
def test_messages_are_not_lost_when_it_is_killed_while_waiting(board, sig):
    c = Controller(board, [[SILENCE]], babble=(b"\x00", 0.05))
    p = board.start("hciver", "-u", c.path, "-n", "texas")
    c.wait_commands(1)
    p.send_signal(sig)
    assert p.wait() == -sig
    assert BANNER.match(p.stdout[0])
    assert p.stdout[1:] == ["Device setup complete"]


def test_a_controller_answering_only_other_commands_is_given_up(board):
    c = Controller(board, [[command_complete(RESET, b"\x00")]])
    p = hciver(board, c)
    assert p.status == 255
    assert p.stderr == ["No init response (READ_LOCAL_VERSION_INFORMATION) after 16 events of other commands"]
    assert len(c.received()) == 16


@pytest.mark.parametrize("speed_args, speed", [
    ([], termios.B115200),
    (["-s", "0"], termios.B115200),
    (["-s", "57600"], termios.B57600),
    (["-s", "4800"], termios.B57600),
    pytest.param(["--speed", "921600"], termios.B921600,
                 marks=not_under_qemu("qemu 7.2 passes the terminal no speed for B921600")),
    (["-s", "fast"], termios.B115200),
])
def test_the_line_is_raw_with_flow_control_at_its_speed(board, speed_args, speed):
    c = Controller(board)
    p = hciver(board, c, *speed_args)
    assert p.status == 0
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = c.received()[0][2]
    assert (ispeed, ospeed) == (speed, speed)
    assert cflag & termios.CSIZE == termios.CS8
    assert cflag & (termios.CRTSCTS | termios.CLOCAL | termios.CREAD) == termios.CRTSCTS | termios.CLOCAL | termios.CREAD
    assert not cflag & termios.PARENB
    assert not lflag & (termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN)
    assert not oflag & termios.OPOST
    assert not iflag & (termios.ICRNL | termios.IXON | termios.ISTRIP | termios.INLCR | termios.IGNCR)
    assert (cc[termios.VMIN], cc[termios.VTIME]) == (1, 0)


def test_long_options_and_an_ignored_debug_level(board):
    c = Controller(board, [[version_event(subversion=0xAC20)]])
    p = board.run("hciver", "--uart", c.path, "--name", "texas", "--debug", "8", "-d", "x")
    assert p.status == 1


@pytest.mark.parametrize("args", [[], ["-h"], ["--help", "x"], ["-n", "texas", "-x"], ["-n", "texas", "-d"],
                                  ["-n", "texas", "-?"], ["-u"]])
def test_usage_and_status_254(board, args):
    p = board.run("hciver", *args)
    assert p.status == 254
    assert BANNER.match(p.stdout[0])
    assert p.stdout[1:] == USAGE


@pytest.mark.parametrize("args, stderr", [
    (["-n", "texas"], ["Can't open serial port: No such file or directory",
                       "Can't initialize device: No such file or directory"]),
    (["-n", "texas", "-u", "/dev/null"], ["Can't get port settings: Inappropriate ioctl for device",
                                          "Can't initialize device: Inappropriate ioctl for device"]),
    (["-u", "/dev/ttyO3", "-d", "1"], ["Unknown device type or id"]),
    (["-u", "/dev/ttyO3", "-n", "TEXAS"], ["Unknown device type or id"]),
])
def test_set_up_failures_end_with_254(board, args, stderr):
    p = board.run("hciver", *args)
    assert p.status == 254
    assert BANNER.match(p.stdout[0]) and len(p.stdout) == 1
    assert p.stderr == stderr
