"""The receiver's other programs as far as the message queues go: they make
the queues, send and receive `t_general_msq` messages (System V, via libc)."""
import ctypes
import ctypes.util
import os
import struct

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)

IPC_CREAT = 0o1000
IPC_EXCL = 0o2000
IPC_NOWAIT = 0o4000
IPC_RMID = 0
IPC_STAT = 2

GNSS, STOM, MTOS = 0x0B0B, 0xA0A0, 0x0A0A
RECORD_TEXT = 1068    # the record less its type on the board: subid, dummy, avoid_crash, padding


class _IpcPerm(ctypes.Structure):
    _fields_ = [("key", ctypes.c_int), ("uid", ctypes.c_uint), ("gid", ctypes.c_uint),
                ("cuid", ctypes.c_uint), ("cgid", ctypes.c_uint), ("mode", ctypes.c_uint),
                ("seq", ctypes.c_ushort), ("pad2", ctypes.c_ushort),
                ("unused1", ctypes.c_ulong), ("unused2", ctypes.c_ulong)]


class _MsqidDs(ctypes.Structure):
    _fields_ = [("perm", _IpcPerm), ("stime", ctypes.c_long), ("rtime", ctypes.c_long),
                ("ctime", ctypes.c_long), ("cbytes", ctypes.c_ulong), ("qnum", ctypes.c_ulong),
                ("qbytes", ctypes.c_ulong), ("lspid", ctypes.c_int), ("lrpid", ctypes.c_int),
                ("unused4", ctypes.c_ulong), ("unused5", ctypes.c_ulong)]


def _check(r):
    if r < 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e))
    return r


class Queue:
    def __init__(self, key, mode=0o666, create=True):
        flags = (IPC_CREAT if create else 0) | mode
        self.id = _check(libc.msgget(ctypes.c_int(key), flags))

    @staticmethod
    def exists(key):
        return libc.msgget(ctypes.c_int(key), 0) >= 0

    def send(self, msgid, subid=0, text=None):
        """Sends one message: type `msgid`, text = subid then `text` (default: a full record)."""
        if text is None:
            text = struct.pack("<i", subid) + bytes(RECORD_TEXT - 4)
        buf = ctypes.create_string_buffer(struct.pack("l", msgid) + text)
        _check(libc.msgsnd(self.id, buf, ctypes.c_size_t(len(text)), IPC_NOWAIT))

    def stat(self):
        ds = _MsqidDs()
        _check(libc.msgctl(self.id, IPC_STAT, ctypes.byref(ds)))
        return ds

    def waiting(self):
        return self.stat().qnum

    def mode(self):
        return self.stat().perm.mode & 0o777

    def remove(self):
        _check(libc.msgctl(self.id, IPC_RMID, None))
