"""Private mount and IPC namespace of the emulated board.

The board's /var, /tmp and /mnt are empty tmpfs, its /etc an overlay on the
development machine's: whatever a program writes there, and every System V
object it makes, vanish with the namespace and are never seen outside it.
"""
import os
import shutil
import subprocess
import sys

MARK = "BOARD_SIM_NS"
# the id of one make check run, in the environment of every process of it:
# one still alive after the run was left behind
RUN_MARK = "BOARD_CHECK_RUN"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOARD_DIRS = ("/var", "/tmp", "/mnt")
SCRATCH = "/mnt/.board"   # upper and work folders of the /etc overlay


def _mounts():
    with open("/proc/self/mountinfo") as f:
        return [line.split() for line in f]


def inside():
    """True when this process runs inside an emulated board's namespace."""
    if os.environ.get(MARK) != "1":
        return False
    return any(m[4] == "/var" and "board-var" in m for m in _mounts())


def real_root():
    """True when root here is the machine's root, not a user namespace's."""
    with open("/proc/self/uid_map") as f:
        inner, outer, _ = f.readline().split()
    return os.geteuid() == 0 and outer == "0"


def enter_command(argv):
    """The command line that runs argv in a new namespace, set up by `sim/enter`."""
    enter = os.path.join(os.path.dirname(os.path.abspath(__file__)), "enter")
    return [enter] + list(argv)


def _mount(*args):
    subprocess.run(["mount", *args], check=True)


def _umount(path):
    subprocess.run(["umount", "-l", path], check=False, stderr=subprocess.DEVNULL)


def _clear(top):
    """Empties a board folder, but for the path down to a checkout bound into it."""
    for name in os.listdir(top):
        path = os.path.join(top, name)
        if path == ROOT:
            continue
        if ROOT.startswith(path + "/"):
            _clear(path)
        elif os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.remove(path)


def reset():
    """Give the board fresh, empty /var, /tmp, /mnt and /etc overlay, and no IPC objects."""
    mounts = _mounts()
    board = {m[4] for m in mounts if any(x.startswith("board-") for x in m[5:])}
    ns = os.readlink("/proc/self/ns/mnt")
    stamp = os.path.join(SCRATCH, "namespace")
    try:
        with open(stamp) as f:
            ours = f.read() == ns
    except OSError:
        ours = False
    if "/etc" in board:
        _umount("/etc")
    if not ours:
        # The first board of this namespace. Its folders may be a parent
        # board's, shared with it: new tmpfs go on top, never clearing those.
        # A checkout below one of them (a CI clone in /tmp, say) stays
        # visible: it is bound back into the fresh tmpfs.
        keep = os.open(ROOT, os.O_PATH | os.O_DIRECTORY) if any(ROOT.startswith(d + "/") for d in BOARD_DIRS) else None
        _mount("-t", "tmpfs", "-o", "mode=755", "board-var", "/var")
        _mount("-t", "tmpfs", "-o", "mode=1777", "board-tmp", "/tmp")
        _mount("-t", "tmpfs", "-o", "mode=755", "board-mnt", "/mnt")
        if keep is not None:
            os.makedirs(ROOT)
            subprocess.run(["mount", "--no-canonicalize", "--bind", f"/proc/self/fd/{keep}", ROOT],
                           check=True, pass_fds=[keep])
            os.close(keep)
    else:
        # Later boards reuse the tmpfs: what a test mounted below them goes, then their contents.
        subs = sorted((m[4] for m in mounts
                       if m[4].startswith(tuple(d + "/" for d in BOARD_DIRS)) and m[4] != ROOT
                       and not ROOT.startswith(m[4] + "/")), key=len, reverse=True)
        for path in subs:
            _umount(path)
        for d in BOARD_DIRS:
            _clear(d)
    os.makedirs(SCRATCH + "/upper")
    os.makedirs(SCRATCH + "/work")
    with open(stamp, "w") as f:
        f.write(ns)
    _mount("-t", "overlay", "-o",
           f"lowerdir=/etc,upperdir={SCRATCH}/upper,workdir={SCRATCH}/work", "board-etc", "/etc")
    for d in ("/var/run", "/var/lock", "/var/log", "/var/tmp"):
        os.makedirs(d, exist_ok=True)
    os.chmod("/var/tmp", 0o1777)
    subprocess.run(["ipcrm", "--all"], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main(argv):
    if not argv:
        print("usage: sim/enter COMMAND [ARG...]", file=sys.stderr)
        return 2
    if os.environ.get(MARK) != "1":
        unshare = ["unshare", "--mount", "--ipc", "--propagation", "private"]
        if os.geteuid() != 0:
            unshare[1:1] = ["--user", "--map-root-user"]
        env = dict(os.environ, **{MARK: "1"})
        os.execvpe(unshare[0], unshare + ["--", sys.executable, os.path.abspath(__file__)] + argv, env)
    reset()
    os.execvp(argv[0], argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
