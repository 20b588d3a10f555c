// ADIS16209 inclinometer: device search, power cycle, raw and level-
// corrected inclination, level calibration.
#include "accel/adis16209.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "main.h"

namespace {
// Reads the two inclination angles of an ADIS16209 from its IIO sysfs directory and corrects them
// by a stored level. Opening finds the directory, remembers it in g_iiodir and power-cycles the
// chip; each axis read then builds its path from that directory, parses the text and scales it to
// degrees. Normal reads fall back on the last good angle of an axis, while calibration reads the
// axes directly so that a failure stops it. The level record g_coef is copied and replaced under a
// lock, since readers and calibration share it.
constexpr double PI = 3.141592653589793;
constexpr double DEG = PI / 180;
constexpr int SET_SIZE = 20;
constexpr int MAX_SETS = 4;  // the last one is measured but never judged
// In degrees, as it is compared with the deviation of scaled angles: about 0.033, a little more
// than one count of 0.025.
constexpr double NOISE_LIMIT = 1.0 / 30;
const char *const default_para_file = "/var/adis16209_coeff_default";

// directory of the open device; written only by open and close
char g_iiodir[128];

// last good raw angles, so that a failed read repeats them instead of
// publishing an undefined value (update and request thread both read);
// NaN until the first good one
std::atomic<float> last_x{NAN};
std::atomic<float> last_y{NAN};

// Raw angles, a failed axis taking its last good value; false when an axis
// has never been read.
bool raw_angles(float *xt, float *yt)
{
    // Each axis falls back on its own, so a pair may combine a fresh x with an older y.
    float x, y;
    if (adis16209_read_x_incli(&x) == 0)
        last_x.store(x);
    if (adis16209_read_y_incli(&y) == 0)
        last_y.store(y);
    *xt = last_x.load();
    *yt = last_y.load();
    return !std::isnan(*xt) && !std::isnan(*yt);
}

long __strtol(const char *s, int base, int *err)
{
    // strtol leaves end at the first character it did not use. With err given, "12a" returns 12
    // and sets *err to -97, the negated code of 'a'; a null err skips both the check and the
    // warning.
    char *end = nullptr;
    long v = strtol(s, &end, base);
    if (err != nullptr) {
        *err = *end == '\0' ? 0 : -static_cast<unsigned char>(*end);
        if (*err != 0)
            printf("warning: transforming string <%s> to %d-based digit.\n", s, base);
    }
    return v;
}

// 0 and the raw count of one axis attribute, or -1 (message printed).
int read_count(const char *attr, const char *axis, long *count)
{
    char path[192];
    snprintf(path, sizeof path, "%s/%s", g_iiodir, attr);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("fail to open %s: %s\n", path, strerror(errno));
        return -1;
    }
    char buf[13];
    ssize_t n = read(fd, buf, 12);
    // errno is saved at once because close may overwrite it before the message is printed.
    int err = errno;
    close(fd);
    if (n <= 0) {
        // A read of zero bytes does not set errno, so ENODATA stands in for it in the message.
        printf("fail to read %s inclination angle: %s\n", axis, strerror(n < 0 ? err : ENODATA));
        return -1;
    }
    return adis16209_parse_count(buf, static_cast<int>(n), count);
}



void print_coef(const axis_coeff &c)
{
    printf("the horizonal plan coefficient are:\nsinx:%f\ncosx:%f\nsiny:%f\ncosy:%f\n",
           c.sinx, c.cosx, c.siny, c.cosy);
}
}  // namespace

// This is the record for a level of 0 and 0 degrees: both cosines are 1 and the rest is 0, so
// adis16209_correct returns the raw angles apart from rounding.
const axis_coeff defcoef = {1, 0, 0, 1, 0, 0};
axis_coeff g_coef = defcoef;

accel_model adis16209 = {"adis16209", nullptr};
const accel::ops adis16209_ops = {adis16209_open,   adis16209_close,    adis16209_read_incli,
                                  adis16209_read_rawincli, adis16209_setSpeed, adis16209_levelCalibrate};
accel_device adis16209_dev = {&adis16209, &adis16209_ops};

