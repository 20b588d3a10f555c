"""What a program on the board sees of tiltd: the shared attitude record
(System V key 0x2F4D2, 132 bytes) and the request socket /tmp/tiltd."""
import ctypes
import math
import socket
import struct
import time

SHM_KEY = 0x2F4D2
SIZE = 132
VERIFY = 0x7A4C5444
SOCKET = "/tmp/tiltd"

# request and data codes
IDLE, CAL_AC, CAL_AC_R, CAL_MG, CAL_MGAC, CAL_GY = 0, 1, 2, 3, 4, 5
AC_DATA, MG_DATA, MG_DATA_RAW, GY_DATA, ORIENTATION_DATA = 6, 7, 8, 9, 10

_libc = ctypes.CDLL(None, use_errno=True)
_libc.shmat.restype = ctypes.c_void_p
_libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
_libc.shmdt.argtypes = [ctypes.c_void_p]
_libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
IPC_CREAT, IPC_RMID = 0o1000, 0

ALL_ONES = struct.unpack("<f", b"\xff" * 4)[0]


def unwritten(v):
    """True for the all-ones pattern of a field the service has not written."""
    return isinstance(v, float) and math.isnan(v) and struct.pack("<f", v) == b"\xff" * 4


class Record:
    """The attached record, read without a lock as any reader on the board does."""

    FIELDS = {
        "ac.model": (0, "model"), "ac.agl_x": (20, "f"), "ac.agl_y": (24, "f"), "ac.agl_z": (28, "f"),
        "mg.model": (32, "model"), "mg.x": (52, "f"), "mg.y": (56, "f"), "mg.z": (60, "f"),
        "mg_comp.model": (64, "model"), "mg_comp.x": (84, "f"), "mg_comp.y": (88, "f"), "mg_comp.z": (92, "f"),
        "gy.model": (96, "model"), "gy.pitch": (116, "f"), "gy.roll": (120, "f"), "gy.yaw": (124, "f"),
        "orientation": (128, "f"),
    }

    def __init__(self):
        self.id = -1
        self.addr = None

    def attach(self, timeout=10):
        """Attaches the segment once the service has created it."""
        deadline = time.monotonic() + timeout
        while True:
            self.id = _libc.shmget(SHM_KEY, SIZE, 0)
            if self.id >= 0:
                break
            if time.monotonic() > deadline:
                raise AssertionError("tiltd's shared record does not exist")
            time.sleep(0.05)
        addr = _libc.shmat(self.id, None, 0o10000)  # SHM_RDONLY
        if addr in (None, ctypes.c_void_p(-1).value):
            raise OSError(ctypes.get_errno(), "shmat")
        self.addr = addr
        return self

    def raw(self):
        return ctypes.string_at(self.addr, SIZE)

    def __getitem__(self, name):
        off, kind = self.FIELDS[name]
        data = ctypes.string_at(self.addr + off, 20 if kind == "model" else 4)
        if kind == "model":
            return data
        return struct.unpack("<f", data)[0]

    def model(self, name):
        """The model field as text up to its terminator, None without one."""
        data = self[name]
        return data.split(b"\0")[0].decode() if b"\0" in data else None

    def triple(self, sub):
        names = {"ac": ("agl_x", "agl_y", "agl_z"), "gy": ("pitch", "roll", "yaw")}.get(sub, ("x", "y", "z"))
        return tuple(self[f"{sub}.{n}"] for n in names)

    def wait(self, predicate, timeout=10, what="record condition"):
        """Polls until predicate(self) holds; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            v = predicate(self)
            if v:
                return v
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}; record={self.raw().hex()}")
            time.sleep(0.02)

    def detach(self):
        if self.addr is not None:
            _libc.shmdt(self.addr)
            self.addr = None


def remove_segment():
    """Removes the record's segment (the board's IPC namespace is fresh anyway)."""
    i = _libc.shmget(SHM_KEY, 0, 0)
    if i >= 0:
        _libc.shmctl(i, IPC_RMID, None)


def make_segment(size):
    """Creates a segment with the record's key and another size."""
    i = _libc.shmget(SHM_KEY, size, IPC_CREAT | 0o666)
    if i < 0:
        raise OSError(ctypes.get_errno(), "shmget")
    return i


def scribble(byte=0):
    """Overwrites the whole record, as a stray writer would."""
    i = _libc.shmget(SHM_KEY, SIZE, 0)
    if i < 0:
        raise OSError(ctypes.get_errno(), "shmget")
    addr = _libc.shmat(i, None, 0)
    ctypes.memset(addr, byte, SIZE)
    _libc.shmdt(addr)


def churn(field, values, until):
    """Rewrites one field of the record with each of `values` (bytes of the
    field's size) in turn, as fast as it can, until until() holds: a writer
    racing the readers, as a restart of the service is."""
    off, kind = Record.FIELDS[field]
    size = 20 if kind == "model" else 4
    bufs = [ctypes.create_string_buffer(v, size) for v in values]
    assert all(len(v) == size for v in values)
    i = _libc.shmget(SHM_KEY, SIZE, 0)
    if i < 0:
        raise OSError(ctypes.get_errno(), "shmget")
    addr = _libc.shmat(i, None, 0)
    try:
        while not until():
            for _ in range(1000):
                for b in bufs:
                    ctypes.memmove(addr + off, b, size)
    finally:
        _libc.shmdt(addr)


def cmd(req, verify=VERIFY):
    return struct.pack("<Ii" if verify > 0x7FFFFFFF else "<ii", verify, req)


class Client:
    """A raw client of /tmp/tiltd."""

    def __init__(self, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(SOCKET)
                return
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def send(self, data):
        self.sock.sendall(data)

    def request(self, req, verify=VERIFY):
        self.send(cmd(req, verify))

    def reply(self, timeout=5):
        """(verify, req) of the next reply, or None when none comes in time."""
        self.sock.settimeout(timeout)
        data = b""
        try:
            while len(data) < 8:
                part = self.sock.recv(8 - len(data))
                if not part:
                    return None
                data += part
        except socket.timeout:
            return None
        return struct.unpack("<ii", data)

    def closed_by_peer(self, timeout=2):
        """True when the service has closed this connection."""
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except socket.timeout:
            return False
        except OSError:
            return True

    def close(self):
        self.sock.close()
