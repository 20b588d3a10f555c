"""tiltd's sensor drivers through the running service on the emulated board:
what each sensor publishes, and what the service does when a sensor is
missing, refuses, tears its events or loses an attribute. The MMA8451 back
end, which the service does not start with, is driven through the front end
by its unit-test binary against the emulated chip."""
import errno
import math
import os
import struct
import time

import pytest

from sim import board as simboard
from sim import tiltd_sensors as ts
from sim.tiltd_board import Attitude
from sim.tiltd_record import unwritten

from .conftest import Sensors

# the service's total tilt of the x and y inclinations
def tilt(x, y):
    sx, cy = math.sin(math.radians(x)), math.cos(math.radians(y))
    return math.degrees(math.acos(math.sqrt(abs(cy * cy - sx * sx))))


@pytest.fixture
def attitude():
    return Attitude(heading=30, pitch=2.0, roll=-3.0)


def settle(r, sub, want, tol, timeout=10):
    """Waits until a triple of the record is within tol of want."""
    return r.wait(lambda r: all(not math.isnan(v) and abs(v - w) <= tol for v, w in zip(r.triple(sub), want)),
                  timeout, f"{sub} near {want}")


def test_each_sensor_publishes_what_the_board_does(board, start_tiltd, attitude):
    s = Sensors(board, attitude=attitude)
    attitude.set(pitch_rate=0.0, roll_rate=0.0, heading_rate=0.0)
    svc = start_tiltd()
    r = svc.record
    r.wait(lambda r: r.model("gy.model") is not None, 10, "model names")
    assert (r.model("ac.model"), r.model("mg.model"), r.model("gy.model")) == ("adis16209", "lis3mdl", "l3gd20h")
    # inclination: x is the roll, y the pitch; the total tilt from both
    settle(r, "ac", (-3.0, 2.0, tilt(-3, 2)), 0.03)
    # field: counts of 1/6842 gauss, a 24-reading mean of a still board
    want = attitude.field_gauss()
    settle(r, "mg", want, 2 / 6842)
    # rates: each axis's rate, in counts of 8.75 mdps
    attitude.set(pitch_rate=5.0, roll_rate=-2.5, heading_rate=12.0)
    settle(r, "gy", (5.0, -2.5, 12.0), 0.00875)
    # the inclinometer was power-cycled at start: off, reset, power, release
    writes = sorted((t, led, w) for led, l in s.leds.items() for t, what, w in l.writes() if what == "brightness")
    assert [(led, w) for _, led, w in writes] == [
        ("accelerometer-power", "0"), ("acce_reset", "0"), ("accelerometer-power", "1"), ("acce_reset", "1")]
    gaps = [b[0] - a[0] for a, b in zip(writes, writes[1:])]
    assert gaps[1] >= 0.19 and gaps[2] >= 0.49
    # the default-coefficient file holds the record in force at open: identity
    with open("/var/adis16209_coeff_default", "rb") as f:
        assert struct.unpack("<6f", f.read()) == (1, 0, 0, 1, 0, 0)
    assert s.lis.rate.written() == ["80"]
    assert svc.count(r"^lis3mdl now run at 80 hz$") == 1


def test_gyroscope_events_fed_one_by_one(board, start_tiltd, attitude):
    s = Sensors(board, attitude=attitude)
    s.gyro.streaming(False)
    svc = start_tiltd()
    r = svc.record
    r.wait(lambda r: r.triple("gy") == (0.0, 0.0, 0.0), 10, "rates of 0 before any frame")
    s.gyro.feed([(ts.EV_REL, 0, 100), (ts.EV_REL, 1, -200), (ts.EV_REL, 3, 999), (ts.EV_SYN, 0, 0)])
    settle(r, "gy", (0.875, -1.75, 0.0), 1e-6)
    # axis events without a synchronisation are not published
    s.gyro.feed([(ts.EV_REL, 2, 400)])
    time.sleep(0.3)
    assert r.triple("gy") == pytest.approx((0.875, -1.75, 0.0))
    s.gyro.feed([(ts.EV_SYN, 0, 0)])
    settle(r, "gy", (0.875, -1.75, 3.5), 1e-6)


