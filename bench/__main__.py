"""make bench: every benchmark of bench/, each printing its figures beside
their reference. Benchmarks measure; they never pass or fail."""
import importlib
import os
import pkgutil
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    names = argv or sorted(m.name for m in pkgutil.iter_modules([here]) if m.name.startswith("bench_"))
    for name in names:
        print(f"== {name}", flush=True)
        importlib.import_module(f"bench.{name}").main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
