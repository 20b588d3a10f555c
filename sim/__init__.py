"""The emulated board: what the programs meet on a development machine.

namespace  the private mount and IPC namespace with the board's /var, /tmp, /mnt and /etc
board      starts the real programs on the emulated board and watches them
testbed    the umockdev testbed (sysfs devices, device nodes) and its preload
attrfs     sysfs attributes served through FUSE: every write seen in order, refused writes
leds       LED class lines

Device models and peers of each program are modules of their own beside these.
"""
