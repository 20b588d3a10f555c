"""agent on the board's system bus, against the simulated Bluetooth daemon."""
import signal

import dbus
import pytest

from sim.bluez import Bluez, SystemBus, device_path

REJECTED = "org.bluez.Error.Rejected"
UNKNOWN = "org.freedesktop.DBus.Error.UnknownMethod"
DENIED = "org.freedesktop.DBus.Error.AccessDenied"
ADDRESS = "00:11:22:33:44:55"
USAGE = ["Bluetooth agent ver 4.101", "", "Usage:",
         "\tagent [--adapter adapter-path] [--path agent-path] <passkey> [<device>]", ""]


def serving(bluez, program, member="RegisterAgent"):
    """Waits until the agent has made its call to the daemon and serves its bus."""
    bluez.wait_call(member)
    name, path = bluez.agent()
    # the bus library answers Peer.Ping itself, only from the agent's main loop
    assert bluez.call("Ping", dest=name, path=path, interface="org.freedesktop.DBus.Peer").error is None
    assert program.returncode is None
    return name, path


def start(board, bluez, *args, member="RegisterAgent"):
    p = board.start("agent", *args)
    serving(bluez, p, member)
    return p


def members(bluez):
    return [c["member"] for c in bluez.calls()]


def test_registers_on_the_default_adapter_and_unregisters_on_sigint(board, bluez):
    p = start(board, bluez, "1234")
    reg = bluez.calls("RegisterAgent")[0]
    assert reg["path"] == bluez.adapter_paths[0]
    assert reg["args"] == [f"/org/bluez/agent_{p.pid}", "DisplayYesNo"]
    p.send_signal(signal.SIGINT)
    assert p.wait() == 0
    assert members(bluez) == ["DefaultAdapter", "RegisterAgent", "UnregisterAgent"]
    unreg = bluez.calls("UnregisterAgent")[0]
    assert (unreg["path"], unreg["args"]) == (bluez.adapter_paths[0], [f"/org/bluez/agent_{p.pid}"])
    assert p.stdout == [] and p.stderr == []


@pytest.mark.parametrize("args", [["-a", "hci1", "-p", "/my/agent", "-c", "NoInputNoOutput"],
                                  ["--adapter", "hci1", "--path", "/my/agent", "--capabilites", "NoInputNoOutput"]])
def test_registers_on_a_named_adapter_with_its_path_and_capability(board, bluez, args):
    p = start(board, bluez, *args, "1234")
    assert bluez.calls("FindAdapter")[0]["args"] == ["hci1"]
    reg = bluez.calls("RegisterAgent")[0]
    assert (reg["path"], reg["args"]) == (bluez.adapter_paths[1], ["/my/agent", "NoInputNoOutput"])
    assert p.stop(signal.SIGTERM) == 0
    assert bluez.calls("UnregisterAgent")[0]["args"] == ["/my/agent"]


DEV = "/org/bluez/1/hci0/dev_00_11_22_33_44_55"


@pytest.mark.parametrize("passkey, number", [("123456", 123456), ("000042", 42), ("abc", 0), (" +77x", 77)])
def test_requests_are_answered_with_the_passkey(board, bluez, passkey, number):
    p = start(board, bluez, passkey)
    assert bluez.call("RequestPinCode", DEV).reply == [passkey]
    assert bluez.call("RequestPasskey", DEV).reply == [number]
    assert bluez.call("RequestConfirmation", DEV, 987654).reply == []
    assert bluez.call("Authorize", DEV, "0000110e-0000-1000-8000-00805f9b34fb").reply == []
    p.stop(signal.SIGINT)
    assert p.stdout == [f"Pincode request for device {DEV}", f"Passkey request for device {DEV}",
                        f"Confirmation request of 987654 for device {DEV}", f"Authorizing request for {DEV}"]
    assert p.stderr == []


