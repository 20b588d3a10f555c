"""tiltd's sensors on the umockdev testbed, as the service's drivers meet them.

What the models need of the board's attitude (sim/tiltd_board.py `Attitude`,
or any object with these methods, each called at every emulated read):

  incli_deg()    (x, y) inclination in degrees as the inclinometer reports it
  accel_g()      (x, y, z) gravity in g in the accelerometer's frame, +1 g on
                 z when level
  field_gauss()  (x, y, z) magnetic field in gauss in the magnetometer's frame
  rate_dps()     (x, y, z) angular rates in degrees per second

Devices:

  Adis16209   IIO device "/sys/bus/iio/devices/iio:deviceN": "name",
              "in_incli_x_raw" and "in_incli_y_raw" (0.025 degree a count,
              the y count of the opposite sign).
  Lis3mdl     IIO device: "name", "sampling_frequency" (writes recorded, or
              refused with an errno), "sampling_frequency_available",
              "read_magn_all_axis" ("x:y:z" counts, 6842 a gauss) and
              "in_magn_{x,y,z}_raw".
  OtherIio    an IIO device of another name, for the drivers' search.
  L3gd20h     input node "/dev/input/eventN" named "l3gd20h_gyr" (EVIOCGNAME),
              streaming one frame of rates (8.75 mdps a count) per `period`.
  Mma8451     input node with the unique id "mma8451" (EVIOCGUNIQ) and the
              input-class attributes "reset", "enable" and "poll" of its
              device; it streams acceleration (4096 counts a g), one frame
              every "poll" milliseconds as last written (a polled input
              device). The chip is mounted upside down about its x axis:
              level reads (0, 0, -g).
  incli_leds  the LED lines `accelerometer-power` and `acce_reset`
              (sim/leds.py, every write kept in order).

IIO attributes are served through the board's AttrFS: `vanish(name)` takes
one away while a program runs (its next open fails with ENOENT) and
`restore(name)` brings it back; `override(name, text)` fixes what a read
returns ("" for a read that yields no bytes), `override(name, None)` returns
to the model.

Input nodes answer reads from a queue: `feed(events)` or `frame(x, y, z)` add
events ((type, code, value) triples); while streaming (the default for the
two sensors) the device makes a frame from the attitude every `interval()`
(its `period` unless the model says otherwise), read or not, as a kernel
driver does: a read gets every frame made since the read before it (at most
the 64 events of an evdev client's buffer, the newest kept) and waits for the
next frame when none is due, so a reader that sleeps between its reads still
sees the device's rate. `tear_next_read(n)` makes the next read return n
bytes of a frame (not a whole number of events), `fail_next_read(errno)`
makes it fail. umockdev holds a program's signals while one of its emulated
reads is pending, so a node never keeps a read pending for longer than one
frame (without streaming: one `period`, then it completes the read with no
events); `hold()` keeps reads pending (a reader stuck in its read), and
`release()` ends that and completes every pending read before a program is
stopped. Events use the 64-bit host's struct input_event (24 bytes):
integration tests run host builds only.
"""
import errno
import os
import struct
import threading
import time

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import UMockdev  # noqa: E402

from . import attrfs  # noqa: E402
from .leds import add_leds  # noqa: E402

EV_SYN, EV_REL, EV_ABS = 0, 2, 3
EVENT = struct.Struct("qqHHi")  # struct input_event on x86_64

IIO_ROOT = "/sys/bus/iio/devices"

ADIS16209_DEG_PER_COUNT = 0.025
LIS3MDL_COUNTS_PER_GAUSS = 6842
L3GD20H_DPS_PER_COUNT = 8.75 / 1000
MMA8451_COUNTS_PER_G = 4096


def _ioc_nr(req):
    return req & 0xFF, (req >> 8) & 0xFF, (req >> 16) & 0x3FFF


# --- IIO devices ------------------------------------------------------------

