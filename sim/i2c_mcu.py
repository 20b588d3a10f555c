"""The product-information microcontroller on /dev/i2c-2, address 0x45.

It answers the I2C_RDWR transfers of the i2c-dev node through umockdev's
ioctl handler: a 256-byte information memory behind the "QVM" frame
protocol (read requests get read replies, writes and commands an ack or a
nak), faults to inject per transfer, and a record of every transfer with
its time (time.monotonic, the programs' CLOCK_MONOTONIC).
"""
import collections
import contextlib
import errno
import fcntl
import os
import struct
import threading
import time

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import UMockdev  # noqa: E402

DEVNODE = "/dev/i2c-2"
ADDRESS = 0x45
TAG = b"QVM"
READ, WRITE, ACK, NAK = 0x92, 0x93, 0x94, 0x95
COMMANDS = (0x9A, 0x9B, 0x9C, 0x9D)

I2C_RETRIES = 0x0701
I2C_TIMEOUT = 0x0702
I2C_RDWR = 0x0707
I2C_M_RD = 0x0001

# Faults, each used up by one transfer (on="receive" unless given):
PASS = "pass"             # none: lets a later fault hit a later transfer
NO_ANSWER = "no_answer"   # the address is not acknowledged: the transfer fails
FAILED = "failed"         # the transfer fails part way (time-out)
WRONG_TAG = "wrong_tag"   # the reply's tag is spoiled
WRONG_COUNT = "wrong_count"  # the reply's count is one more (check kept right)
WRONG_CHECK = "wrong_check"  # the reply's check byte is spoiled
NAKED = "nak"             # a nak in place of the reply
RAW = "raw"               # the reply is the fault's `data`, padded with 0xFF

Fault = collections.namedtuple("Fault", "kind on data")
# kind: "send", "receive", "timeout", "retries"; data: the bytes that went
# across (sent, or handed back); fault: the Fault used, or None
Transfer = collections.namedtuple("Transfer", "time kind addr length data fault")


def check(data):
    x = 0
    for b in data:
        x ^= b
    return x


def frame(cmd, payload=b""):
    head = TAG + bytes([cmd, len(payload)]) + bytes(payload)
    return head + bytes([check(head)])


def parse(data):
    """(cmd, payload) of a well-formed frame, or None."""
    if len(data) < 6 or data[:3] != TAG or len(data) != data[4] + 6 or check(data[:-1]) != data[-1]:
        return None
    return data[3], bytes(data[5:-1])


class _Handler(UMockdev.IoctlBase):
    def __init__(self, mcu):
        super().__init__()
        self.mcu = mcu

    def do_handle_ioctl(self, client):
        try:
            res, err = self.mcu._ioctl(client.get_request(), client.get_arg())
        except Exception as e:  # a fault of the model: the caller sees EIO
            self.mcu.errors.append(repr(e))
            res, err = -1, errno.EIO
        client.complete(res, err)
        return True


