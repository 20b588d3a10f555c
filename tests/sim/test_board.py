"""The emulated board itself: namespace, runner and testbed wiring."""
import errno
import os
import signal

from sim import attrfs
from sim.leds import Led


def test_every_board_starts_empty(board):
    assert not os.path.exists("/var/board-left")
    with open("/var/board-left", "w") as f:
        f.write("x")
    with open("/etc/board-left", "w") as f:
        f.write("x")
    board.close()
    from sim import board as simboard
    fresh = simboard.Board()
    try:
        assert not os.path.exists("/var/board-left")
        assert not os.path.exists("/etc/board-left")
        assert os.path.exists("/etc/passwd")
    finally:
        fresh.close()


def test_runner_captures_lines_status_and_stops(board):
    p = board.start("/bin/sh", "-c", "echo one; echo two >&2; trap 'echo bye; exit 3' TERM; "
                    "while :; do sleep 0.05; done")
    p.wait_for("^one$")
    p.wait_for("^two$", stream="err")
    assert p.stop(signal.SIGTERM) == 3
    assert p.stdout == ["one", "bye"]


def test_program_sees_testbed_led_and_each_write_in_order(board):
    led = Led(board.testbed, "gps_signal_led")
    p = board.run("/bin/sh", "-c",
                  "cat /sys/class/leds/gps_signal_led/brightness; "
                  "echo none > /sys/class/leds/gps_signal_led/trigger; "
                  "echo 1 > /sys/class/leds/gps_signal_led/brightness; "
                  "echo 0 > /sys/class/leds/gps_signal_led/brightness; "
                  "cat /sys/class/leds/gps_signal_led/brightness")
    assert p.status == 0, p.stderr
    assert p.stdout == ["0", "0"]
    assert [(what, text) for _, what, text in led.writes()] == [
        ("trigger", "none"), ("brightness", "1"), ("brightness", "0")]


def test_served_attribute_refuses_writes_and_computes_reads(board):
    tb = board.testbed
    dev = tb.add_device("iio", "iio:device0", None, ["name", "demo\n"], [])
    n = {"reads": 0}

    def read():
        n["reads"] += 1
        return f"{n['reads']}\n"

    tb.serve(dev, "in_demo_raw", attrfs.Attr(on_read=read))
    tb.serve(dev, "sampling_frequency", attrfs.Attr("80\n", refuse=errno.EINVAL))
    p = board.run("/bin/sh", "-c",
                  "cat /sys/bus/iio/devices/iio:device0/in_demo_raw; "
                  "cat /sys/bus/iio/devices/iio:device0/in_demo_raw; "
                  "cat /sys/bus/iio/devices/iio:device0/name; "
                  "/bin/echo 40 > /sys/bus/iio/devices/iio:device0/sampling_frequency || echo refused")
    assert p.stdout == ["1", "2", "demo", "refused"]
    assert "Invalid argument" in p.stderr[-1]


FORK_WHILE_OPENING = r"""
import os, sys, threading, time
path = sys.argv[1]
stop = False
def opener():
    while not stop:
        with open(path) as f:
            f.read()
threading.Thread(target=opener, daemon=True).start()
stuck = 0
for _ in range(60):
    pid = os.fork()
    if pid == 0:
        with open(path) as f:
            f.read()
        os._exit(0)
    deadline = time.monotonic() + 3
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            stuck += 1
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            break
        time.sleep(0.001)
stop = True
print("stuck", stuck)
"""


def test_a_child_forked_while_another_thread_opens_board_paths_can_open_them(board):
    # umockdev's preload maps every path under one lock and has no fork
    # handlers; the board's fork gate keeps forks out of that mapping
    Led(board.testbed, "gps_signal_led")
    p = board.run("/usr/bin/python3", "-c", FORK_WHILE_OPENING, "/sys/class/leds/gps_signal_led/brightness",
                  timeout=120)
    assert p.status == 0, p.stderr
    assert p.stdout == ["stuck 0"]   # 17 of 60 without the gate
