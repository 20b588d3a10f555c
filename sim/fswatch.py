"""Watches a folder of the board with inotify: how often a program has read
or put in place a file there, so a test waits for what a program did with a
file instead of for a time."""
import ctypes
import ctypes.util
import os
import select
import struct
import time

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)

IN_CLOSE_WRITE = 0x008
IN_CLOSE_NOWRITE = 0x010
IN_MOVED_TO = 0x080
_EVENT = struct.Struct("iIII")


class Watch:
    """Counts, per file name in `folder`, the closes after reading and the
    files written or renamed into place there."""

    def __init__(self, folder):
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if _libc.inotify_add_watch(self.fd, folder.encode(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_TO) < 0:
            e = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(e, f"inotify_add_watch {folder}")
        self.reads = {}
        self.puts = {}

    def _take(self, wait):
        if not select.select([self.fd], [], [], wait)[0]:
            return
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return
        at = 0
        while at + _EVENT.size <= len(data):
            _wd, mask, _cookie, n = _EVENT.unpack_from(data, at)
            name = data[at + _EVENT.size:at + _EVENT.size + n].split(b"\0")[0].decode(errors="replace")
            at += _EVENT.size + n
            counts = self.reads if mask & IN_CLOSE_NOWRITE else self.puts
            counts[name] = counts.get(name, 0) + 1

    def uses(self, name):
        """Reads and puts of `name` so far."""
        self._take(0)
        return self.reads.get(name, 0) + self.puts.get(name, 0)

    def wait_uses(self, name, n, timeout=30):
        """Waits until `name` has been read or put in place n times in all."""
        deadline = time.monotonic() + timeout
        while self.uses(name) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{name}: {self.uses(name)} reads or writes, not {n}, in {timeout} s")
            self._take(min(left, 0.1))

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
