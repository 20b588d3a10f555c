"""A simulated Bluetooth controller on the HCI UART, a pseudo-terminal.

The program opens `Controller.path` (the terminal's slave side). Every HCI
command it writes is taken from the master side and answered by the
controller's `script`: a list of answers, one per command received (the last
one repeats). An answer is a list of actions:

    bytes          written to the line as they are
    SILENCE        nothing is sent
    CLOSE          the line is closed (the master side goes away)

`version_event(manufacturer, subversion)` is the Command Complete event of
Read Local Version Information; `command_complete(opcode, params)` one of
any command; `NOISE` bytes without an event indicator.

`babble=(data, period)` makes the line babble besides: the bytes of `data`,
one every `period` seconds, over and over, whatever the program sends (a
wrong baud rate, a noisy line, a confused controller).
"""
import os
import select
import struct
import termios
import threading
import time

READ_LOCAL_VERSION = 0x1001
RESET = 0x0C03
TI = 13
NOISE = bytes([0xFF, 0x00, 0x55, 0x0E, 0x01, 0xAA])
SILENCE = "silence"
CLOSE = "close"


def command_complete(opcode, params=b""):
    body = struct.pack("<BH", 1, opcode) + params
    return bytes([0x04, 0x0E, len(body)]) + body


def version_event(manufacturer=TI, subversion=0x1F0F, hci_version=6, lmp_version=6, status=0):
    params = struct.pack("<BBHBHH", status, hci_version, 0x0000, lmp_version, manufacturer, subversion)
    return command_complete(READ_LOCAL_VERSION, params)


class Controller:
    def __init__(self, board=None, script=None, babble=None):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.script = script if script is not None else [[version_event()]]
        self.commands = []   # (time, bytes of the command, terminal settings when it came)
        self._cond = threading.Condition()
        self._stop = threading.Event()
        self._closed = False
        self._idle = 0        # times the reader found the line empty
        self._done = False    # the reader has ended
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        self._babbler = None
        if babble is not None:
            self._babbler = threading.Thread(target=self._babble, args=babble, daemon=True)
            self._babbler.start()
        if board is not None:
            board.on_close(self.close)

    def _read_exact(self, n):
        data = b""
        while len(data) < n:
            r, _, _ = select.select([self.master], [], [], 0.05)
            if self._stop.is_set():
                return None
            if not r:
                with self._cond:
                    self._idle += 1
                    self._cond.notify_all()
                continue
            try:
                chunk = os.read(self.master, n - len(data))
            except OSError:
                return None
            if not chunk:
                return None
            data += chunk
        return data

    def _run(self):
        try:
            self._serve()
        finally:
            with self._cond:
                self._done = True
                self._cond.notify_all()

    def _serve(self):
        while not self._stop.is_set():
            head = self._read_exact(1)
            if head is None:
                return
            if head != b"\x01":       # only commands come this way
                continue
            rest = self._read_exact(3)
            if rest is None:
                return
            params = self._read_exact(rest[2]) if rest[2] else b""
            if params is None:
                return
            settings = termios.tcgetattr(self.slave)
            with self._cond:
                self.commands.append((time.monotonic(), head + rest + params, settings))
                n = len(self.commands)
                self._cond.notify_all()
            answer = self.script[min(n, len(self.script)) - 1]
            for action in answer:
                if action == SILENCE:
                    continue
                if action == CLOSE:
                    self._close_line()
                    return
                os.write(self.master, action)

    def _babble(self, data, period):
        i = 0
        while not self._stop.wait(period):
            # never block on a full line: the program may have stopped reading
            with self._cond:
                if self._closed:
                    return
                _, w, _ = select.select([], [self.master], [], 0)
                if w:
                    os.write(self.master, data[i:i + 1])
                    i = (i + 1) % len(data)

    def _close_line(self):
        with self._cond:
            if not self._closed:
                self._closed = True
                os.close(self.master)

    def wait_commands(self, n, timeout=10):
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.commands) < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"controller got {len(self.commands)} commands, not {n}")
                self._cond.wait(left)
            return list(self.commands)

    def received(self, timeout=10):
        """The commands, once the reader has taken all the program wrote.

        A program may end while its last command is still on the line (its
        answer was already there), so read `commands` through this after it
        has ended."""
        deadline = time.monotonic() + timeout
        with self._cond:
            seen = self._idle
            # an empty line seen twice after the call: the first may have
            # been a wait that began before the last bytes came
            while not self._done and self._idle < seen + 2:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("controller still reading the line")
                self._cond.wait(left)
            return list(self.commands)

    def close(self):
        self._stop.set()
        self._thread.join(5)
        if self._babbler is not None:
            self._babbler.join(5)
        self._close_line()
        os.close(self.slave)
