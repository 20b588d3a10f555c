"""A magnetometer distortion of known parameters, for tiltd's calibration.

A symmetric soft-iron distortion E diag(sigma) E^T (axes E, stretch sigma)
followed by a hard-iron offset turns the sphere of the Earth field B into the
ellipsoid of centre `hard_iron`, radii B * sigma and axes E: the parameters
that a perfect calibration would find, as the service stores them in
/var/<model>_elfit (15 little-endian floats: centre, radii, axes column by
column)."""
import math
import struct

ELFIT = "/var/lis3mdl_elfit"


def rot(axis, deg):
    """Rotation matrix about "x", "y" or "z"."""
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return {"x": [[1, 0, 0], [0, c, -s], [0, s, c]],
            "y": [[c, 0, s], [0, 1, 0], [-s, 0, c]],
            "z": [[c, -s, 0], [s, c, 0], [0, 0, 1]]}[axis]


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


class Distortion:
    def __init__(self, field, hard_iron, sigma, axes):
        self.field = field
        self.hard_iron = tuple(hard_iron)
        self.sigma = tuple(sigma)
        self.axes = axes     # 3x3, column j is axis j

    @property
    def soft_iron(self):
        """The 3x3 matrix for sim.tiltd_board.Attitude."""
        e, s = self.axes, self.sigma
        return tuple(tuple(sum(e[i][k] * s[k] * e[j][k] for k in range(3)) for j in range(3))
                     for i in range(3))

    def record(self):
        """The 60-byte parameter record of the true ellipsoid."""
        radii = [self.field * s for s in self.sigma]
        axes = [self.axes[i][j] for j in range(3) for i in range(3)]
        return pack(self.hard_iron, radii, axes)


def pack(c, r, e):
    return struct.pack("<15f", *c, *r, *e)


def compensate(record, m):
    """What the service publishes for the reading m with the parameter record:
    E diag(rmin / r) E^T (m - c)."""
    v = struct.unpack("<15f", record)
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


# A realistic board: 0.5 G field, offsets of a few tenths of the field and a
# stretch of about 10 % along tilted axes.
BOARD = Distortion(field=0.5, hard_iron=(0.085, -0.052, 0.118), sigma=(1.12, 0.91, 1.0),
                   axes=matmul(matmul(rot("z", 35), rot("x", 20)), rot("y", -15)))
