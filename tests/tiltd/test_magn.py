"""Ellipsoid compensation of the published field, checked number by number
against the stored parameters, and stored parameters that the matrix library
accepts but that would publish values that are not numbers.

(The calibration by request 3, the restore of its parameters at the next
start, short and garbage files and the data logs: test_magn_calibration.py
and test_magn_files.py.)"""
import math
import os
import struct

import pytest

from sim.tiltd_board import Attitude, heading_error

from .conftest import steady

PARA = "/var/lis3mdl_elfit"
COUNTS_PER_GAUSS = 6842
FIELD = 0.5
HARD_IRON = (0.085, -0.052, 0.118)
SIGMA = (1.12, 0.91, 1.0)


def _rot(axis, deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return {"x": [[1, 0, 0], [0, c, -s], [0, s, c]],
            "y": [[c, 0, s], [0, 1, 0], [-s, 0, c]],
            "z": [[c, -s, 0], [s, c, 0], [0, 0, 1]]}[axis]


def _mm(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


# a symmetric soft-iron distortion E diag(SIGMA) E^T with tilted axes E
E = _mm(_mm(_rot("z", 35), _rot("x", 20)), _rot("y", -15))
SOFT_IRON = [[sum(E[i][k] * SIGMA[k] * E[j][k] for k in range(3)) for j in range(3)] for i in range(3)]


def para(c, r, e):
    return struct.pack("<15f", *c, *r, *e)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def compensate(p, m):
    """E diag(rmin / r) E^T (m - c), from the 60-byte record p."""
    v = struct.unpack("<15f", p)
    c, r, e = v[0:3], v[3:6], v[6:15]
    rmin = min(r)
    d = [m[i] - c[i] for i in range(3)]
    out = [0.0, 0.0, 0.0]
    for j in range(3):
        axis = e[3 * j:3 * j + 3]
        along = sum(axis[i] * d[i] for i in range(3)) * rmin / r[j]
        for i in range(3):
            out[i] += axis[i] * along
    return out


def raw_field(lis):
    return [f32(n / COUNTS_PER_GAUSS) for n in lis.counts()]


def test_stored_parameters_compensate_every_published_reading(sensors, start_tiltd):
    att = Attitude(field=FIELD, dip=60.0, hard_iron=HARD_IRON, soft_iron=SOFT_IRON)
    s = sensors(attitude=att, gyro=False)
    true = para(HARD_IRON, [FIELD * k for k in SIGMA], [E[i][j] for j in range(3) for i in range(3)])
    with open(PARA, "wb") as f:
        f.write(true)
    svc = start_tiltd()
    svc.first_conf_pass()
    out = svc.lines()
    assert "magn: restore parameters." in out
    assert "center: 0.085000 -0.052000 0.118000" in out
    assert not any("not calibrated" in line for line in out)

    for heading, pitch, roll in ((30, 0, 0), (200, 25, -15), (300, -40, 60)):
        att.set(heading=heading, pitch=pitch, roll=roll)
        steady(svc.record, "mg.x", 1e-6)
        published = svc.record.triple("mg")
        expected = compensate(true, raw_field(s.lis))
        for got, want in zip(published, expected):
            assert got == pytest.approx(want, abs=2e-6), (heading, pitch, roll, published, expected)
        # onto the sphere of the smallest radius
        assert math.sqrt(sum(v * v for v in published)) == pytest.approx(FIELD * min(SIGMA), abs=5e-4)
        if pitch == 0 and roll == 0:
            assert abs(heading_error(svc.record["orientation"], heading)) < 0.2


@pytest.mark.parametrize("data", [
    para(HARD_IRON, (0.5, 0.45, math.nan), (1, 0, 0, 0, 1, 0, 0, 0, 1)),
    para((math.inf, 0, 0), (0.5, 0.45, 0.5), (1, 0, 0, 0, 1, 0, 0, 0, 1)),
], ids=["last-radius-nan", "infinite-centre"])
def test_parameters_that_give_no_numbers_fail_the_test(sensors, start_tiltd, data):
    # The matrix library accepts these (it only refuses to invert), but every
    # reading would be published as NaN or infinity: the child ends early.
    att = Attitude(heading=120.0, field=FIELD, hard_iron=HARD_IRON)
    s = sensors(attitude=att, gyro=False)
    with open(PARA, "wb") as f:
        f.write(data)
    svc = start_tiltd()
    svc.first_conf_pass()
    out = svc.lines()
    assert "found invalid patameter." in out
    assert "WARNING: lis3mdl is not calibrated." in out
    assert not os.path.exists(PARA)
    assert svc.running()
    steady(svc.record, "mg.x", 1e-6)
    published = svc.record.triple("mg")
    assert all(math.isfinite(v) for v in published)
    assert list(published) == pytest.approx(raw_field(s.lis), abs=1e-6)
