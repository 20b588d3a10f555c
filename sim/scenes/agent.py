"""The Bluetooth daemon asks the agent for a PIN while pairing with a
device, and later for an authorization while the agent is registered."""
import signal

from sim.bluez import Bluez, SystemBus, device_path
from sim.scenes import say, show

ADDRESS = "00:11:22:33:44:55"


def scene(board):
    bus = SystemBus(board)
    bluez = Bluez(bus, board, adapters=("hci0",))
    say(f"the Bluetooth daemon runs on the system bus with adapter {bluez.adapter_paths[0]}")

    p = board.start("agent", "0000", ADDRESS)
    call = bluez.wait_call("CreatePairedDevice")
    say(f"agent asked the daemon to pair: CreatePairedDevice{tuple(call['args'])}")
    dev = device_path(bluez.adapter_paths[0], ADDRESS)
    say(f"the device asks for a PIN; the agent answers {bluez.call('RequestPinCode', dev).reply[0]!r}")
    bluez.finish_pairing(True)
    say("the daemon reports the pairing done")
    p.status = p.wait()
    show(p)

    p = board.start("agent", "-c", "NoInputNoOutput", "1234")
    call = bluez.wait_call("RegisterAgent")
    say(f"agent registered: RegisterAgent{tuple(call['args'])}")
    r = bluez.call("Authorize", dev, "0000110b-0000-1000-8000-00805f9b34fb")
    say(f"audio service authorization: {'granted' if r.error is None else r.error}")
    other = bus.connect()
    try:
        other.call_blocking(*bluez.agent(), "org.bluez.Agent", "RequestPinCode", "o", [dev])
    except Exception as e:   # noqa: BLE001 - shown, not handled
        say(f"another program asking the agent for the PIN: {e.get_dbus_name()}")
    other.close()
    p.send_signal(signal.SIGINT)
    p.status = p.wait()
    say(f"after SIGINT the daemon got: {[c['member'] for c in bluez.calls()][-1]}")
    show(p)