class Mcu:
    def __init__(self, testbed, memory=None):
        self.testbed = testbed
        self.memory = bytearray(256)
        if memory:
            for at, data in memory.items():
                self.poke(at, data)
        self.silent = False       # never answers
        self.faults = collections.deque()
        self.record = []
        self.errors = []          # faults of the model itself
        self._reply = None
        self._lock = threading.Lock()
        testbed.add_device("i2c-dev", "i2c-2", None, ["dev", "89:2", "name", "OMAP I2C adapter"],
                           ["DEVNAME", DEVNODE])
        self.node = testbed.path(DEVNODE)
        open(self.node, "a").close()
        testbed.attach_ioctl(DEVNODE, _Handler(self))

    # the information memory
    def poke(self, at, data):
        for i, b in enumerate(bytes(data)):
            self.memory[(at + i) % 256] = b

    def peek(self, at, n):
        return bytes(self.memory[(at + i) % 256] for i in range(n))

    def inject(self, kind, times=1, on="receive", data=b""):
        """Queues a fault for the next `times` transfers of direction `on`."""
        with self._lock:
            for _ in range(times):
                self.faults.append(Fault(kind, on, bytes(data)))

    @contextlib.contextmanager
    def hold_lock(self):
        """Holds the node's advisory lock as another process of the board would."""
        fd = os.open(self.node, os.O_RDWR)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            yield
        finally:
            os.close(fd)

    # what was seen
    def transfers(self, kind=None):
        with self._lock:
            return [t for t in self.record if kind is None or t.kind == kind]

    def frames(self):
        """Every frame received from the bus: [(time, bytes)]."""
        return [(t.time, t.data) for t in self.transfers("send")]

    def requests(self):
        """[(time, cmd, field id or None, n or None, data)] of every well-formed frame received."""
        out = []
        for t, data in self.frames():
            p = parse(data)
            if p is None:
                continue
            cmd, payload = p
            if cmd in (READ, WRITE) and len(payload) >= 2:
                out.append((t, cmd, payload[0], payload[1], payload[2:]))
            else:
                out.append((t, cmd, None, None, payload))
        return out

    def reads(self):
        return [(fid, n) for _, cmd, fid, n, _ in self.requests() if cmd == READ]

    def writes(self):
        return [(fid, data) for _, cmd, fid, _, data in self.requests() if cmd == WRITE]

    def clear(self):
        with self._lock:
            self.record.clear()

    # the bus
    def _take_fault(self, direction):
        if self.faults and self.faults[0].on == direction:
            return self.faults.popleft()
        return None

    def _ioctl(self, request, arg):
        now = time.monotonic()
        if request in (I2C_TIMEOUT, I2C_RETRIES):
            value = int.from_bytes(bytes(arg.retrieve()), "little")
            with self._lock:
                self.record.append(Transfer(now, "timeout" if request == I2C_TIMEOUT else "retries",
                                            None, 0, value, None))
            return 0, 0
        if request != I2C_RDWR:
            return -1, errno.ENOTTY
        # struct i2c_rdwr_ioctl_data {struct i2c_msg *msgs; __u32 nmsgs;}
        rdwr = arg.resolve(0, 16)
        _, nmsgs = struct.unpack("<QI", bytes(rdwr.retrieve())[:12])
        if nmsgs != 1:
            return -1, errno.EINVAL
        # struct i2c_msg {__u16 addr, flags, len; __u8 *buf;}
        msgs = rdwr.resolve(0, 16)
        addr, flags, length = struct.unpack("<HHH", bytes(msgs.retrieve())[:6])
        buf = msgs.resolve(8, max(length, 1))
        with self._lock:
            if flags & I2C_M_RD:
                return self._receive(now, addr, length, buf)
            return self._send(now, addr, length, bytes(buf.retrieve())[:length])

    def _send(self, now, addr, length, data):
        fault = self._take_fault("send")
        self.record.append(Transfer(now, "send", addr, length, data, fault))
        if addr != ADDRESS or self.silent or (fault and fault.kind == NO_ANSWER):
            return -1, errno.EREMOTEIO
        if fault and fault.kind == FAILED:
            return -1, errno.ETIMEDOUT
        self._reply = self._answer(data)
        return 1, 0

    def _answer(self, data):
        p = parse(data)
        if p is None:
            return frame(NAK)
        cmd, payload = p
        if cmd == READ and len(payload) == 2:
            return frame(READ, self.peek(payload[0], payload[1]))
        if self.faults and self.faults[0] == Fault(NAKED, "receive", b""):
            return frame(NAK)   # refused: nothing is stored
        if cmd == WRITE and len(payload) >= 2 and payload[1] == len(payload) - 2:
            self.poke(payload[0], payload[2:])
            return frame(ACK)
        if cmd in COMMANDS and not payload:
            return frame(ACK)
        return frame(NAK)

    def _receive(self, now, addr, length, buf):
        fault = self._take_fault("receive")
        reply, self._reply = self._reply, None
        if addr != ADDRESS or self.silent or (fault and fault.kind == NO_ANSWER):
            self.record.append(Transfer(now, "receive", addr, length, b"", fault))
            return -1, errno.EREMOTEIO
        if fault and fault.kind == FAILED:
            self.record.append(Transfer(now, "receive", addr, length, b"", fault))
            return -1, errno.ETIMEDOUT
        reply = bytearray(reply or b"")
        if fault:
            if fault.kind == WRONG_TAG and reply:
                reply[1] = ord("X")
            elif fault.kind == WRONG_COUNT and len(reply) >= 6:
                reply[4] = (reply[4] + 1) & 0xFF
                reply[-1] = check(reply[:-1])
            elif fault.kind == WRONG_CHECK and reply:
                reply[-1] ^= 0x5A
            elif fault.kind == NAKED:
                reply = bytearray(frame(NAK))
            elif fault.kind == RAW:
                reply = bytearray(fault.data)
        # an idle bus reads as ones
        out = bytes(reply[:length]) + b"\xff" * max(0, length - len(reply))
        if length:
            buf.update(0, out)
        self.record.append(Transfer(now, "receive", addr, length, out, fault))
        return 1, 0