@pytest.mark.parametrize("fault, shown", [
    (("tear", 20), r"short read: 20, "),
    (("tear", 24 + 10), r"short read: 34, "),
    (("fail", errno.EIO), r"short read: -1, Input/output error"),
])
def test_a_torn_or_failed_event_read_freezes_the_rates(board, start_tiltd, attitude, fault, shown):
    s = Sensors(board, attitude=attitude)
    attitude.set(heading_rate=1.0)
    svc = start_tiltd()
    r = svc.record
    settle(r, "gy", (0.0, 0.0, 1.0), 0.00875)
    if fault[0] == "tear":
        s.gyro.tear_next_read(fault[1])
    else:
        s.gyro.fail_next_read(fault[1])
    reads = s.gyro.reads
    # the message has no line end: it shows with the next line of output
    attitude.set(heading_rate=-4.0)
    time.sleep(0.5)
    assert s.gyro.reads <= reads + 1, "the reader stopped reading"
    assert r.triple("gy") == pytest.approx((0.0, 0.0, 1.0), abs=0.00875)
    assert svc.running()
    # the rest of the service goes on publishing
    attitude.set(roll=1.0)
    settle(r, "ac", (1.0, 2.0, tilt(1, 2)), 0.03)
    svc.request(5)
    svc.wait_for(shown, 5)


@pytest.mark.parametrize("absent, lines", [
    ("accel", ["Try searching in default directory.",
               "device does not match, lis3mdl -> adis16209",
               "fail to open /sys/bus/iio/devices/iio:device4/name: No such file or directory.",
               "For sensor <adis16209>, you need to assigned the path of the iio directory."]),
    ("magn", ["device does not match, adis16209 -> lis3mdl",
              "fail to open /sys/bus/iio/devices/iio:device1/name: No such file or directory.",
              "fail to open /sys/bus/iio/devices/iio:device4/name: No such file or directory."]),
    ("gyro", ["Critical error, no device found", "gyro_open can't find such device <l3gd20h_gyr>"]),
])
def test_start_without_one_sensor_says_why(board, start_tiltd, attitude, absent, lines):
    s = Sensors(board, attitude=attitude, **{absent: False})
    svc = start_tiltd()
    svc.threads_started()
    out = svc.lines()
    assert [line for line in out if line in lines] == lines
    if absent == "accel":
        assert not any(led.writes() for led in s.leds.values()), "no power cycle without the chip"


def test_gyroscope_found_by_the_beginning_of_its_name(board, start_tiltd, attitude):
    tb = board.testbed
    ts.InputNode(tb, 0, name="gpio-keys")
    first = ts.L3gd20h(tb, attitude, number=1, name="l3gd20h_gyr-rev2")
    second = ts.L3gd20h(tb, attitude, number=2)
    for n in (first, second):
        board.on_close(n.close)
    attitude.set(heading_rate=3.0)
    svc = start_tiltd()
    settle(svc.record, "gy", (0.0, 0.0, 3.0), 0.00875)
    assert first.reads > 0 and second.reads == 0
    assert 0x06 not in second.ioctls, "the search stops at the first match"


def test_other_iio_devices_are_passed_over(board, start_tiltd, attitude):
    tb = board.testbed
    ts.incli_leds(tb)
    ts.OtherIio(tb, 0, "bmp280\n")
    ts.Lis3mdl(tb, attitude, number=1, name="lis3mdl-rev2\n")
    ts.Adis16209(tb, attitude, number=3, name="adis16209-extra\n")
    svc = start_tiltd()
    svc.record.wait(lambda r: not unwritten(r["ac.agl_x"]) and not unwritten(r["mg.x"]), 10, "values")
    out = svc.lines()
    assert "device does not match, bmp280 -> adis16209" in out
    assert "fail to open /sys/bus/iio/devices/iio:device2/name: No such file or directory." in out
    assert "device does not match, bmp280 -> lis3mdl" in out
    assert "magn_open open lis3mdl succeed" in out


def test_refused_rate_still_opens_the_magnetometer(board, start_tiltd, attitude):
    Sensors(board, attitude=attitude, refuse_rate=errno.EINVAL)
    svc = start_tiltd()
    svc.record.wait(lambda r: not unwritten(r["mg.x"]), 10, "field")
    out = svc.lines()
    assert "lis3mdl_setfrequency setting frequency to 80 failed: Invalid argument" in out
    assert "lis3mdl is working under frequency: 0.625 1.25 2.5 5 10 20 40 80(hz)" in out
    assert "magn_open open lis3mdl succeed" in out