class IioDevice:
    """An IIO device iio:deviceN; attributes computed at every read."""

    def __init__(self, testbed, number, name):
        self.testbed = testbed
        self.number = number
        self.dir = f"{IIO_ROOT}/iio:device{number}"
        attrs = [] if name is None else ["name", name]
        self.syspath = testbed.add_device("iio", f"iio:device{number}", None, attrs, [])
        self.attrs = {}
        self._served = {}
        self._overrides = {}

    def _serve(self, name, compute=None, **kw):
        a = attrfs.Attr(on_read=(lambda: self._read(name, compute)) if compute else None, **kw)
        self.attrs[name] = a
        self.testbed.serve(self.syspath, name, a)
        self._served[name] = a
        return a

    def _rel(self, name):
        return self.syspath.lstrip("/") + "/" + name

    def _read(self, name, compute):
        text = self._overrides.get(name)
        return compute() if text is None else text

    def override(self, name, text):
        """Fixes what reads of `name` return (None: the model again)."""
        if text is None:
            self._overrides.pop(name, None)
        else:
            self._overrides[name] = text

    def vanish(self, name):
        """Takes an attribute away: opening it fails with ENOENT."""
        self.testbed.fs.attrs.pop(self._rel(name), None)

    def restore(self, name):
        self.testbed.fs.attrs[self._rel(name)] = self._served[name]


class OtherIio(IioDevice):
    """Another sensor, met by the drivers' search."""

    def __init__(self, testbed, number, name="bmp280\n"):
        super().__init__(testbed, number, name)


class Adis16209(IioDevice):
    def __init__(self, testbed, attitude, number=0, name="adis16209\n"):
        super().__init__(testbed, number, name)
        self.attitude = attitude
        self._serve("in_incli_x_raw", lambda: f"{self.counts()[0]}\n")
        self._serve("in_incli_y_raw", lambda: f"{self.counts()[1]}\n")

    def counts(self):
        x, y = self.attitude.incli_deg()
        # the driver reverses the y count
        return round(x / ADIS16209_DEG_PER_COUNT), round(-y / ADIS16209_DEG_PER_COUNT)


class Lis3mdl(IioDevice):
    RATES = "0.625 1.25 2.5 5 10 20 40 80\n"

    def __init__(self, testbed, attitude, number=1, name="lis3mdl\n", all_axis=True,
                 refuse_rate=None, available=RATES):
        super().__init__(testbed, number, name)
        self.attitude = attitude
        self.fixed = None
        self.rate = self._serve("sampling_frequency", value="40\n", refuse=refuse_rate)
        if available is not None:
            self._serve("sampling_frequency_available", value=available)
        self._serve("read_magn_all_axis", lambda: "%d:%d:%d\n" % self.counts())
        if not all_axis:
            self.vanish("read_magn_all_axis")
        for i, axis in enumerate("xyz"):
            self._serve(f"in_magn_{axis}_raw", lambda i=i: f"{self.counts()[i]}\n")

    def counts(self):
        if self.fixed is not None:
            return tuple(self.fixed)
        return tuple(round(g * LIS3MDL_COUNTS_PER_GAUSS) for g in self.attitude.field_gauss())


def incli_leds(testbed):
    """The inclinometer's power and reset lines."""
    return add_leds(testbed, "accelerometer-power", "acce_reset")


# --- input event nodes ------------------------------------------------------

class _Handler(UMockdev.IoctlBase):
    def __init__(self, node):
        super().__init__()
        self.node = node

    def do_handle_ioctl(self, client):
        return self.node._ioctl(client)

    def do_handle_read(self, client):
        return self.node._read(client)


