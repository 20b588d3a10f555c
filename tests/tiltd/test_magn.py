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
from sim.tiltd_distortion import BOARD, ELFIT, compensate, pack

from .conftest import steady

COUNTS_PER_GAUSS = 6842
IDENTITY = (1, 0, 0, 0, 1, 0, 0, 0, 1)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def raw_field(lis):
    return [f32(n / COUNTS_PER_GAUSS) for n in lis.counts()]


def start_with(start_tiltd, record):
    """The service started with the parameter file `record`; its start output."""
    with open(ELFIT, "wb") as f:
        f.write(record)
    svc = start_tiltd()
    svc.first_conf_pass()
    return svc, svc.lines()


def test_stored_parameters_compensate_every_published_reading(sensors, start_tiltd):
    att = Attitude(field=BOARD.field, dip=60.0, hard_iron=BOARD.hard_iron, soft_iron=BOARD.soft_iron)
    s = sensors(attitude=att, gyro=False)
    true = BOARD.record()
    svc, out = start_with(start_tiltd, true)
    assert "magn: restore parameters." in out
    assert "center: 0.085000 -0.052000 0.118000" in out
    assert not any("not calibrated" in line for line in out)

    for heading, pitch, roll in ((30, 0, 0), (200, 25, -15), (300, -40, 60)):
        att.set(heading=heading, pitch=pitch, roll=roll)
        steady(s, svc.record, "mg.x", 1e-6)
        published = svc.record.triple("mg")
        expected = compensate(true, raw_field(s.lis))
        for got, want in zip(published, expected):
            assert got == pytest.approx(want, abs=2e-6), (heading, pitch, roll, published, expected)
        # onto the sphere of the smallest radius
        assert math.hypot(*published) == pytest.approx(BOARD.field * min(BOARD.sigma), abs=5e-4)
        if pitch == 0 and roll == 0:
            assert abs(heading_error(svc.record["orientation"], heading)) < 0.2


@pytest.mark.parametrize("record", [
    pack(BOARD.hard_iron, (0.5, 0.45, math.nan), IDENTITY),
    pack((math.inf, 0, 0), (0.5, 0.45, 0.5), IDENTITY),
], ids=["last-radius-nan", "infinite-centre"])
def test_parameters_that_give_no_numbers_fail_the_test(sensors, start_tiltd, record):
    # The matrix library accepts these (it only refuses to invert), but every
    # reading would be published as NaN or infinity: the child ends early.
    att = Attitude(heading=120.0, field=BOARD.field, hard_iron=BOARD.hard_iron)
    s = sensors(attitude=att, gyro=False)
    svc, out = start_with(start_tiltd, record)
    assert "found invalid patameter." in out
    assert "WARNING: lis3mdl is not calibrated." in out
    assert not os.path.exists(ELFIT)
    assert svc.running()
    steady(s, svc.record, "mg.x", 1e-6)
    published = svc.record.triple("mg")
    assert all(math.isfinite(v) for v in published)
    assert list(published) == pytest.approx(raw_field(s.lis), abs=1e-6)
