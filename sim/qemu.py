"""Board builds on the emulated board: user-mode qemu runs their ARM programs.

qemu-user passes the programs' system calls to the development machine's
kernel, so System V IPC, sockets, pseudo-terminals and signals are the real
ones. The board's C library is not there: every ARM C library this machine
has (the cross compilers' and any multiarch one) is hidden on the board, and
qemu gets no library prefix (-L, QEMU_LD_PREFIX), so only a program that
carries its own C library starts.
"""
import os
import subprocess

EMULATOR = "qemu-arm-static"
BOARD_ABIS = ("armhf", "armel")
EM_ARM = 40

# where Debian keeps ARM C libraries and loaders; qemu's own default prefix
C_LIBRARY_DIRS = ("/usr/arm-linux-gnueabihf", "/usr/arm-linux-gnueabi",
                  "/usr/lib/arm-linux-gnueabihf", "/usr/lib/arm-linux-gnueabi",
                  "/lib/arm-linux-gnueabihf", "/lib/arm-linux-gnueabi",
                  "/etc/qemu-binfmt")
LOADERS = ("/lib/ld-linux-armhf.so.3", "/lib/ld-linux.so.3",
           "/usr/lib/ld-linux-armhf.so.3", "/usr/lib/ld-linux.so.3")
MOUNT_NAME = "board-no-arm-libc"


def is_arm(path):
    """True for an ARM ELF file."""
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError:
        return False
    return head[:4] == b"\x7fELF" and int.from_bytes(head[18:20], "little") == EM_ARM


def _mount_points():
    with open("/proc/self/mountinfo") as f:
        return {line.split()[4] for line in f}


def hide_c_libraries():
    """Covers every ARM C library and loader of the machine (once per namespace)."""
    covered = _mount_points()
    for d in C_LIBRARY_DIRS:
        real = os.path.realpath(d)
        if os.path.isdir(real) and real not in covered:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755,size=64k", MOUNT_NAME, real], check=True)
            covered.add(real)
    for loader in LOADERS:
        real = os.path.realpath(loader)
        if os.path.isfile(real) and real not in covered:
            # a loader kept outside those folders: an empty file in its place
            subprocess.run(["mount", "--bind", "/dev/null", real], check=True)
            covered.add(real)


def command(path, args):
    return [EMULATOR, path, *args]


def clean_env(env):
    """The environment without qemu's own settings (a library prefix above all)."""
    return {k: v for k, v in env.items() if not k.startswith("QEMU_")}