def test_reject_refuses_every_request_silently_but_acknowledges_cancel_and_release(board, bluez):
    p = start(board, bluez, "-r", "1234")
    for member, args in [("RequestPinCode", [DEV]), ("RequestPasskey", [DEV]),
                         ("RequestConfirmation", [DEV, 1]), ("Authorize", [DEV, "uuid"])]:
        r = bluez.call(member, *args)
        assert (r.error, r.message) == (REJECTED, ""), member
    assert bluez.call("Cancel").reply == []
    assert bluez.call("Release").reply == []
    assert p.wait() == 0
    assert p.stdout == ["Request canceled"]
    assert p.stderr == ["Agent has been released"]
    assert "UnregisterAgent" not in members(bluez)


def test_delay_holds_pin_passkey_and_confirmation_but_not_authorize(board, bluez):
    p = start(board, bluez, "-d", "1", "4321")
    r = bluez.call("RequestPinCode", DEV)
    assert r.reply == ["4321"] and r.elapsed >= 1.0
    r = bluez.call("RequestConfirmation", DEV, 5)
    assert r.reply == [] and r.elapsed >= 1.0
    r = bluez.call("Authorize", DEV, "uuid")
    assert r.reply == [] and r.unstalled < 1.0
    p.stop(signal.SIGINT)
    assert p.stdout == [f"Pincode request for device {DEV}", "Waiting for 1 seconds",
                        f"Confirmation request of 5 for device {DEV}", "Waiting for 1 seconds",
                        f"Authorizing request for {DEV}"]


@pytest.mark.parametrize("args", [["-r", "-d", "1"], ["-d", "-3"]])
def test_no_wait_with_reject_or_a_negative_delay(board, bluez, args):
    p = start(board, bluez, *args, "4321")
    r = bluez.call("RequestPasskey", DEV)
    assert r.unstalled < 1.0
    p.stop(signal.SIGINT)
    assert not any("Waiting" in line for line in p.stdout)


def test_cancel_is_acknowledged_and_release_ends_the_agent_without_unregistering(board, bluez):
    p = start(board, bluez, "1234")
    assert bluez.call("Cancel").reply == []
    assert p.wait_for("^Request canceled$")
    assert bluez.call("Release").reply == []
    assert p.wait() == 0
    assert p.stderr == ["Agent has been released"]
    assert members(bluez) == ["DefaultAdapter", "RegisterAgent"]


@pytest.mark.parametrize("ok", [True, False])
def test_pairing_with_a_device_ends_when_the_daemon_answers(board, bluez, ok):
    p = start(board, bluez, "0000", ADDRESS, member="CreatePairedDevice")
    pair = bluez.calls("CreatePairedDevice")[0]
    assert pair["path"] == bluez.adapter_paths[0]
    assert pair["args"] == [ADDRESS, f"/org/bluez/agent_{p.pid}", "DisplayYesNo"]
    dev = device_path(bluez.adapter_paths[0], ADDRESS)
    assert bluez.call("RequestPinCode", dev).reply == ["0000"]
    # with a device, Release is answered but does not end the agent
    assert bluez.call("Release").reply == []
    assert bluez.call("Cancel").reply == []
    assert p.returncode is None
    bluez.finish_pairing(ok)
    assert p.wait() == 0
    assert members(bluez) == ["DefaultAdapter", "CreatePairedDevice"]
    assert p.stdout == [f"Pincode request for device {dev}", "Request canceled"]


def test_a_pairing_the_daemon_never_answers_ends_at_the_bus_librarys_default_timeout(board):
    # a bus that would let the call wait for ten minutes: only the agent's
    # own reply timeout (the library's default, 25 s) can end the wait
    bluez = Bluez(SystemBus(board, reply_timeout=600000), board)
    p = start(board, bluez, "0000", ADDRESS, member="CreatePairedDevice")
    dev = device_path(bluez.adapter_paths[0], ADDRESS)
    # requests of the pairing are still served while its reply is awaited
    assert bluez.call("RequestPinCode", dev).reply == ["0000"]
    assert p.wait(timeout=60) == 0
    assert members(bluez) == ["DefaultAdapter", "CreatePairedDevice"]
    assert p.stdout == [f"Pincode request for device {dev}"]
    assert p.stderr == []


