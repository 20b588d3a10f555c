"""make run: the system on the emulated board, each program in turn.

Every program has a scene in sim/scenes/ named after it; a scene sets up
the board's devices and peers, starts the program and tells what it sees.
"""
import importlib
import os
import pkgutil
import sys

from . import board as simboard
from . import scenes

ORDER = ["qdrain", "prodinfo", "hciver", "agent", "tiltd", "voxcmd"]


def main(argv):
    found = {m.name for m in pkgutil.iter_modules(scenes.__path__)}
    wanted = argv or [n for n in ORDER if n in found] + sorted(found - set(ORDER))
    for name in wanted:
        if not os.path.exists(os.path.join(simboard.build_dir(), "bin", name)) and name in ORDER:
            print(f"== {name}: not built", flush=True)
            continue
        print(f"== {name}", flush=True)
        b = simboard.Board()
        try:
            importlib.import_module(f"sim.scenes.{name}").scene(b)
        finally:
            b.close()
        print(flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
