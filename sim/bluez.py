"""The board's D-Bus system bus and a simulated Bluetooth daemon on it.

`SystemBus(board)` runs a private dbus-daemon as the board's system bus
(its address reaches the programs as DBUS_SYSTEM_BUS_ADDRESS). `Bluez(bus)`
runs the simulated Bluetooth daemon in a process of its own: it owns the
name "org.bluez", speaks the version 4 manager and adapter calls the agent
uses, records every call it gets, and calls the registered agent's methods
when a test asks. The test talks to that process through JSON lines on its
standard input and output.

Run as a script (`bluez.py serve ...`) it is the daemon itself.
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import uuid

BUS_SOCKET = "/var/run/dbus/system_bus_socket"
BUS_ADDRESS = "unix:path=" + BUS_SOCKET
PYTHON = "/usr/bin/python3"
AGENT_INTERFACE = "org.bluez.Agent"

# Argument types of the agent's methods, as the daemon calls them
AGENT_SIGNATURES = {
    "RequestPinCode": "o",
    "RequestPasskey": "o",
    "RequestConfirmation": "ou",
    "Authorize": "os",
    "Cancel": "",
    "Release": "",
}

# Like a board's system bus: everyone may talk to the bus daemon and answer
# calls made to them; root (the board's services) may own the Bluetooth
# daemon's name and call anyone.
POLICY = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Peer"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"
          send_member="UpdateActivationEnvironment"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Debug.Stats"/>
  </policy>
  <policy user="root">
    <allow own="org.bluez"/>
    <allow send_type="method_call"/>
  </policy>
  <limit name="reply_timeout">{reply_timeout}</limit>
</busconfig>
"""


