"""LED class lines (/sys/class/leds/<name>) with every write kept in order."""
from . import attrfs


class Led:
    def __init__(self, testbed, name, brightness="0\n", trigger="[none]\n"):
        self.name = name
        self.syspath = testbed.add_device("leds", name, None, ["max_brightness", "1"], [])
        self.brightness = testbed.serve(self.syspath, "brightness", attrfs.Attr(brightness))
        self.trigger = testbed.serve(self.syspath, "trigger", attrfs.Attr(trigger))

    def writes(self):
        """[(time, 'brightness' or 'trigger', text)] of this line, in order."""
        out = [(t, "brightness", w) for t, w in self.brightness.writes]
        out += [(t, "trigger", w) for t, w in self.trigger.writes]
        return [(t, what, w.decode(errors="replace").strip()) for t, what, w in sorted(out)]


def add_leds(testbed, *names):
    return {n: Led(testbed, n) for n in names}