def test_an_unregistration_the_daemon_never_answers_ends_all_the_same(board):
    bluez = Bluez(SystemBus(board, reply_timeout=600000), board, faults={"UnregisterAgent": "silent"})
    p = start(board, bluez, "1234")
    p.send_signal(signal.SIGINT)
    assert p.wait(timeout=60) == 0
    assert p.stderr[0] == "Can't unregister agent"
    assert len(p.stderr) == 2   # and the bus library's reason


def test_an_option_after_the_passkey_is_the_device(board, bluez):
    p = start(board, bluez, "1234", "-r", member="CreatePairedDevice")
    assert bluez.calls("CreatePairedDevice")[0]["args"][0] == "-r"
    assert bluez.call("RequestPinCode", DEV).reply == ["1234"]
    assert p.stop(signal.SIGTERM) == 0
    assert "UnregisterAgent" not in members(bluez)


def test_sigterm_with_a_device_sends_no_unregister(board, bluez):
    p = start(board, bluez, "1234", ADDRESS, member="CreatePairedDevice")
    assert p.stop(signal.SIGTERM) == 0
    assert members(bluez) == ["DefaultAdapter", "CreatePairedDevice"]


def test_the_daemon_leaving_the_bus_ends_the_agent(board, bluez):
    p = start(board, bluez, "1234")
    bluez.leave()
    assert p.wait() == 0
    assert p.stderr == ["Agent has been terminated"]


def test_a_closed_bus_connection_ends_the_agent_after_a_failed_unregister(board, bus, bluez):
    p = start(board, bluez, "1234")
    bus.stop(signal.SIGKILL)
    assert p.wait() == 0
    assert p.stderr[0] == "Can't unregister agent"
    assert len(p.stderr) == 2   # and the bus library's reason


def test_a_daemon_restarted_under_a_new_owner_is_served(board, bus, bluez):
    p = start(board, bluez, "1234")
    agent = bluez.agent()
    second = Bluez(bus, board, adapters=("hci0",), wait_owner=False)
    bluez.leave()
    second.wait_owner()
    r = second.call("RequestPinCode", DEV, dest=agent[0], path=agent[1])
    assert r.reply == ["1234"]
    assert p.returncode is None
    p.send_signal(signal.SIGINT)
    assert p.wait() == 0
    # the new daemon has its own adapter paths and no longer knows the old one
    assert second.calls() == []
    assert p.stderr[0] == "Can't unregister agent"
    assert "Agent has been terminated" not in p.stderr


def test_callers_other_than_the_daemon_are_refused_and_never_see_the_passkey(board, bus, bluez):
    p = start(board, bluez, "135790")
    name, path = bluez.agent()
    other = bus.connect()
    for member, sig, args in [("RequestPinCode", "o", [DEV]), ("RequestPasskey", "o", [DEV]),
                              ("RequestConfirmation", "ou", [DEV, 1]), ("Authorize", "os", [DEV, "u"]),
                              ("Cancel", "", []), ("Release", "", []), ("RequestPinCode", "", [])]:
        with pytest.raises(dbus.DBusException) as e:
            other.call_blocking(name, path, "org.bluez.Agent", member, sig, args)
        assert e.value.get_dbus_name() == DENIED, member
        assert "135790" not in str(e.value)
    # a forged NameOwnerChanged does not end the agent either
    msg = dbus.lowlevel.SignalMessage("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged")
    msg.append("org.bluez", bluez.unique_name, "", signature="sss")
    other.send_message(msg)
    other.flush()
    assert bluez.call("RequestPinCode", DEV).reply == ["135790"]
    assert p.returncode is None
    other.close()
    assert p.stop(signal.SIGINT) == 0
    assert p.stdout == [f"Pincode request for device {DEV}"]
    assert p.stderr == []


