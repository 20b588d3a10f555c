"""The board's attitude and magnetic surroundings, for tiltd's sensors.

`Attitude` holds the board's heading, pitch and roll (degrees) and their
rates (degrees per second), settable at any time from any thread; the
angles move on with their rates in real time. The sensor models of
sim/tiltd_sensors.py ask it for physical quantities in the sensor frame and
turn them into raw counts:

  incli_deg()    x and y inclination as the inclinometer reports them
  accel_g()      gravity as an accelerometer measures it, in g
  field_gauss()  the magnetometer's field: Earth field turned into the
                 magnetometer's frame, then soft iron, hard iron and noise
  rate_dps()     angular rates about x, y and z

Conventions (the service's own; the heading is clockwise from north):
  - level and at heading h the horizontal field in the sensor frame is
    (-H sin h, H cos h), the vertical component -V (pointing down);
  - the inclinometer's x inclination is `roll`, its y inclination `pitch`;
  - the magnetometer frame is the level frame turned by Ry(a)^T Rx(b)^T with
    a = -(pitch + mount_x), b = -(roll + mount_y): the exact inverse of the
    service's tilt compensation, so that with mounting offsets equal to
    (mount_x, mount_y) the compensated heading is the true heading.
"""
import math
import random
import threading
import time


def _rx(b):
    c, s = math.cos(b), math.sin(b)
    return [[1, 0, 0], [0, c, s], [0, -s, c]]


def _ry(a):
    c, s = math.cos(a), math.sin(a)
    return [[c, 0, s], [0, 1, 0], [-s, 0, c]]


def _t(m):
    return [list(r) for r in zip(*m)]


def _mul(m, v):
    return [sum(m[i][j] * v[j] for j in range(3)) for i in range(3)]


def _mm(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


IDENTITY = ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))


class Attitude:
    """The board's attitude and its magnetic surroundings.

    field          Earth field strength in gauss
    dip            inclination of the Earth field below the horizon, degrees
    hard_iron      offset added in the magnetometer frame, gauss
    soft_iron      3x3 matrix applied in the magnetometer frame before the offset
    mount          (mount_x, mount_y): the magnetometer's mounting tilt, degrees
    incli_noise    standard deviation of the inclination, degrees
    magn_noise     standard deviation of each field component, gauss
    gyro_noise     standard deviation of each rate, degrees per second
    """

    def __init__(self, heading=0.0, pitch=0.0, roll=0.0, field=0.5, dip=60.0,
                 hard_iron=(0.0, 0.0, 0.0), soft_iron=IDENTITY, mount=(0.0, 0.0),
                 incli_noise=0.0, magn_noise=0.0, gyro_noise=0.0, seed=1, clock=time.monotonic):
        self._lock = threading.Lock()
        self._clock = clock
        self._rng = random.Random(seed)
        self._t0 = clock()
        self._base = [float(heading), float(pitch), float(roll)]
        self._rates = [0.0, 0.0, 0.0]
        self.field = field
        self.dip = dip
        self.hard_iron = tuple(hard_iron)
        self.soft_iron = tuple(tuple(r) for r in soft_iron)
        self.mount = tuple(mount)
        self.incli_noise = incli_noise
        self.magn_noise = magn_noise
        self.gyro_noise = gyro_noise

    # --- the board's motion -------------------------------------------------

    def _now(self):
        dt = self._clock() - self._t0
        return [b + r * dt for b, r in zip(self._base, self._rates)]

    def set(self, heading=None, pitch=None, roll=None, heading_rate=None, pitch_rate=None, roll_rate=None):
        """Sets angles and rates; what is not given moves on as before."""
        with self._lock:
            cur = self._now()
            self._t0 = self._clock()
            for i, v in enumerate((heading, pitch, roll)):
                self._base[i] = cur[i] if v is None else float(v)
            for i, v in enumerate((heading_rate, pitch_rate, roll_rate)):
                if v is not None:
                    self._rates[i] = float(v)

    def hold(self):
        """Stops every motion where the board is."""
        self.set(heading_rate=0, pitch_rate=0, roll_rate=0)

    def angles(self):
        """(heading in [0, 360), pitch, roll) now."""
        with self._lock:
            h, p, r = self._now()
        return h % 360.0, p, r

    @property
    def heading(self):
        return self.angles()[0]

    # --- what the sensors see -----------------------------------------------

    def _gauss(self, sd):
        return self._rng.gauss(0.0, sd) if sd else 0.0

    def incli_deg(self):
        """(x, y) inclination in degrees: the roll and the pitch, with noise."""
        _, p, r = self.angles()
        with self._lock:
            return r + self._gauss(self.incli_noise), p + self._gauss(self.incli_noise)

    def accel_g(self):
        """Gravity along the sensor axes in g: sin of each inclination on x and
        y, the rest on z (+1 g when level)."""
        x, y = self.incli_deg()
        sx, sy = math.sin(math.radians(x)), math.sin(math.radians(y))
        return sx, sy, math.sqrt(max(0.0, 1.0 - sx * sx - sy * sy))

    def level_field(self):
        """The Earth field in the level frame at the current heading, gauss."""
        h = math.radians(self.heading)
        hor = self.field * math.cos(math.radians(self.dip))
        ver = self.field * math.sin(math.radians(self.dip))
        return [-hor * math.sin(h), hor * math.cos(h), -ver]

    def frame(self):
        """The rotation from the level frame into the magnetometer's frame."""
        _, p, r = self.angles()
        a = -math.radians(p + self.mount[0])
        b = -math.radians(r + self.mount[1])
        return _mm(_t(_ry(a)), _t(_rx(b)))

    def true_field(self):
        """The undistorted, noiseless field in the magnetometer's frame."""
        return _mul(self.frame(), self.level_field())

    def distort(self, v):
        """Soft iron, then hard iron, applied to a field in the magnetometer's frame."""
        d = _mul(self.soft_iron, v)
        return [d[i] + self.hard_iron[i] for i in range(3)]

    def field_gauss(self):
        """(x, y, z) as the magnetometer measures it, gauss."""
        d = self.distort(self.true_field())
        with self._lock:
            return tuple(c + self._gauss(self.magn_noise) for c in d)

    def rate_dps(self):
        """(x, y, z) angular rates in degrees per second: pitch, roll and
        heading rate, with noise."""
        with self._lock:
            hr, pr, rr = self._rates
            return (pr + self._gauss(self.gyro_noise), rr + self._gauss(self.gyro_noise),
                    hr + self._gauss(self.gyro_noise))


def heading_of(mx, my):
    """The service's heading of a level field (CalOrientation without tilt)."""
    return (math.degrees(math.atan2(my, mx)) - 90.0) % 360.0


def heading_error(a, b):
    """Signed difference a - b of two headings, in (-180, 180]."""
    d = (a - b) % 360.0
    return d - 360.0 if d > 180.0 else d