class SystemBus:
    """A private dbus-daemon as the board's system bus, for this board only.

    reply_timeout: how long (ms) the bus daemon lets a call wait for its
    reply before it answers with an error itself.
    """

    def __init__(self, board, reply_timeout=60000):
        os.makedirs(os.path.dirname(BUS_SOCKET), exist_ok=True)
        self._machine_id()
        self.config = "/var/run/dbus/board-system.conf"
        with open(self.config, "w") as f:
            f.write(POLICY.format(socket=BUS_SOCKET, reply_timeout=reply_timeout))
        self.proc = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + self.config,
                                      "--print-address=1"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().strip()
        if not line:
            raise RuntimeError("dbus-daemon did not start: " + self.proc.stderr.read().decode())
        self.address = BUS_ADDRESS
        board.extra_env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        board.on_close(self.stop)

    @staticmethod
    def _machine_id():
        # the board's /var is empty: the bus wants a machine id there or in /etc
        if os.path.exists("/etc/machine-id") or os.path.exists("/var/lib/dbus/machine-id"):
            return
        os.makedirs("/var/lib/dbus", exist_ok=True)
        with open("/var/lib/dbus/machine-id", "w") as f:
            f.write(uuid.uuid4().hex + "\n")

    def env(self):
        return dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)

    def connect(self):
        """A plain client connection of the test process (no main loop)."""
        import dbus
        return dbus.bus.BusConnection(self.address)

    def stop(self, sig=signal.SIGTERM):
        """Ends the bus daemon: every connection on it closes. SIGTERM lets it
        drop its clients one by one (the others see each name go), SIGKILL
        cuts all at once."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for pipe in (self.proc.stdout, self.proc.stderr):
            pipe.close()


class Result:
    """The answer the daemon got to one call of the agent."""

    def __init__(self, msg):
        self.reply = msg.get("reply")          # list of arguments, or None
        self.error = msg.get("error")          # error name, or None
        self.message = msg.get("message")      # error text
        self.elapsed = msg.get("elapsed")      # seconds from the call to its answer
        self.unstalled = self.elapsed          # the same less the machine's stalls meanwhile

    def __repr__(self):
        return f"Result(reply={self.reply!r}, error={self.error!r}, message={self.message!r})"


class Bluez:
    """Test side of one simulated Bluetooth daemon process.

    adapters: names of the adapters it has, the first the default one.
    faults: member -> "error" (an error reply), "wrong-type" (a reply of the
    wrong argument type) for the manager and adapter calls; "silent" (no
    reply at all) for the agent registration calls.
    """

    def __init__(self, bus, board=None, adapters=("hci0",), faults=None, wait_owner=True):
        argv = [PYTHON, os.path.abspath(__file__), "serve", json.dumps({"adapters": list(adapters),
                                                                        "faults": faults or {}})]
        self.proc = subprocess.Popen(argv, env=bus.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.events = []
        self._answers = {}
        self._sent = {}   # id -> when it was sent
        self._next = 0
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        ready = self.wait_event(lambda e: e.get("event") == "ready")
        self.pid = ready["pid"]
        self.unique_name = ready["unique_name"]
        self.adapter_paths = ready["adapters"]
        if wait_owner:
            self.wait_owner()
        if board is not None:
            board.on_close(self.close)

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            msg = json.loads(raw)
            with self._cond:
                if "id" in msg:
                    self._answers[msg["id"]] = msg
                else:
                    self.events.append(msg)
                self._cond.notify_all()

    def _wait(self, test, timeout, what):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = test()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    err = self.proc.stderr.read().decode() if self.proc.poll() is not None else ""
                    raise AssertionError(f"simulated Bluetooth daemon: no {what}; events={self.events!r} {err}")
                self._cond.wait(min(left, 0.1))

    def wait_event(self, match, timeout=10, start=0):
        return self._wait(lambda: next((e for e in self.events[start:] if match(e)), None), timeout,
                          "such event")

    def wait_owner(self, timeout=10):
        """Waits until this daemon owns "org.bluez" (a second one waits in the queue)."""
        return self.wait_event(lambda e: e.get("event") == "owner", timeout)

    def calls(self, member=None):
        """Manager and adapter calls received so far, in order: all that
        callers which have left the bus sent, and all the daemon has got
        before this call (see `settle`)."""
        self.settle()
        with self._cond:
            return [e for e in self.events if e.get("event") == "call" and member in (None, e["member"])]

    def settle(self, timeout=20):
        """Waits until this side has read every call the daemon got from
        callers that have ended (their bus connection is gone) and every
        call it got before now: its answer comes after them on the pipe.

        An agent may end while the record of its last call is still on its
        way to the test, or (were it not to wait for a reply) its call still
        with the bus daemon."""
        if self.proc.poll() is not None:
            self._reader.join(5)
            return
        self.answer(self._send(op="settle"), timeout)

    def wait_call(self, member, timeout=10):
        return self.wait_event(lambda e: e.get("event") == "call" and e["member"] == member, timeout)

    def _send(self, **cmd):
        with self._cond:
            self._next += 1
            cmd["id"] = self._next
            self._sent[self._next] = time.monotonic()
        self.proc.stdin.write((json.dumps(cmd) + "\n").encode())
        self.proc.stdin.flush()
        return cmd["id"]

    def answer(self, ident, timeout=30):
        from .board import ran   # not in the daemon's own process
        r = Result(self._wait(lambda: self._answers.pop(ident, None), timeout, f"answer {ident}"))
        sent, now = self._sent.pop(ident), time.monotonic()
        if r.elapsed is not None:
            r.unstalled = r.elapsed - (now - sent - ran(sent, now))
        return r

    def agent(self):
        """(bus name, object path) of the agent that registered or asked for a pairing."""
        for e in reversed(self.calls()):
            if e["member"] == "RegisterAgent":
                return e["sender"], e["args"][0]
            if e["member"] == "CreatePairedDevice":
                return e["sender"], e["args"][1]
        raise AssertionError("no agent has registered")

    def request(self, member, *args, signature=None, dest=None, path=None, interface=AGENT_INTERFACE):
        """Calls a method of the agent without waiting; returns the id for `answer`."""
        if dest is None or path is None:
            name, obj = self.agent()
            dest = dest or name
            path = path or obj
        if signature is None:
            signature = AGENT_SIGNATURES.get(member, "")
        return self._send(op="call", dest=dest, path=path, interface=interface, member=member,
                          signature=signature, args=list(args))

    def call(self, member, *args, timeout=30, **kw):
        """Calls a method of the agent and waits for its answer."""
        return self.answer(self.request(member, *args, **kw), timeout)

    def finish_pairing(self, ok=True):
        """Answers the waiting CreatePairedDevice call: the device path, or an error."""
        return self.answer(self._send(op="finish_pairing", ok=ok))

    def bus_round_trip(self):
        """The time of one call to the bus daemon itself, for reference."""
        return self.answer(self._send(op="ping"))

    def leave(self):
        """The daemon leaves the bus: its process ends."""
        if self.proc.poll() is None:
            self._send(op="leave")
            self.proc.wait(10)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except OSError:
                pass


def device_path(adapter_path, address):
    return f"{adapter_path}/dev_{address.replace(':', '_')}"


# --- the daemon process ------------------------------------------------------

def _plain(value):
    """dbus-python values as JSON values."""
    import dbus
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (int,)):
        return int(value)
    if isinstance(value, (str,)):
        return str(value)
    if isinstance(value, (list, tuple, dbus.Array, dbus.Struct)):
        return [_plain(v) for v in value]
    return str(value)


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2:].split()[0] != "Z"


def _ended(bus, name):
    """True while `name` is still on the bus though its process has ended."""
    import dbus
    try:
        pid = bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", "s", [name])
    except dbus.DBusException:
        return False   # gone from the bus
    return not _alive(int(pid))


def serve(config):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    loop = GLib.MainLoop()
    faults = config.get("faults", {})
    pid = os.getpid()
    pending = []   # waiting CreatePairedDevice calls: (device path, reply, error)
    senders = set()   # bus names of every caller so far

    def emit(**msg):
        sys.stdout.write(json.dumps(msg) + "\n")
        sys.stdout.flush()

    class NoSuchAdapter(dbus.DBusException):
        _dbus_error_name = "org.bluez.Error.NoSuchAdapter"

    class Failed(dbus.DBusException):
        _dbus_error_name = "org.bluez.Error.Failed"

    def record(member, path, sender, *args):
        senders.add(str(sender))
        emit(event="call", member=member, path=path, sender=sender, args=[_plain(a) for a in args])
        fault = faults.get(member)
        if fault == "error":
            raise Failed(f"{member} refused by the test")
        return fault

    class Adapter(dbus.service.Object):
        def __init__(self, name):
            self.name = name
            self.path = f"/org/bluez/{pid}/{name}"
            super().__init__(bus, self.path)

        @dbus.service.method("org.bluez.Adapter", in_signature="os", out_signature="", sender_keyword="sender",
                             async_callbacks=("reply", "error"))
        def RegisterAgent(self, agent, capability, sender=None, reply=None, error=None):
            if record("RegisterAgent", self.path, sender, agent, capability) != "silent":
                reply()

        @dbus.service.method("org.bluez.Adapter", in_signature="o", out_signature="", sender_keyword="sender",
                             async_callbacks=("reply", "error"))
        def UnregisterAgent(self, agent, sender=None, reply=None, error=None):
            if record("UnregisterAgent", self.path, sender, agent) != "silent":
                reply()

        @dbus.service.method("org.bluez.Adapter", in_signature="sos", out_signature="o", sender_keyword="sender",
                             async_callbacks=("reply", "error"))
        def CreatePairedDevice(self, address, agent, capability, sender=None, reply=None, error=None):
            record("CreatePairedDevice", self.path, sender, address, agent, capability)
            pending.append((device_path(self.path, address), reply, error))

    adapters = [Adapter(name) for name in config["adapters"]]

    class Manager(dbus.service.Object):
        def _adapter_reply(self, member, adapter):
            if record(member, "/", self._sender, *([] if adapter is None else [adapter])) == "wrong-type":
                return dbus.String("not a path")
            for a in adapters:
                if adapter is None or a.name == adapter or a.path == adapter:
                    return dbus.ObjectPath(a.path)
            raise NoSuchAdapter("No such adapter")

        @dbus.service.method("org.bluez.Manager", in_signature="", sender_keyword="sender")
        def DefaultAdapter(self, sender=None):
            self._sender = sender
            return self._adapter_reply("DefaultAdapter", None)

        @dbus.service.method("org.bluez.Manager", in_signature="s", sender_keyword="sender")
        def FindAdapter(self, pattern, sender=None):
            self._sender = sender
            return self._adapter_reply("FindAdapter", pattern)

    Manager(bus, "/")

    def command(cmd):
        ident = cmd["id"]
        op = cmd["op"]
        start = time.monotonic()

        def answered(*reply):
            emit(id=ident, reply=[_plain(r) for r in reply], elapsed=time.monotonic() - start)

        def failed(e):
            emit(id=ident, error=e.get_dbus_name(), message=e.get_dbus_message(), elapsed=time.monotonic() - start)

        if op == "call":
            bus.call_async(cmd["dest"], cmd["path"], cmd["interface"], cmd["member"], cmd["signature"],
                           cmd["args"], answered, failed, timeout=60)
        elif op == "finish_pairing":
            if not pending:
                emit(id=ident, error="none", message="no pairing waits")
                return
            path, reply, error = pending.pop(0)
            if cmd["ok"]:
                reply(dbus.ObjectPath(path))
            else:
                error(Failed("Authentication Failed"))
            emit(id=ident, reply=[path])
        elif op in ("ping", "settle"):
            if op == "settle":
                # the bus daemon drops a connection only after routing all it
                # read from it: once the name of a caller whose process has
                # ended is gone, its calls are here, before the answer below
                deadline = time.monotonic() + 10
                for name in sorted(senders):
                    while time.monotonic() < deadline and _ended(bus, name):
                        time.sleep(0.01)
            # a round trip through the bus daemon: what it had routed here
            # before is dispatched before its reply
            bus.call_async("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                           "", [], answered, failed)
        elif op == "leave":
            bus.close()
            loop.quit()

    def on_stdin(fd, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command(json.loads(line))
        return True

    def acquired(name):
        if name == "org.bluez":
            emit(event="owner", unique_name=bus.get_unique_name())

    bus.add_signal_receiver(acquired, signal_name="NameAcquired", dbus_interface="org.freedesktop.DBus",
                            bus_name="org.freedesktop.DBus")
    # queued, not refused, while another daemon still holds the name
    bus.request_name("org.bluez", 0)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_stdin)
    emit(event="ready", pid=pid, unique_name=bus.get_unique_name(), adapters=[a.path for a in adapters])
    loop.run()


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "serve":
        serve(json.loads(sys.argv[2]))
    else:
        sys.exit("usage: bluez.py serve CONFIG")