def test_malformed_calls_get_the_default_answer_and_never_crash_the_agent(board, bluez):
    p = start(board, bluez, "1234")
    cases = [
        ("RequestPinCode", "", [], "org.bluez.Agent"),
        ("RequestPinCode", "s", ["not a path"], "org.bluez.Agent"),
        ("RequestPasskey", "u", [5], "org.bluez.Agent"),
        ("RequestConfirmation", "o", [DEV], "org.bluez.Agent"),
        ("RequestConfirmation", "os", [DEV, "5"], "org.bluez.Agent"),
        ("Authorize", "o", [DEV], "org.bluez.Agent"),
        ("Authorize", "ss", ["a", "b"], "org.bluez.Agent"),
        ("Pair", "o", [DEV], "org.bluez.Agent"),
        ("RequestPinCode", "o", [DEV], "org.bluez.Agent2"),
        ("Release", "", [], "org.example.Other"),
    ]
    for member, sig, args, interface in cases:
        r = bluez.call(member, *args, signature=sig, interface=interface)
        assert r.error == UNKNOWN, (member, sig, interface)
    # extra arguments after the expected ones are not looked at
    assert bluez.call("RequestPinCode", DEV, "extra", signature="os").reply == ["1234"]
    assert bluez.call("RequestPasskey", DEV).reply == [1234]
    assert p.returncode is None
    assert p.stop(signal.SIGINT) == 0
    assert p.stdout == [f"Pincode request for device {DEV}", f"Passkey request for device {DEV}"]
    assert "".join(p.stderr) == ("Invalid arguments for RequestPinCode method" * 2
                                 + "Invalid arguments for RequestPasskey method"
                                 + "Invalid arguments for Authorize method" * 2)


@pytest.mark.parametrize("args, stdout, stderr, calls", [
    (["-p", "agent", "1234"], [], ["Invalid path"], []),
    (["-p", "/a//b", "1234"], [], ["Invalid path"], []),
    (["-p", "/a-b", "1234"], [], ["Invalid path"], []),
    ([], USAGE, [], []),
    (["-x", "1234"], None, None, []),
    (["-a"], None, None, []),
    (["--capabilities", "NoInputNoOutput", "1234"], None, None, []),
    (["-a", "hci9", "1234"], [], ["Can't find adapter hci9", "No such adapter"], ["FindAdapter"]),
    (["\udcff"], [], ["Invalid argument: not UTF-8 text"], []),
])
def test_set_up_failures_end_with_status_1(board, bluez, args, stdout, stderr, calls):
    p = board.run("agent", *args)
    assert p.status == 1
    if stdout is not None:
        assert p.stdout == stdout
    if stderr is not None:
        assert p.stderr == stderr
    assert members(bluez) == calls


def test_help_prints_the_usage_with_status_0(board):
    p = board.run("agent", "-h")
    assert (p.status, p.stdout, p.stderr) == (0, USAGE, [])


@pytest.mark.parametrize("faults, adapters, stderr", [
    ({"DefaultAdapter": "wrong-type"}, ("hci0",), "Can't get reply arguments\n"),
    ({}, (), "Can't get default adapter\nNo such adapter\n"),
    ({"RegisterAgent": "error"}, ("hci0",), "Can't register agent\nRegisterAgent refused by the test\n"),
])
def test_daemon_refusals_end_with_status_1(board, bus, faults, adapters, stderr):
    daemon = Bluez(bus, board, adapters=adapters, faults=faults)
    p = board.run("agent", "1234")
    assert p.status == 1
    text = "\n".join(p.stderr) + "\n"
    assert text.startswith(stderr)
    assert "UnregisterAgent" not in members(daemon)


def test_no_daemon_and_no_bus(board, bus):
    p = board.run("agent", "1234")
    assert p.status == 1
    assert p.stderr[0] == "Can't get default adapter"
    assert "org.bluez" in p.stderr[1]

    p = board.run("agent", "1234", env={"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/var/run/dbus/none"})
    assert (p.status, p.stderr) == (1, ["Can't get on system bus"])