def test_without_the_triple_attribute_the_axes_are_read_one_by_one(board, start_tiltd, attitude):
    s = Sensors(board, attitude=attitude, all_axis=False)
    svc = start_tiltd()
    r = svc.record
    settle(r, "mg", attitude.field_gauss(), 1 / 6842)
    # unsmoothed: the first reading after a step shows all of it
    before = r["mg.x"]
    s.lis.fixed = (6842, -6842, 0)
    r.wait(lambda r: r["mg.x"] != before, 3, "a new field")
    s.passes(2)  # a smoothed step would still be a few 24ths on its way
    assert r.triple("mg") == (1.0, -1.0, 0.0)


def test_a_torn_triple_is_not_published(board, start_tiltd, attitude):
    s = Sensors(board, attitude=attitude)
    svc = start_tiltd()
    r = svc.record
    settle(r, "mg", attitude.field_gauss(), 2 / 6842)
    before = r.triple("mg")
    m = svc.mark()
    s.lis.override("read_magn_all_axis", "1234:\n")
    svc.wait_for(r"^lis3mdl_r_all_axises read /sys/bus/iio/devices/iio:device1/read_magn_all_axis failed: ",
                 start=m)
    assert r.triple("mg") == before


def test_inclinometer_missing_from_the_start_publishes_nothing_undefined(board, start_tiltd, attitude):
    s = Sensors(board, attitude=attitude)
    s.adis.vanish("in_incli_y_raw")
    svc = start_tiltd()
    r = svc.record
    r.wait(lambda r: not unwritten(r["mg.x"]), 10, "field")
    s.passes(6)
    # no y reading ever: the inclinometer's fields keep their fill
    assert all(unwritten(v) for v in r.triple("ac"))
    s.adis.restore("in_incli_y_raw")
    settle(r, "ac", (-3.0, 2.0, tilt(-3, 2)), 0.03)


# ---- the MMA8451 back end, through the front end by its test binary ----

def mma8451_binary():
    path = os.path.join(simboard.build_dir(), "bin", "tiltd_mma8451_test")
    if not os.path.exists(path):
        pytest.skip("no MMA8451 test binary in this build")
    return path


def run_mma8451(board, test, env=None, timeout=60):
    p = board.run(mma8451_binary(), f"--gtest_filter=EmulatedMma8451.{test}", timeout=timeout,
                  env={"TILTD_EMULATED_MMA8451": "1", **(env or {})})
    return p


def mma8451_board(board, att, **kw):
    tb = board.testbed
    leds = ts.incli_leds(tb)
    ts.L3gd20h(tb, att, number=0)  # another input device comes first
    chip = ts.Mma8451(tb, att, number=2, **kw)
    board.on_close(chip.close)
    return leds, chip


# A reader that pauses between its reads, as the driver's does: what it gets
# from the emulated chip, as "frames seconds x-stdev" and the event count of
# one read after a long pause.
PAUSING_READER = """
import os, statistics, struct, sys, time
ev = struct.Struct("qqHHi")
number, poll, pause, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
with open(f"/sys/class/input/event{number}/device/poll", "w") as f:
    f.write(poll)
fd = os.open(f"/dev/input/event{number}", os.O_RDONLY)
# a read after a wait longer than the node's buffer holds (16 frames), or
# one that fills it, may have lost frames (the reader or the emulated chip
# held up by a busy machine): such reads and their waits are left out
full = 16 * int(poll) / 1000 * 0.8
frames, xs, span, last, start = 0, [], 0.0, None, time.monotonic()
while span < seconds and time.monotonic() - start < 30 * seconds:
    data = os.read(fd, 64 * ev.size)
    now = time.monotonic()
    if last is None:
        data = b""  # count from the first read on
    elif now - last < full and len(data) < 64 * ev.size:
        span += now - last
    else:
        data = b""
    last = now
    for _, _, kind, code, value in ev.iter_unpack(data):
        frames += kind == 0
        if kind == 3 and code == 0:
            xs.append(value)
    time.sleep(pause)
print(frames, span, statistics.stdev(xs))
time.sleep(0.2)
print(len(os.read(fd, 64 * ev.size)) // ev.size)
"""