class InputNode:
    """An input device with its event node /dev/input/eventN."""

    def __init__(self, testbed, number, name=None, uniq=None, parent_attrs=(), period=0.05, source=None):
        self.testbed = testbed
        self.number = number
        self.name = name
        self.uniq = uniq
        self.devnode = f"/dev/input/event{number}"
        self.period = period
        self.source = source          # callable -> event triples of one frame, or None
        self._lock = threading.Condition()
        self._queue = []              # packed bytes of whole events
        self._faults = []             # ("tear", n) or ("fail", errno), for the next reads
        self._pending = []            # (client, since)
        self._held = False
        self._last_frame = None       # when the last streamed frame was made
        self.reads = 0
        self.ioctls = []
        attrs = ["name", (name or "") + "\n"]
        if uniq is not None:
            attrs += ["uniq", uniq + "\n"]
        self.syspath = testbed.add_device("input", f"input{number}", None, attrs + list(parent_attrs), [])
        testbed.tb.add_from_string(
            f"P: {self.syspath[len('/sys'):]}/event{number}\nN: input/event{number}\n"
            f"E: DEVNAME={self.devnode}\nE: SUBSYSTEM=input\nE: MAJOR=13\nE: MINOR={64 + number}\n\n")
        # /sys/class/input/eventN/device leads to the input device
        os.symlink("..", testbed.path(f"{self.syspath}/event{number}/device"))
        self.handler = _Handler(self)
        testbed.attach_ioctl(self.devnode, self.handler)
        self._stop = False
        self._ticker = threading.Thread(target=self._tick, daemon=True)
        self._ticker.start()

    # what a test does
    def feed(self, events):
        """Queues (type, code, value) events; a pending read gets them."""
        data = b"".join(EVENT.pack(0, 0, t, c, v) for t, c, v in events)
        with self._lock:
            self._queue.append(data)
            self._serve_pending()

    def frame(self, x, y, z, kind=EV_ABS):
        self.feed([(kind, 0, int(x)), (kind, 1, int(y)), (kind, 2, int(z)), (EV_SYN, 0, 0)])

    def tear_next_read(self, nbytes):
        with self._lock:
            self._faults.append(("tear", nbytes))
            self._serve_pending()

    def fail_next_read(self, err=errno.EIO):
        with self._lock:
            self._faults.append(("fail", err))
            self._serve_pending()

    def streaming(self, on):
        """Frames from the attitude at the device's rate (on) or only what is fed."""
        with self._lock:
            self._streaming = on
            self._last_frame = None

    def interval(self):
        """Seconds between two streamed frames."""
        return self.period

    def hold(self):
        """Keeps reads pending until release()."""
        with self._lock:
            self._held = True

    def release(self):
        """Completes every pending read (with no events when nothing is queued)."""
        with self._lock:
            self._held = False
            self._serve_pending(flush=True)

    def wait_reads(self, n, timeout=10):
        """Waits until the node has been read n times."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while self.reads < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{self.devnode}: {self.reads} reads, not {n}")
                self._lock.wait(left)

    def wait_pending(self, timeout=10):
        """Waits until a reader waits in a read of this node."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while not self._pending:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no read pending on {self.devnode}")
                self._lock.wait(left)

    def close(self):
        self._stop = True
        self.release()

    # the device side
    def _ioctl(self, client):
        nr, kind, size = _ioc_nr(client.get_request())
        self.ioctls.append(nr)
        text = {0x06: self.name, 0x08: self.uniq}.get(nr) if kind == ord("E") else None
        if text is None:
            client.complete(-1, errno.ENOENT if kind == ord("E") and nr in (0x06, 0x08) else errno.ENOTTY)
            return True
        data = (text.encode() + b"\0")[:size]
        client.get_arg().resolve(0, size).update(0, data)
        client.complete(len(data), 0)
        return True

    def _read(self, client):
        with self._lock:
            self.reads += 1
            now = time.monotonic()
            self._pending.append((client, now))
            self._serve_pending(due=self._due_at() <= now)
            self._lock.notify_all()
        return True

    _streaming = True
    BUFFER_EVENTS = 64  # an evdev client's buffer for a device of a few axes

    def _streams(self):
        return self._streaming and self.source is not None

    def _due_at(self):
        """When the first pending read is to be answered (caller holds the lock)."""
        if not self._pending:
            return float("inf")
        if not self._streams():
            return self._pending[0][1] + self.period
        if self._last_frame is None:
            # the device runs from the first read on
            self._last_frame = self._pending[0][1]
        return self._last_frame + self.interval()

    def _due_frames(self):
        """Events of the frames made since the last read, oldest first (caller holds the lock)."""
        interval = self.interval()
        n = max(1, int((time.monotonic() - self._last_frame) / interval))
        self._last_frame += n * interval
        frames = []
        for _ in range(min(n, self.BUFFER_EVENTS)):
            frame = b"".join(EVENT.pack(0, 0, t, c, v) for t, c, v in self.source())
            frames.append(frame)
            # older frames are overwritten in a full buffer
            while sum(map(len, frames)) > self.BUFFER_EVENTS * EVENT.size:
                frames.pop(0)
        return b"".join(frames)

    def _serve_pending(self, flush=False, due=False):
        """Completes what pending reads can be answered (caller holds the lock)."""
        while self._pending:
            client, since = self._pending[0]
            if self._faults:
                what, v = self._faults.pop(0)
                if what == "fail":
                    self._complete(client, -1, v)
                else:
                    frame = b"".join(self._queue) or EVENT.pack(0, 0, EV_ABS, 0, 1) * 2
                    self._queue.clear()
                    self._complete(client, len(frame[:v]), 0, frame[:v])
            elif self._queue:
                data = b"".join(self._queue)
                take = data[:64 * EVENT.size]
                rest = data[len(take):]
                self._queue[:] = [rest] if rest else []
                self._complete(client, len(take), 0, take)
            elif self._held and not flush:
                return
            elif due or flush:
                data = self._due_frames() if due and self._streams() else b""
                self._complete(client, len(data), 0, data)
                due = False  # what was due went to the first reader
            else:
                return
            self._pending.pop(0)

    def _complete(self, client, res, err, data=b""):
        try:
            if data:
                # a read's argument is its buffer itself
                client.get_arg().update(0, data)
            client.complete(res, err)
        except Exception:  # the reader has gone
            pass

    def _tick(self):
        # ends with close() or with the testbed; a new read wakes it
        with self._lock:
            while not self._stop and self.testbed.tb is not None:
                left = self._due_at() - time.monotonic()
                if left <= 0 and not self._held:
                    self._serve_pending(due=True)
                else:
                    self._lock.wait(min(left, self.period / 2) if left > 0 else self.period / 2)


