"""Starts the real programs on the emulated board and watches them."""
import collections
import fcntl
import os
import pwd
import re
import select
import signal
import struct
import subprocess
import termios
import threading
import time

from . import namespace, qemu

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOARD_BIN = os.path.join(ROOT, "sim", "bin")   # the board's own commands

# Lines that mean a sanitizer build found a fault
SANITIZER_REPORT = re.compile(r"WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:")


def build_name():
    """The build whose programs run: BOARD_BUILD (host, host-asan, host-tsan,
    or a board ABI, armhf or armel, whose programs run under qemu)."""
    return os.environ.get("BOARD_BUILD", "host")


def build_dir():
    return os.path.join(ROOT, "build", build_name())


def sanitized():
    return build_name() not in ("host",) + qemu.BOARD_ABIS


def emulated():
    """True when the programs are a board build's, run under qemu."""
    return build_name() in qemu.BOARD_ABIS


class _Ticker:
    """A thread that notes when this process did not get to run for a while
    (a stalled machine): its own sleeps overrunning by more than `gap`."""

    def __init__(self, tick=0.005, gap=0.05):
        self.tick, self.gap = tick, gap
        self.gaps = collections.deque(maxlen=100000)   # (from, to), monotonic
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        last = time.monotonic()
        while True:
            time.sleep(self.tick)
            now = time.monotonic()
            if now - last > self.gap:
                self.gaps.append((last + self.tick, now))
            last = now


_ticker = _Ticker()


def ran(t0, t1):
    """Seconds of [t0, t1] (monotonic) in which the tests' own process got to
    run: the span less the stalls of the machine. Upper bounds on a program's
    pauses take this; time nothing could run is no fault of the program."""
    stalled = sum(max(0.0, min(b, t1) - max(a, t0)) for a, b in list(_ticker.gaps))
    return t1 - t0 - stalled


