"""The mounting-attitude configuration file: first reading, re-reading every
300 ms, regeneration, and what bad files do."""
import math
import os

import pytest

from .conftest import CONF, CONF_HEAD, conf_text, read, replace, wait_until, write

REGEN = f"Can't find {CONF}, generate default parameter."


def changed(before, after):
    return ["tiltd: parameters has changed:", f"\tbefore: x: {before[0]}, y: {before[1]}",
            f"\tafter: x: {after[0]}, y: {after[1]}"]


def wait_change(s, start, before, after, timeout=5):
    s.wait_for(r"^\tafter: ", timeout, start=start)
    out = s.lines(start)
    i = out.index("tiltd: parameters has changed:")
    assert out[i:i + 3] == changed(before, after)


def test_missing_file_is_made_with_zeros(start_tiltd):
    s = start_tiltd("2", "x")
    s.first_conf_pass()
    wait_until(lambda: os.path.exists(CONF) and read(CONF) == conf_text(0, 0), 3, "the zero file")
    os.remove(CONF)
    wait_until(lambda: os.path.exists(CONF), 2, "regeneration after removal")
    s.p.stop()
    # the message has no line end of its own
    assert sum(line.count(REGEN) for line in s.p.stdout) == 2
    assert not any("parameters has changed" in line for line in s.p.stdout)


def test_reading_and_re_reading(start_tiltd):
    write(CONF, "y=-2\nx=1.5\n")
    s = start_tiltd("2", "x")
    s.first_conf_pass()
    wait_change(s, 0, ("2.00", "0.00"), ("1.50", "-2.00"))
    assert read(CONF) == "y=-2\nx=1.5\n"   # accepted as it is, not rewritten

    steps = [
        # (file text, change expected (before, after) or None, file afterwards)
        ("x=1.2345\ny=-2\n", (("1.50", "-2.00"), ("1.23", "-2.00")), None),
        ("x=1.2345\ny=-2\n#same values\n", None, None),
        ("x=abc\ny=-2\n", (("1.23", "-2.00"), ("0.00", "-2.00")), None),
        # incomplete: zeros without a message, the file made anew
        (CONF_HEAD + "x=4\n", None, conf_text(0, 0)),
        ("x=0\ny=0\n", None, None),
    ]
    for text, change, after in steps:
        m = s.mark()
        write(CONF, text)
        if change:
            wait_change(s, m, *change)
        else:
            s.conf_passes(2)
            assert s.count("parameters has changed", m) == 0, text
        if after is not None:
            wait_until(lambda: read(CONF) == after, 2, f"rewrite after {text!r}")
        else:
            assert read(CONF) == text


def test_values_that_are_no_finite_number_count_as_missing(sensors, start_tiltd):
    sensors(gyro=False)
    write(CONF, conf_text(0, 0))
    s = start_tiltd()
    s.first_conf_pass()
    for bad in ["x=nan\ny=2\n", "x=1\ny=nan\n", "x=inf\ny=2\n", "x=1\ny=-inf\n",
                "x=1e40\ny=2\n", "x=1\ny=-1e40\n", "x=NAN(1)\ny=INFINITY\n"]:
        m = s.mark()
        replace(CONF, "x=1\ny=2\n")
        wait_change(s, m, ("0.00", "0.00"), ("1.00", "2.00"))
        m = s.mark()
        replace(CONF, bad)
        # incomplete: zeros without a message, the file made anew
        wait_until(lambda: read(CONF) == conf_text(0, 0), 2, f"rewrite after {bad!r}")
        s.conf_passes(2)
        assert s.count("parameters has changed", m) == 0, bad
        assert math.isfinite(s.record["orientation"]), bad


def test_keys_only_beyond_200_bytes_count_as_missing(start_tiltd):
    write(CONF, "#" + "-" * 240 + "\nx=1\ny=1\n")
    s = start_tiltd()
    s.first_conf_pass()
    wait_until(lambda: read(CONF) == conf_text(0, 0), 4, "the zero file")
    s.p.stop()
    assert not any("parameters has changed" in line for line in s.p.stdout)
    assert not any(REGEN in line for line in s.p.stdout)


@pytest.mark.parametrize("data", [
    bytes(range(256)) * 4096,
    b"\0x=7\ny=8\n",
    b"x=\xff\xfe\ny=" + b"9" * 400 + b"\n",
], ids=["1MiB-of-every-byte", "keys-behind-a-zero-byte", "oversized-number"])
def test_garbage_files(start_tiltd, data):
    write(CONF, data)
    s = start_tiltd()
    s.first_conf_pass()
    s.conf_passes(2)
    assert s.running()
    s.p.stop()
    out = "\n".join(s.p.stdout)
    if b"x=7" in data:
        assert "after: x: 7.00, y: 8.00" in out
    else:   # the 400 nines are too large a number: missing
        assert read(CONF) == conf_text(0, 0)
