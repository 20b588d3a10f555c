"""agent: reply latency to RequestPinCode without delay, seen from the
Bluetooth daemon, beside one round trip to the bus daemon itself.
hciver: run time against a controller that answers at once, beside the
start of a program that does nothing."""
import statistics
import time

from sim import board as simboard
from sim.bluez import Bluez, SystemBus
from sim.hci_controller import Controller

CALLS = 300
RUNS = 30
DEV = "/org/bluez/1/hci0/dev_00_11_22_33_44_55"


def ms(values):
    return f"median {statistics.median(values) * 1000:.2f} ms, p95 {sorted(values)[int(len(values) * 0.95)] * 1000:.2f} ms"


def bench_agent():
    b = simboard.Board()
    try:
        bus = SystemBus(b)
        bluez = Bluez(bus, b)
        p = b.start("agent", "0000")
        bluez.wait_call("RegisterAgent")
        agent = [bluez.call("RequestPinCode", DEV).elapsed for _ in range(CALLS)]
        bus_only = [bluez.bus_round_trip().elapsed for _ in range(CALLS)]
        p.stop()
        print(f"agent RequestPinCode reply, {CALLS} calls: {ms(agent)}; "
              f"bus daemon GetId round trip: {ms(bus_only)}")
    finally:
        b.close()


def bench_hciver():
    b = simboard.Board()
    try:
        c = Controller(b)
        runs, floor = [], []
        for _ in range(RUNS):
            t = time.perf_counter()
            p = b.run("hciver", "-u", c.path, "-n", "texas")
            runs.append(time.perf_counter() - t)
            assert p.status == 0
            t = time.perf_counter()
            b.run("/bin/true")
            floor.append(time.perf_counter() - t)
        print(f"hciver against a prompt controller, {RUNS} runs: {ms(runs)}; /bin/true: {ms(floor)}")
    finally:
        b.close()


def main():
    bench_agent()
    bench_hciver()
