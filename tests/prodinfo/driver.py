"""Runs prodinfo's access layer through the test driver and reads its answer."""
import re


class Answer:
    def __init__(self, program):
        self.program = program
        self.status = program.status
        self.stdout = program.stdout
        self.stderr = program.stderr
        self.result = None
        self.data = None
        self._texts = []
        for line in program.stdout:
            # the layer's texts do not always end their line: the driver's
            # result may follow on the same one
            m = re.fullmatch(r"(.*?)result (-?\d+)", line)
            if m:
                self.result = int(m.group(2))
                line = m.group(1)
                if not line:
                    continue
            m = re.fullmatch(r"data((?: [0-9a-f]{2})*)", line)
            if m:
                self.data = bytes.fromhex(m.group(1))
            elif not re.fullmatch(r"(record|triplet) .*", line):
                self._texts.append(line)

    def texts(self):
        """What the layer printed, without the driver's own lines."""
        return self._texts


def drive(board, *args, timeout=60):
    p = board.run("prodinfo_driver", *args, timeout=timeout)
    assert p.status == 0, (p.status, p.stdout, p.stderr)
    return Answer(p)


def chunks(fid, n):
    """The (id, count) of each exchange of a ranged transfer."""
    return [((fid + k) % 256, min(32, n - k)) for k in range(0, n, 32)]
