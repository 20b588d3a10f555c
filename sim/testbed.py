"""The umockdev testbed of the emulated board.

Programs started on the board run with umockdev's preload, which maps /sys
and /dev onto the testbed. Device models add their devices here; attributes
that must see every write, refuse writes or compute their reads are served
through the board's AttrFS.
"""
import os
import threading

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import GLib, UMockdev  # noqa: E402

from . import attrfs  # noqa: E402

PRELOAD = "libumockdev-preload.so.0"


class Testbed:
    def __init__(self):
        self.tb = UMockdev.Testbed.new()
        self.root = self.tb.get_root_dir()
        self.fs = attrfs.AttrFS()
        # ioctl and read handlers of emulated device nodes run on this loop
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.thread = threading.Thread(target=self.loop.run, daemon=True)
        self.thread.start()

    def env(self):
        """What a program needs in its environment to meet the testbed."""
        return {"LD_PRELOAD": PRELOAD, "UMOCKDEV_DIR": self.root}

    def add_device(self, subsystem, name, parent=None, attributes=(), properties=()):
        """Adds a sysfs device; attributes and properties are flat name, value lists.
        Returns its sysfs path (/sys/devices/...)."""
        return self.tb.add_device(subsystem, name, parent, list(attributes), list(properties))

    def serve(self, syspath, name, attr):
        """Serves attribute `name` of the device at `syspath` through the AttrFS."""
        rel = syspath.lstrip("/") + "/" + name
        target = self.fs.add(rel, attr)
        path = os.path.join(self.root, rel)
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)
        return attr

    def attach_ioctl(self, devnode, handler):
        """Attaches a UMockdev.IoctlBase handler; it runs on the testbed's own loop.

        The loop thread owns the context, so the attach itself runs there:
        another thread cannot make that context its thread default."""
        done = threading.Event()
        failure = []

        def attach():
            self.context.push_thread_default()
            try:
                self.tb.attach_ioctl(devnode, handler)
            except Exception as e:  # handed to the caller's thread
                failure.append(e)
            finally:
                self.context.pop_thread_default()
                done.set()
            return False

        self.context.invoke_full(GLib.PRIORITY_DEFAULT, attach)
        if not done.wait(10):
            raise RuntimeError(f"attaching {devnode} timed out")
        if failure:
            raise failure[0]

    def path(self, syspath):
        """Where a sysfs or dev path lies in the testbed."""
        return os.path.join(self.root, syspath.lstrip("/"))

    def close(self):
        self.fs.close()
        self.loop.quit()
        self.thread.join(timeout=5)
        self.tb = None
