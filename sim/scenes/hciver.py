"""hciver asks the Bluetooth controller on its UART for its local version
and names the fitted module by its exit status."""
from sim.hci_controller import NOISE, Controller, version_event
from sim.scenes import say, show


def scene(board):
    for subversion, name in [(0xAC20, "11.8.32"), (0x1F0F, "7.6.15")]:
        c = Controller(board, [[NOISE, version_event(subversion=subversion)]])
        say(f"controller on {c.path}: a few noise bytes, then version {name}, LMP subversion 0x{subversion:04X}")
        show(board.run("hciver", "-u", c.path, "-n", "texas"))