@pytest.mark.parametrize("poll_ms", [2, 10])
def test_emulated_mma8451_streams_at_its_poll_interval_to_a_pausing_reader(board, poll_ms):
    # 0.3 degree of noise: 21 counts on x
    mma8451_board(board, Attitude(roll=2.0, incli_noise=0.3))
    # 2.5 ms between reads, the driver's pause at 200 Hz
    p = board.run("/usr/bin/python3", "-c", PAUSING_READER, 2, poll_ms, 0.0025, 1.0)
    assert p.status == 0, "\n".join(p.stderr[-20:])
    frames, seconds, x_stdev = (float(v) for v in p.stdout[0].split())
    # the chip's rate, not the reader's: every frame made since the last read
    assert frames == pytest.approx(seconds * 1000 / poll_ms, rel=0.2)
    assert 16 < x_stdev < 27, "each frame draws its own noise"
    # 0.2 s away: the newest 16 frames of 4 events fill the node's buffer
    assert p.stdout[1] == "64"


# 0.3 degree of noise is 21 counts a frame; the levelling judges the spread
# of the 96-frame means, which only a chip at its poll rate keeps well above
# the limit of 0.4 counts over a set of 30 readings.
@pytest.mark.parametrize("noise", [0.0, 0.3])
def test_mma8451_back_end_powers_up_reads_smooths_and_levels(board, noise):
    att = Attitude(pitch=-1.0, roll=2.0, incli_noise=noise)
    leds, chip = mma8451_board(board, att)
    # upside down about x: the y inclination has the pitch's opposite sign
    env = {"MMA_EXPECT_X": "2.0", "MMA_EXPECT_Y": "1.0"}
    if noise:
        env["MMA_EXPECT_NOISE"] = "1"
    p = run_mma8451(board, "SelectedByNameItPublishesAndLevels", env)
    assert p.status == 0, "\n".join(p.stdout[-30:])
    assert [(w) for _, what, w in leds["accelerometer-power"].writes() if what == "brightness"] == ["1"]
    assert [(w) for _, what, w in leds["acce_reset"].writes() if what == "brightness"] == ["1"]
    assert chip.reset.written() == ["1"] and chip.enable.written() == ["1"]
    assert chip.poll.written() == ["2", "25"]  # 200 Hz: half of a 5 ms period; then 20 Hz
    assert leds["acce_reset"].writes()[-1][0] + 0.49 <= chip.reset.writes[0][0]
    with open("/var/mma8451_coeff_default", "rb") as f:
        assert struct.unpack("<8f", f.read()) == (0, 1, 1, 0, 0, 1, 0, 0)
    assert "thread_collector exits." in p.stdout
    if noise:
        assert "too much noise in sensor data." in p.stdout
        assert not os.path.exists("/var/mma8451_coeff")
    else:
        with open("/var/mma8451_coeff", "rb") as f:
            assert len(f.read()) == 32


# Cancelling a thread in its read is beyond the sanitizers: ThreadSanitizer
# sees umockdev's preload lock left held by the cancelled read, and
# AddressSanitizer the poisoned stack of the frames the cancellation unwound.
@pytest.mark.skipif(simboard.sanitized(), reason="thread cancellation inside an emulated read")
def test_mma8451_close_cancels_a_reader_stuck_in_its_read(board):
    att = Attitude()
    _, chip = mma8451_board(board, att)
    chip.hold()
    p = run_mma8451(board, "CloseEndsAReaderStuckInItsRead")
    chip.release()
    assert p.status == 0, "\n".join(p.stdout[-30:])
    assert "Force exit the thread." in p.stdout
    assert p.stdout.index("Force exit the thread.") < p.stdout.index("closed")
    assert "thread_collector exits." not in p.stdout


def test_mma8451_open_with_a_path(board):
    _, chip = mma8451_board(board, Attitude())
    p = run_mma8451(board, "OpenWithAPath")
    assert p.status == 0, "\n".join(p.stdout[-30:])
    assert "invalid path: /dev/input/event9" in p.stdout
    assert "Verifying device name 'mma8451' with <> failed." in p.stdout
    # the number for the sysfs attributes comes from the path
    assert chip.reset.written() == ["1"] and chip.poll.written() == ["2"]


@pytest.mark.parametrize("kw, shown", [
    (dict(uniq="mma845"), "Critical error, no device found"),
    (dict(uniq=None), "Critical error, no device found"),
    (dict(refuse_enable=errno.EIO), None),
])
def test_mma8451_open_fails(board, kw, shown):
    mma8451_board(board, Attitude(), **kw)
    p = run_mma8451(board, "OpenFails")
    assert p.status == 0, "\n".join(p.stdout[-30:])
    if shown:
        assert shown in p.stdout
