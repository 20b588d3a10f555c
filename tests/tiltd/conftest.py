"""Fixtures of tiltd's integration tests: the service on the emulated board,
its shared record and raw socket clients."""
import json
import os
import re
import signal
import subprocess
import sys
import time
import uuid

import pytest

from sim import fswatch, namespace, tiltd_record, tiltd_sensors
from sim.tiltd_board import Attitude
from sim.tiltd_record import Client, Record

CONF = "/etc/tiltd.magnac.attitude.conf"
CONF_HEAD = ("#internal magnetic distortion compensation parameters for each axis of magnetometer\n"
             "#delete this file to trigger the tiltd process to regenerate the parameters.\n")


def conf_text(x, y):
    return CONF_HEAD + f"x={x:.2f}\ny={y:.2f}\n"


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def replace(path, text):
    """Writes a file in one step, as an editor that renames does: a pass of
    the service never sees it half written."""
    write(path + ".new", text)
    os.rename(path + ".new", path)


def wait_until(cond, timeout=10, what="condition", step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        v = cond()
        if v:
            return v
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class Service:
    """A running tiltd with its record and its output."""

    def __init__(self, board, program):
        self.board = board
        self.p = program
        self.record = Record().attach()
        # the configuration passes, seen by what they do with the file
        self.conf_watch = fswatch.Watch(os.path.dirname(CONF))
        board.on_close(self.conf_watch.close)

    def wait_for(self, pattern, timeout=10, start=0):
        return self.p.wait_for(pattern, timeout, start=start)

    def mark(self):
        """Index of the next output line, for waits on what comes after now."""
        return len(self.p.stdout)

    def lines(self, start=0):
        """Output lines from `start` on, all the service has written so far."""
        self.p.caught_up()
        return self.p.stdout[start:]

    def count(self, pattern, start=0):
        rx = re.compile(pattern)
        return sum(1 for line in self.lines(start) if rx.search(line))

    def wait_count(self, pattern, n, start=0, timeout=10):
        """Waits until `n` lines from `start` on match; returns how many do."""
        wait_until(lambda: self.count(pattern, start) >= n, timeout, f"{n} lines matching {pattern!r}")
        return self.count(pattern, start)

    def running(self):
        return self.p.returncode is None

    def client(self):
        return Client()

    def request(self, req, timeout=10):
        """One request on a connection of its own; returns the reply."""
        c = Client()
        try:
            c.request(req)
            return c.reply(timeout)
        finally:
            c.close()

    def threads_started(self, timeout=15):
        """Waits until the listener accepts clients (the threads run)."""
        m = self.mark()
        c = Client(timeout=timeout)
        c.close()
        self.wait_for("client is no longer with us", 5, start=m)

    def conf_passes(self, n=2):
        """Waits for n more configuration passes (each reads the file, and
        may put a new one in place): n + 1 uses of it from now."""
        name = os.path.basename(CONF)
        self.conf_watch.wait_uses(name, self.conf_watch.uses(name) + n + 1)

    def first_conf_pass(self):
        """Waits until the main thread has read (or made) the configuration
        (2.3 s after the threads start on an idle machine): two uses of the
        file, so that the pass of the first has ended."""
        self.threads_started()
        self.conf_watch.wait_uses(os.path.basename(CONF), 2)


def children(pid, name):
    """Process ids of the live (not yet ended) children of pid called name."""
    found = []
    for child in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{child}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if int(ppid) == pid and comm == name and state != "Z":
            found.append(int(child))
    return found


TSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp")


def sanitizer_env(board):
    """ThreadSanitizer options for tiltd on this board (see tsan.supp)."""
    # no sleep at exit: a failing parameter-test child ends in the
    # compensation, and its ending is its answer
    board.extra_env["TSAN_OPTIONS"] = (f"second_deadlock_stack=1:atexit_sleep_ms=0:"
                                       f"suppressions={TSAN_SUPPRESSIONS}")


def reap_leftovers(board):
    """umockdev's preload is not safe across fork in a threaded program: a
    parameter-test child forked while another thread held one of the
    preload's locks waits for it forever (the board's fork gate,
    sim/preload/forkgate.c, keeps forks out of its path mapping only). When
    the board closes, such leftovers of its tiltd (found by a mark in their
    environment) are killed."""
    mark = f"TILTD_TEST_BOARD={uuid.uuid4().hex}".encode()
    board.extra_env["TILTD_TEST_BOARD"] = mark.split(b"=")[1].decode()

    def kill():
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                exe = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
                if exe not in ("tiltd", "tiltd (deleted)"):
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        os.kill(int(pid), signal.SIGKILL)
            except OSError:
                continue
    board.on_close(kill)


@pytest.fixture(autouse=True)
def _tiltd_board_setup(request):
    if "board" in request.fixturenames:
        b = request.getfixturevalue("board")
        sanitizer_env(b)
        reap_leftovers(b)


class Sensors:
    """The board's sensors around one attitude: inclinometer at iio:device0,
    magnetometer at iio:device1, gyroscope at event0."""

    def __init__(self, board, accel=True, magn=True, gyro=True, attitude=None, **magn_kw):
        tb = board.testbed
        self.attitude = attitude or Attitude()
        self.leds = tiltd_sensors.incli_leds(tb)
        self.adis = tiltd_sensors.Adis16209(tb, self.attitude, 0) if accel else None
        self.lis = tiltd_sensors.Lis3mdl(tb, self.attitude, 1, **magn_kw) if magn else None
        self.gyro = tiltd_sensors.L3gd20h(tb, self.attitude, 0) if gyro else None
        if self.gyro:
            board.on_close(self.gyro.close)

    def magn_reads(self):
        """Update passes so far, counted by the magnetometer reads (one attribute a pass)."""
        return sum(self.lis.attrs[name].reads for name in ("read_magn_all_axis", "in_magn_x_raw"))

    def reads(self):
        """Reads so far of each attribute of the inclinometer and magnetometer."""
        devices = [d for d in (self.adis, self.lis) if d is not None]
        return {(d.number, name): a.reads for d in devices for name, a in d.attrs.items()}

    def passes(self, n, timeout=30):
        """Waits for `n` more update passes of the service (one attribute
        read more n times; at n >= 2 a whole pass has run since the call),
        in place of a pause that a stalled machine may cut short."""
        start = self.reads()
        wait_until(lambda: max((v - start.get(k, 0) for k, v in self.reads().items()), default=0) >= n,
                   timeout, f"{n} update passes", step=0.02)

    def settle(self, passes=25, floor=1.5, timeout=30):
        """Waits until the service's moving averages have taken the attitude
        as it is now: `floor` s and `passes` update passes, counted by the
        service's reads, so a stalled machine does not cut the wait short."""
        start, deadline = self.magn_reads(), time.monotonic() + timeout
        time.sleep(floor)
        while self.magn_reads() - start < passes:
            if time.monotonic() > deadline:
                raise AssertionError(f"{self.magn_reads() - start} magnetometer reads in {timeout} s")
            time.sleep(0.05)


@pytest.fixture
def sensors(board):
    """sensors(accel=, magn=, gyro=, attitude=) -> Sensors on the board."""
    return lambda **kw: Sensors(board, **kw)


def steady(sensors, record, name, tol, timeout=30, passes=6):
    """Waits until field `name` holds still within tol over `passes` update
    passes of the service (not a time a stalled machine may run out with no
    pass in it); returns its value."""
    deadline = time.monotonic() + timeout
    last = record[name]
    while True:
        sensors.passes(passes, timeout)
        v = record[name]
        if abs(v - last) <= tol:
            return v
        last = v
        if time.monotonic() > deadline:
            raise AssertionError(f"{name} does not settle: {v}")


@pytest.fixture
def start_tiltd(board):
    """start_tiltd(*args) -> Service, on a board set up by the test."""
    def start(*args, env=None):
        p = board.start("tiltd", *args, env=env)
        p.wait_for("y-tilt", 10)
        return Service(board, p)
    return start


__all__ = ["tiltd_record"]


class _Scenario:
    """A long scenario run on a board of its own, in its own namespace, while
    the rest of the suite goes on: tests/tiltd/<module>.py's main()."""

    def __init__(self, module):
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        env = {k: v for k, v in os.environ.items() if k not in (namespace.MARK, "PYTEST_CURRENT_TEST")}
        self.proc = subprocess.Popen(namespace.enter_command([sys.executable, "-m", f"tests.tiltd.{module}"]),
                                     cwd=root, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self._res = None

    def result(self, timeout=900):
        if self._res is None:
            out, _ = self.proc.communicate(timeout=timeout)
            lines = out.decode(errors="replace").splitlines()
            found = [line for line in lines if line.startswith("SCENARIO-RESULT ")]
            if not found:
                self._res = {"error": "the scenario gave no result:\n" + "\n".join(lines[-40:]),
                             "sanitizer_reports": []}
            else:
                self._res = json.loads(found[-1][len("SCENARIO-RESULT "):])
        return self._res


def pytest_collection_modifyitems(config, items):
    # the magnetometer calibration scenario takes minutes: start it at once
    if any(getattr(item, "module", None) and item.module.__name__.endswith("test_magn_calibration")
           for item in items):
        config.tiltd_magn_scenario = _Scenario("magn_scenario")


def pytest_unconfigure(config):
    scenario = getattr(config, "tiltd_magn_scenario", None)
    if scenario is not None and scenario.proc.poll() is None:
        scenario.proc.kill()
        scenario.proc.wait()