def proc_counts(pid):
    """(open descriptors, threads, resident kB, mappings) of a running process."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    threads = len(os.listdir(f"/proc/{pid}/task"))
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    with open(f"/proc/{pid}/maps") as f:
        maps = sum(1 for _ in f)
    return fds, threads, rss, maps


class Program:
    """A running program: its output line by line, as it comes."""

    def __init__(self, argv, env, cwd=None, user=None, stdin=None):
        self.argv = argv
        self.stdout = []   # lines without line ends
        self.stderr = []
        self.times = []    # (monotonic time, 'out'|'err', line), in arrival order
        self._cond = threading.Condition()
        self._taken = {"out": 0, "err": 0}   # bytes read off each pipe
        preexec = None
        if user is not None:
            pw = pwd.getpwnam(user)

            def preexec():
                os.setgroups([])
                os.setgid(pw.pw_gid)
                os.setuid(pw.pw_uid)
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, preexec_fn=preexec,
                                     stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if stdin is not None:
            self.proc.stdin.write(stdin if isinstance(stdin, bytes) else stdin.encode())
            self.proc.stdin.close()
        self._readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.stdout, "out"), daemon=True),
                         threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr, "err"), daemon=True)]
        for r in self._readers:
            r.start()

    def _read(self, pipe, lines, which):
        fd, rest = pipe.fileno(), b""
        while True:
            select.select([fd], [], [])
            # read and counted under the lock: `caught_up` sees either the
            # bytes on the pipe or the lines made of them, never neither
            with self._cond:
                chunk = os.read(fd, 65536)
                self._taken[which] += len(chunk)
                done = (rest + chunk).split(b"\n")
                rest = done.pop()
                if not chunk and rest:   # the last line without its end
                    done.append(rest)
                for raw in done:
                    line = raw.decode(errors="replace")
                    lines.append(line)
                    self.times.append((time.monotonic(), which, line))
                self._cond.notify_all()
            if not chunk:
                break
        with self._cond:
            pipe.close()

    def caught_up(self, timeout=10):
        """Waits until every line the program has written so far is in
        `stdout` and `stderr`: what a reply, a file or a peer already shows
        may still be on its way through the pipes."""
        deadline = time.monotonic() + timeout
        with self._cond:
            want = {}
            for which, pipe in (("out", self.proc.stdout), ("err", self.proc.stderr)):
                try:
                    waiting = struct.unpack("i", fcntl.ioctl(pipe.fileno(), termios.FIONREAD, b"\0" * 4))[0]
                except (OSError, ValueError):   # closed: the reader has taken all
                    waiting = 0
                want[which] = self._taken[which] + waiting
            while any(self._taken[w] < n for w, n in want.items()):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"output of {self.argv[0]} not read within {timeout} s")
                self._cond.wait(left)

    @property
    def pid(self):
        return self.proc.pid

    @property
    def returncode(self):
        return self.proc.poll()

    def wait_for(self, pattern, timeout=10, stream="out", start=0):
        """Waits until a line of `stream` (from index `start`) matches `pattern`; returns the match."""
        rx = re.compile(pattern)
        lines = self.stdout if stream == "out" else self.stderr
        deadline = last = time.monotonic()
        deadline += timeout
        with self._cond:
            while True:
                for line in lines[start:]:
                    m = rx.search(line)
                    if m:
                        return m
                # time this test did not get to run (a stalled machine) does
                # not count against the program
                now = time.monotonic()
                if now - last > 1.0:
                    deadline += now - last - 0.1
                last = now
                left = deadline - now
                if left <= 0 or (self.proc.poll() is not None and not any(r.is_alive() for r in self._readers)):
                    raise AssertionError(f"no line matching {pattern!r} from {self.argv[0]}; "
                                         f"stdout={lines[-20:]!r} stderr={self.stderr[-20:]!r}")
                self._cond.wait(min(left, 0.1))

    def wait(self, timeout=30):
        """Waits for the end; returns the exit status (negative: the signal)."""
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"{self.argv[0]} did not end within {timeout} s; stdout={self.stdout[-20:]!r}")
        for r in self._readers:
            r.join(5)
        return rc

    def send_signal(self, sig):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Ends the program: `sig`, then SIGKILL after `timeout` seconds. Returns its status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.kill()
        return self.wait(5)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def output(self):
        return "\n".join(self.stdout) + ("\n" if self.stdout else "")


class Board:
    """One fresh emulated board: reset namespace, optional testbed, programs started on it."""

    def __init__(self):
        if not namespace.inside():
            raise RuntimeError("the emulated board runs only inside sim/enter")
        namespace.reset()
        self.emulated = emulated()
        if self.emulated:
            qemu.hide_c_libraries()
        self.bindir = os.path.join(build_dir(), "bin")
        self.programs = []
        self.extra_env = {}
        self._testbed = None
        self._closers = []

    @property
    def testbed(self):
        """The umockdev testbed, made on first use (after the namespace reset)."""
        if self.emulated:
            raise RuntimeError("umockdev's preload works only for host builds, not under qemu")
        if self._testbed is None:
            from .testbed import Testbed
            self._testbed = Testbed()
        return self._testbed

    def on_close(self, fn):
        """Runs `fn` when the board closes, before the testbed goes (peers, daemons)."""
        self._closers.append(fn)

    def bin(self, program):
        return os.path.join(self.bindir, program)

    def env(self, extra=None):
        env = {
            # the board's own commands (sim/bin) before the machine's
            "PATH": BOARD_BIN + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "LANG": "C.UTF-8",
            "TMPDIR": "/tmp",
            "HOME": "/root",
            # the preload comes before the sanitizer runtimes
            "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0:abort_on_error=0",
            "UBSAN_OPTIONS": "print_stacktrace=1",
            "TSAN_OPTIONS": "second_deadlock_stack=1",
            namespace.MARK: "1",
        }
        if namespace.RUN_MARK in os.environ:
            env[namespace.RUN_MARK] = os.environ[namespace.RUN_MARK]
        if self._testbed is not None:
            env.update(self._testbed.env())
            # keeps forks out of umockdev's path mapping (sim/preload/forkgate.c)
            gate = os.path.join(build_dir(), "lib", "libsim_forkgate.so")
            if os.path.exists(gate):
                env["LD_PRELOAD"] = f"{gate}:{env['LD_PRELOAD']}"
        env.update(self.extra_env)
        if extra:
            env.update(extra)
        return env

    def fault(self, name, **settings):
        """Environment that preloads the fault injector sim/faults/<name>.c,
        after the testbed's preload, with its settings (SIM_...)."""
        lib = os.path.join(build_dir(), "lib", f"libsim_{name}.so")
        preload = self.env().get("LD_PRELOAD")
        return {"LD_PRELOAD": f"{preload}:{lib}" if preload else lib, **settings}

    def start(self, program, *args, env=None, cwd=None, user=None, stdin=None):
        """Starts a program of the build (by name) or any command (by path) on the board."""
        path = program if "/" in program else self.bin(program)
        argv, env = [path, *map(str, args)], self.env(env)
        if self.emulated and qemu.is_arm(path):
            argv, env = qemu.command(path, argv[1:]), qemu.clean_env(env)
        p = Program(argv, env, cwd=cwd, user=user, stdin=stdin)
        self.programs.append(p)
        return p

    def run(self, program, *args, timeout=30, **kw):
        """Runs a program to its end; returns it, with `status` set."""
        p = self.start(program, *args, **kw)
        p.status = p.wait(timeout)
        return p

    def sanitizer_reports(self):
        return [line for p in self.programs for line in p.stderr if SANITIZER_REPORT.search(line)]

    def close(self):
        for p in self.programs:
            if p.returncode is None:
                p.stop()
        for fn in reversed(self._closers):
            fn()
        if self._testbed is not None:
            self._testbed.close()
            self._testbed = None