class L3gd20h(InputNode):
    def __init__(self, testbed, attitude, number=0, name="l3gd20h_gyr", period=0.02):
        super().__init__(testbed, number, name=name, period=period, source=self._frame)
        self.attitude = attitude

    @staticmethod
    def counts(dps):
        return [round(r / L3GD20H_DPS_PER_COUNT) for r in dps]

    def _frame(self):
        x, y, z = self.counts(self.attitude.rate_dps())
        return [(EV_REL, 0, x), (EV_REL, 1, y), (EV_REL, 2, z), (EV_SYN, 0, 0)]


class Mma8451(InputNode):
    def __init__(self, testbed, attitude, number=1, uniq="mma8451", refuse_enable=None, period=0.005):
        super().__init__(testbed, number, name="mma8451", uniq=uniq, period=period, source=self._frame)
        self.attitude = attitude
        self.reset = testbed.serve(self.syspath, "reset", attrfs.Attr("0\n"))
        self.enable = testbed.serve(self.syspath, "enable", attrfs.Attr("0\n", refuse=refuse_enable))
        self.poll = testbed.serve(self.syspath, "poll", attrfs.Attr("10\n"))

    def interval(self):
        # the kernel driver polls the chip every "poll" milliseconds
        poll = getattr(self, "poll", None)  # the ticker may ask before it is served
        try:
            ms = int(poll.value) if poll is not None else 0
        except ValueError:
            ms = 0
        return ms / 1000 if ms > 0 else self.period

    @staticmethod
    def counts(g):
        x, y, z = g
        # upside down about x
        return [round(x * MMA8451_COUNTS_PER_G), round(-y * MMA8451_COUNTS_PER_G), round(-z * MMA8451_COUNTS_PER_G)]

    def _frame(self):
        x, y, z = self.counts(self.attitude.accel_g())
        return [(EV_ABS, 0, x), (EV_ABS, 1, y), (EV_ABS, 2, z), (EV_SYN, 0, 0)]
