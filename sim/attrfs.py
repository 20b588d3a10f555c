"""Sysfs attributes served through FUSE.

umockdev's attributes are plain files: a program's writes overwrite each
other and can never fail. An attribute served here keeps every write in
order with its time, can refuse writes with an errno, and can compute what a
read returns (a device model behind it). The testbed replaces its attribute
file with a link to the served one.
"""
import errno
import os
import stat
import subprocess
import threading
import time

import fusepy

MOUNT_ROOT = "/tmp/attrfs"


class Attr:
    """One served attribute.

    value      what a read returns (bytes or str) when `on_read` is None
    on_read    callable returning the contents, called at every open for read
    on_write   callable(data) called with every accepted write
    refuse     errno given to every write (None: writes are accepted)
    writes     [(monotonic time, bytes)] of every accepted write, in order
    reads      how many opens for read it has served
    """

    def __init__(self, value=b"", on_read=None, on_write=None, refuse=None):
        self.value = value if isinstance(value, bytes) else str(value).encode()
        self.on_read = on_read
        self.on_write = on_write
        self.refuse = refuse
        self.writes = []
        self.reads = 0
        self.lock = threading.Lock()

    def contents(self):
        self.reads += 1
        if self.on_read is not None:
            v = self.on_read()
            return v if isinstance(v, bytes) else str(v).encode()
        return self.value

    def written(self):
        """The texts written so far, stripped of their line ends."""
        with self.lock:
            return [w.decode(errors="replace").strip() for _, w in self.writes]


class _Ops(fusepy.Operations):
    use_ns = True

    def __init__(self, fs):
        self.fs = fs
        self.snapshots = {}
        self.next_fh = 1
        self._mutex = threading.Lock()   # not "lock": that name is a FUSE operation

    def _attr(self, path):
        a = self.fs.attrs.get(path.lstrip("/"))
        if a is None:
            raise fusepy.FuseOSError(errno.ENOENT)
        return a

    def _is_dir(self, path):
        p = path.strip("/")
        return p == "" or any(k.startswith(p + "/") for k in self.fs.attrs)

    def getattr(self, path, fh=None):
        now = time.time_ns()
        if path.strip("/") in self.fs.attrs:
            return dict(st_mode=stat.S_IFREG | 0o666, st_nlink=1, st_size=4096,
                        st_ctime=now, st_mtime=now, st_atime=now)
        if self._is_dir(path):
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_ctime=now, st_mtime=now, st_atime=now)
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        p = path.strip("/")
        prefix = p + "/" if p else ""
        names = {k[len(prefix):].split("/")[0] for k in self.fs.attrs if k.startswith(prefix)}
        return [".", ".."] + sorted(names)

    def open(self, path, flags):
        a = self._attr(path)
        with self._mutex:
            fh = self.next_fh
            self.next_fh += 1
            # sysfs fills the buffer once per open
            self.snapshots[fh] = a.contents() if (flags & os.O_ACCMODE) != os.O_WRONLY else b""
        return fh

    def read(self, path, size, offset, fh):
        data = self.snapshots.get(fh, b"")
        return data[offset:offset + size]

    def truncate(self, path, length, fh=None):
        self._attr(path)
        return 0

    def write(self, path, data, offset, fh):
        a = self._attr(path)
        if a.refuse is not None:
            raise fusepy.FuseOSError(a.refuse)
        with a.lock:
            a.writes.append((time.monotonic(), bytes(data)))
            a.value = bytes(data)
        if a.on_write is not None:
            a.on_write(bytes(data))
        return len(data)

    def release(self, path, fh):
        with self._mutex:
            self.snapshots.pop(fh, None)
        return 0

    def flush(self, path, fh):
        return 0

    def chmod(self, path, mode):
        return 0

    def chown(self, path, uid, gid):
        return 0

    def utimens(self, path, times=None):
        return 0


class AttrFS:
    """A FUSE mount serving attributes by relative path ("leds/x/brightness")."""

    def __init__(self, mountpoint=MOUNT_ROOT):
        self.mountpoint = mountpoint
        self.attrs = {}
        self.thread = None

    def add(self, relpath, attr):
        self.attrs[relpath] = attr
        self._start()
        return os.path.join(self.mountpoint, relpath)

    def _start(self):
        if self.thread is not None:
            return
        os.makedirs(self.mountpoint, exist_ok=True)
        self.thread = threading.Thread(
            target=fusepy.FUSE, args=(_Ops(self), self.mountpoint),
            kwargs=dict(foreground=True, nothreads=False, direct_io=True, allow_other=True,
                        attr_timeout=0, entry_timeout=0),
            daemon=True)
        self.thread.start()
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.mountpoint):
            if time.monotonic() > deadline:
                raise RuntimeError("attribute file system did not mount")
            time.sleep(0.01)

    def close(self):
        if self.thread is None:
            return
        subprocess.run(["umount", "-l", self.mountpoint], check=False)
        self.thread.join(timeout=5)
        self.thread = None
