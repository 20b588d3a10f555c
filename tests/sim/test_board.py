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