int adis16209_parse_count(const char *text, int n, long *count)
{
    char buf[32];
    if (n <= 0)
        return -1;
    // Longer text is cut to 31 bytes to leave room for the terminator, as the input need not have
    // one. "-123" with a line end is 5 bytes, loses the last one and gives -123.
    if (n > static_cast<int>(sizeof buf) - 1)
        n = sizeof buf - 1;
    memcpy(buf, text, n);
    if (buf[n - 1] == '\n')
        n--;
    buf[n] = '\0';
    *count = __strtol(buf, 10, nullptr);
    return 0;
}

float adis16209_x_deg(long count)
{
    // One count is 0.025 degrees, so 400 counts are 10 degrees.
    return static_cast<float>(count * 0.025);
}

float adis16209_y_deg(long count)
{
    // the y axis counts the other way round
    return -static_cast<float>(count * 0.025);
}

int adis16209_read_x_incli(float *deg)
{
    long c;
    if (read_count("in_incli_x_raw", "x", &c) != 0)
        return -1;
    *deg = adis16209_x_deg(c);
    return 0;
}

int adis16209_read_y_incli(float *deg)
{
    long c;
    if (read_count("in_incli_y_raw", "y", &c) != 0)
        return -1;
    *deg = adis16209_y_deg(c);
    return 0;
}

void adis16209_defpara()
{
    const axis_coeff c = accel_coef_copy(g_coef);
    accel_write_default(default_para_file, &c, sizeof c);
}

void adis16209_Reset()
{
    // Power and reset are driven through LED brightness attributes. Both go low first, power
    // returns after 200 ms, and reset is released only 500 ms later, when the supply has been up
    // for a while. With the final two seconds the caller is blocked for at least 2.7 s.
    tiltd_shell("echo 0 > /sys/class/leds/accelerometer-power/brightness");
    tiltd_shell("echo 0 > /sys/class/leds/acce_reset/brightness");
    usleep(200 * 1000);
    tiltd_shell("echo 1  > /sys/class/leds/accelerometer-power/brightness");
    usleep(500 * 1000);
    tiltd_shell("echo 1 > /sys/class/leds/acce_reset/brightness");
    sleep(2);
}

int adis16209_open(accel_model dev)
{
    adis16209_defpara();
    char dir[128];
    int first = 0, last = 4;
    if (dev.path == nullptr)
        puts("Try searching in default directory.");
    else
        last = 0;
    // Without a path, iio:device0 to iio:device4 are tried in turn; with one, last is 0 and the
    // loop runs once on that path.
    for (int i = first; i <= last; i++) {
        if (dev.path != nullptr)
            snprintf(dir, sizeof dir, "%s", dev.path);
        else
            snprintf(dir, sizeof dir, "/sys/bus/iio/devices/iio:device%d", i);
        char namefile[160];
        snprintf(namefile, sizeof namefile, "%s/name", dir);
        int fd = open(namefile, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            printf("fail to open %s: %s.\n", namefile, strerror(errno));
            continue;
        }
        // Reading at most 30 bytes into 31 leaves room for the terminator.
        char name[31] = {};
        ssize_t n = read(fd, name, 30);
        close(fd);
        if (n < 0)
            n = 0;
        name[n] = '\0';
        // Only the nine characters of the model name are compared, so the line end that follows
        // them in the attribute does no harm.
        if (n >= 9 && strncmp(name, adis16209.name, 9) == 0) {
            // The directory is stored before the reset because the axis reads depend on it once
            // open has returned.
            snprintf(g_iiodir, sizeof g_iiodir, "%s", dir);
            adis16209_Reset();
            return 0;
        }
        if (n > 0 && name[n - 1] == '\n')
            name[n - 1] = '\0';
        printf("device does not match, %s -> %s\n", name, adis16209.name);
    }
    puts("For sensor <adis16209>, you need to assigned the path of the iio directory.");
    return -1;
}

void adis16209_close()
{
    g_iiodir[0] = '\0';
}

