"""One scene per program for `make run`: def scene(board)."""


def say(text):
    print(f"   [board] {text}", flush=True)


def show(program, prefix="   "):
    """Prints what a finished program printed, and its status."""
    for line in program.stdout:
        print(f"{prefix}{line}")
    for line in program.stderr:
        print(f"{prefix}(stderr) {line}")
    print(f"{prefix}exit status {program.status}", flush=True)