void adis16209_correct(const axis_coeff &c, float xt, float yt, float *x, float *y, float *t)
{
    // The cosine of the raw tilt serves as the z part of a unit gravity vector, which is then
    // rotated back by the level angles. With a level of x = 10, y = 0 and the same raw reading, x
    // becomes sin10·cos10 - cos10·sin10 = 0, so the calibrated position reads as level.
    double tilt = CalTiltByXY(xt, yt);
    *x = static_cast<float>(asin(sin(xt * DEG) * c.cosx - cos(tilt * DEG) * c.sinx) / DEG);
    *y = static_cast<float>(asin(-sin(xt * DEG) * c.sinx_siny + sin(yt * DEG) * c.cosy -
                                 cos(tilt * DEG) * c.siny_cosx) / DEG);
    *t = CalTiltByXY(*x, *y);
}

void adis16209_read_incli(float *x, float *y, float *t)
{
    // without any reading the outputs stay as the caller had them
    float xt, yt;
    // The record is copied whole under its lock, so one correction never mixes fields from two
    // calibrations.
    if (raw_angles(&xt, &yt))
        adis16209_correct(accel_coef_copy(g_coef), xt, yt, x, y, t);
}

void adis16209_read_rawincli(float *x, float *y, float *t)
{
    float xt, yt;
    if (!raw_angles(&xt, &yt))
        return;
    *x = xt;
    *y = yt;
    *t = CalTiltByXY(xt, yt);
}

int adis16209_setSpeed(int)
{
    // The rate is ignored and 0 returned, so accel_setSpeed reports success for this model.
    printf("Set speed is not supported for %s.\n", adis16209.name);
    puts("Using usleep is recommended.");
    return 0;
}

axis_coeff adis16209_coef_from_level(float x, float y)
{
    axis_coeff c;
    c.cosx = static_cast<float>(cos(x * DEG));
    c.cosy = static_cast<float>(cos(y * DEG));
    c.sinx = static_cast<float>(sin(x * DEG));
    c.siny = static_cast<float>(sin(y * DEG));
    // The products are stored with the record so that adis16209_correct need not form them for
    // each reading. For x = y = 30 degrees, sinx_siny is 0.25 and siny_cosx about 0.433.
    c.sinx_siny = c.sinx * c.siny;
    c.siny_cosx = c.siny * c.cosx;
    return c;
}

int adis16209_levelCalibrate(void *coef, int *len, char rw)
{
    if (rw == 'r') {
        axis_coeff c;
        // The length is checked before the live record is touched, so a short file leaves the
        // current level in force.
        if (!accel_take_record(coef, len, &c, sizeof c))
            return -1;
        accel_coef_set(g_coef, c);
        print_coef(c);
        return 0;
    }

    // Readers get uncorrected angles while the measurement runs, and a calibration that fails
    // leaves this default in force.
    accel_coef_set(g_coef, defcoef);
    float xs[SET_SIZE], ys[SET_SIZE];
    // A set is 20 readings at least 100 ms apart, so it takes about 2 s; four sets make a failure
    // through noise take about 8 s.
    for (int set = 1;; set++) {
        for (int i = 0; i < SET_SIZE; i++) {
            // a reading that fails has no value to judge: the level would
            // be made of repeats, so the calibration fails instead
            if (adis16209_read_x_incli(&xs[i]) != 0 || adis16209_read_y_incli(&ys[i]) != 0)
                return -1;
            usleep(100 * 1000);
        }
        if (set == MAX_SETS) {
            puts("too much noise in sensor data.");
            return -1;
        }
        // Both axes must be quiet in the same set; otherwise all 20 pairs are measured again, and
        // nothing is carried over.
        if (Cal_stdev(xs, SET_SIZE) > NOISE_LIMIT || Cal_stdev(ys, SET_SIZE) > NOISE_LIMIT)
            continue;
        break;
    }
    float sx = 0, sy = 0;
    for (int i = 0; i < SET_SIZE; i++) {
        sx += xs[i];
        sy += ys[i];
    }
    // Averaging the accepted set reduces the noise that remains below the limit.
    axis_coeff c = adis16209_coef_from_level(sx / SET_SIZE, sy / SET_SIZE);
    accel_coef_set(g_coef, c);
    *len = sizeof c;
    // The caller's buffer must hold the 24-byte record; accel_levelCalibrate passes one of
    // ACCEL_PARA_BUF bytes.
    memcpy(coef, &c, sizeof c);
    print_coef(c);
    return 0;
}
