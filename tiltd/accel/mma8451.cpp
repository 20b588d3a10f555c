// MMA8451 accelerometer: node search by unique id, power-up, poll rate,
// smoothing reader thread, level-corrected inclination, level calibration.
#include "accel/mma8451.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "gyro/input_node.h"
#include "main.h"

namespace {
// Collects acceleration triples from an input event node in a thread of its own and turns the
// latest one into level-corrected angles. Opening finds the node, powers the chip, sets its rate
// and starts the thread, which smooths each axis and publishes the triple in g_raw_axis under
// g_bfmutex. Angle reads and calibration take copies of that triple and never touch the device.
// The level record has a separate lock, and atomics carry the run flag, descriptor and sample
// period between the thread and its callers.
constexpr double PI = 3.141592653589793;
constexpr double DEG = PI / 180;
constexpr int SET_SIZE = 30;
constexpr int MAX_SETS = 13;  // the last one is measured but never judged
constexpr double NOISE_LIMIT = 0.4;  // raw counts
const char *const default_para_file = "/var/mma8451_coeff_default";
const char *const uniq_prefix = "mma8451";

// Number of the event node. Open has to set it before mma8451_setSpeed builds its sysfs path and
// before the thread starts, which receives its address.
int g_input_id = -1;
std::atomic<int> g_sensor_fd{-1};
// The collector thread sets this once its node is open, not mma8451_open; clearing it ends the
// thread's loop.
std::atomic<char> g_isOpened_b{0};
std::atomic<int> g_sample_ms{10};
// Serves as a progress mark: the thread stores a new random value after each good read, and
// mma8451_close looks for a change.
std::atomic<long> g_random_num{0};
pthread_t pthr_coll;
bool thread_started = false;

std::mutex g_bfmutex;
axis_xyz g_raw_axis;  // g_bfmutex

axis_xyz raw_copy()
{
    // The copy is made under the lock so that x, y and z belong to the same sample.
    std::lock_guard<std::mutex> hold(g_bfmutex);
    return g_raw_axis;
}

void publish_raw(void *, const float triple[3])
{
    std::lock_guard<std::mutex> hold(g_bfmutex);
    memcpy(g_raw_axis.xyz, triple, sizeof g_raw_axis.xyz);
}



// 1 when the open node carries the MMA8451's unique id; uniq gets the text
int is_mma8451(int fd, char uniq[13])
{
    // The ioctl may fill 12 bytes; the zeroed thirteenth keeps the text terminated for strncmp and
    // for the caller's message.
    memset(uniq, 0, 13);
    if (ioctl(fd, EVIOCGUNIQ(12), uniq) < 0)
        return 0;
    return strncmp(uniq, uniq_prefix, 7) == 0;
}

void ms_sleep(int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}
}  // namespace

const level_coeffi def_coeffi = {0, 1, 1, 0, 0, 1, 0, 0};
level_coeffi g_coeffi = def_coeffi;

accel_model mma8451 = {"mma8451", nullptr};
// The null entry means that this model offers no raw inclination; accel_read_rawincli tests for
// it.
const accel::ops mma8451_ops = {mma8451_open,     mma8451_close,         mma8451_read_incli, nullptr,
                                mma8451_setSpeed, mma8451_levelCalibrate};
accel_device mma8451_dev = {&mma8451, &mma8451_ops};

void mma8451_decode(const input_event *ev, int n, mma8451_filter *f,
                    void (*publish)(void *ctx, const float triple[3]), void *ctx)
{
    // The filter state must outlive the call, because pending and the three rings carry over from
    // one batch of events to the next. Each axis has its own ring; until cq_full reports true for
    // it, that axis is published unsmoothed.
    input_triple_decode(ev, n, f->pending, [&](const float *t) {
        float out[3];
        for (int a = 0; a < 3; a++) {
            out[a] = t[a];
            if (cq_full(t[a], &f->cq[a], MMA8451_WINDOW)) {
                cq_update(t[a], &f->cq[a], MMA8451_WINDOW);
                ma_filter(&f->cq[a], &out[a], MMA8451_WINDOW);
            }
        }
        publish(ctx, out);
    });
}

void mma8451_incli(const level_coeffi &c, const axis_xyz &raw, float *x_deg, float *y_deg, float *t_deg)
{
    // The raw vector is rotated by the level record first, and the angles come from ratios of its
    // parts, so the counts need no conversion to g. A rotated vector of (1, 0, 1) gives x =
    // atan(1/1) = 45, y = 0 and a tilt of 45 degrees.
    const float x = raw.xyz[0], y = raw.xyz[1], z = raw.xyz[2];
    const float X = c.cosx * x + c.sinx * z;
    const float Y = -c.sinx_siny * x + c.cosy * y + c.siny_cosx * z;
    const float Z = -c.cosy_sinx * x - c.siny * y + c.cosx_cosy * z;
    const float yz = pow_v2(Y, 2) + pow_v2(Z, 2);
    const float xz = pow_v2(X, 2) + pow_v2(Z, 2);
    *x_deg = static_cast<float>(atan(X / sqrt(yz)) / DEG);
    *y_deg = static_cast<float>(atan(Y / sqrt(xz)) / DEG);
    *t_deg = CalTiltByXY(*x_deg, *y_deg);
}

level_coeffi mma8451_coef_from_means(float xm, float ym, float zm)
{
    const float xz = pow_v2(xm, 2) + pow_v2(zm, 2);
    const double x = atan(xm / sqrt(xz)) / DEG;
    const double y = atan(ym / sqrt(xz)) / DEG;
    level_coeffi c;
    c.cosx = static_cast<float>(cos(static_cast<float>(x) * DEG));
    c.cosy = static_cast<float>(cos(static_cast<float>(y) * DEG));
    c.sinx = static_cast<float>(sin(static_cast<float>(x) * DEG));
    c.siny = static_cast<float>(sin(static_cast<float>(y) * DEG));
    // The four products are the factors that mma8451_incli needs for its rotation. Means of (0, 0,
    // z) with z above 0 give angles of 0, cosines of 1 and sines of 0, and the rotation then
    // changes nothing.
    c.sinx_siny = c.sinx * c.siny;
    c.siny_cosx = c.siny * c.cosx;
    c.cosy_sinx = c.cosy * c.sinx;
    c.cosx_cosy = c.cosy * c.cosx;
    return c;
}

bool mma8451_period(int hz, int *poll_ms, int *sample_ms)
{
    // A rate outside the range leaves both outputs unset, so the caller must test the result
    // first.
    if (hz < 1 || hz > 400)
        return false;
    // Both results are cut to whole milliseconds: 200 Hz is a period of 5 ms, giving a poll of 2
    // and a sample time of 5. The highest rate, 400 Hz, gives 1 and 2, so neither reaches 0.
    const float period = static_cast<float>(1000.0 / hz);
    *poll_ms = static_cast<int>(period / 2);
    *sample_ms = static_cast<int>(period);
    return true;
}

void mma8451_DefaultPara()
{
    const level_coeffi c = accel_coef_copy(g_coeffi);
    accel_write_default(default_para_file, &c, sizeof c);
}

int mma8451_setSpeed(int hz)
{
    char path[96];
    snprintf(path, sizeof path, "/sys/class/input/event%d/device/poll", g_input_id);
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "fail to open %s: %s", path, strerror(errno));
        return -1;
    }
    int poll_ms, sample_ms;
    // A rate that mma8451_period refuses writes nothing; the old rate stays and the call still
    // returns 0.
    if (mma8451_period(hz, &poll_ms, &sample_ms)) {
        char text[16];
        int len = snprintf(text, sizeof text, "%d", poll_ms);
        if (write(fd, text, len) != len) {
            fprintf(stderr, "fail to write %s to %s: %s\n", text, path, strerror(errno));
            close(fd);
            return -1;
        }
        // Stored only after the write succeeded, so that the thread's pauses and the waits in
        // close and calibration follow the rate the device was given.
        g_sample_ms.store(sample_ms);
    }
    close(fd);
    return 0;
}

int mma8451_powerup(int event)
{
    // Power comes on and reset is released first, and the chip gets 500 ms before its own reset
    // and enable attributes are written. Only these last two decide the result.
    tiltd_shell("echo 1  > /sys/class/leds/accelerometer-power/brightness");
    tiltd_shell("echo 1 > /sys/class/leds/acce_reset/brightness");
    ms_sleep(500);
    char cmd[96];
    snprintf(cmd, sizeof cmd, "echo 1 > /sys/class/input/event%d/device/reset", event);
    if (tiltd_shell(cmd) != 0)
        return -1;
    snprintf(cmd, sizeof cmd, "echo 1 > /sys/class/input/event%d/device/enable", event);
    if (tiltd_shell(cmd) != 0)
        return -1;
    return 0;
}

int mma8451_open(accel_model dev)
{
    mma8451_DefaultPara();
    char uniq[13];
    if (dev.path == nullptr) {
        int found = -1;
        // The search stops at the first node with a matching id. Its descriptor is closed again
        // because the collector opens the node itself.
        for (int i = 0; i < INPUT_NODES && found < 0; i++) {
            int fd = input_node_open(i);
            if (fd < 0)
                continue;
            if (is_mma8451(fd, uniq))
                found = i;
            close(fd);
        }
        if (found < 0) {
            puts("Critical error, no device found");
            return -1;
        }
        g_input_id = found;
    } else {
        int fd = open(dev.path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            printf("invalid path: %s\n", dev.path);
            return -1;
        }
        int ok = is_mma8451(fd, uniq);
        close(fd);
        if (!ok) {
            printf("Verifying device name '%s' with <%s> failed.\n", uniq_prefix, uniq);
            return -1;
        }
        // the sysfs attributes and the reader need the node's number
        const char *base = strrchr(dev.path, '/');
        int n;
        char rest;
        // Exactly one conversion must succeed: "event3" yields 1 and is accepted, "event3x" also
        // fills rest and yields 2, and "mouse0" yields 0.
        if (sscanf(base != nullptr ? base + 1 : dev.path, "event%d%c", &n, &rest) != 1 || n < 0) {
            printf("invalid path: %s\n", dev.path);
            return -1;
        }
        g_input_id = n;
    }
    if (mma8451_powerup(g_input_id) != 0)
        return -1;
    // The result is not checked: if this fails, g_sample_ms keeps its previous value and the open
    // goes on.
    mma8451_setSpeed(200);
    // g_input_id has static storage, so the pointer stays valid however late the thread reads it.
    int err = pthread_create(&pthr_coll, nullptr, thread_collector, &g_input_id);
    if (err != 0) {
        printf("Create thread fail: %s", strerror(err));
        fflush(stdout);
        return -1;
    }
    thread_started = true;
    return 0;
}

void *thread_collector(void *var)
{
    const int event = *static_cast<int *>(var);
    // the rings belong to this thread alone
    static mma8451_filter filter;
    // The filter is static and would otherwise keep samples of an earlier thread after a reopen.
    memset(&filter, 0, sizeof filter);
    sleep(2);
    char node[32];
    snprintf(node, sizeof node, "/dev/input/event%d", event);
    const int fd = open(node, O_RDONLY | O_CLOEXEC);
    g_sensor_fd.store(fd);
    // A failed open gives -1, but descriptors 0 to 2 are refused as well; either way the whole
    // process ends with status 255.
    if (fd <= 2) {
        puts("Should never have gone here!");
        fflush(stdout);
        g_isOpened_b.store(0);
        exit(255);
    }
    g_isOpened_b.store(1);
    input_event ev[64];
    while (g_isOpened_b.load()) {
        ssize_t n = read(fd, ev, sizeof ev);
        // Events must arrive whole, since the decoder takes a count of complete input_event
        // structures. A read of 0 bytes passes and decodes nothing.
        if (n < 0 || n % sizeof(input_event) != 0) {
            printf("short read: %d, %s", static_cast<int>(n), strerror(errno));
            fflush(stdout);
            g_isOpened_b.store(0);
            close(fd);
            return reinterpret_cast<void *>(-1);
        }
        g_random_num.store(rand());
        mma8451_decode(ev, static_cast<int>(n / sizeof(input_event)), &filter, publish_raw, nullptr);
        // The pause is half a sample period, 2.5 ms at a period of 5, so the node is read more
        // often than samples are due.
        usleep(static_cast<useconds_t>(g_sample_ms.load()) * 1000 / 2);
    }
    close(fd);
    printf("%s exits.\n", __func__);
    return nullptr;
}

void mma8451_close()
{
    // The mark has to be taken before the wait; compared afterwards, it shows whether a read
    // completed in between.
    const long stamp = g_random_num.load();
    if (!g_isOpened_b.load())
        return;
    ms_sleep(2 * g_sample_ms.load());
    g_isOpened_b.store(0);
    if (g_random_num.load() == stamp) {
        // no read completed in two sample periods: stuck in a blocking read
        puts("Force exit the thread.");
        // read is a cancellation point, so a thread blocked in it can be ended this way. A thread
        // that still runs sees the cleared flag instead and closes its descriptor itself.
        pthread_cancel(pthr_coll);
        close(g_sensor_fd.load());
    }
    if (thread_started) {
        // Waiting for the thread means that it has ended when close returns; clearing
        // thread_started prevents a second join.
        pthread_join(pthr_coll, nullptr);
        thread_started = false;
    }
}

void mma8451_read_incli(float *x_deg, float *y_deg, float *t_deg)
{
    // The sample and the level record are copied one after the other, so the two locks are never
    // held together.
    const axis_xyz raw = raw_copy();
    mma8451_incli(accel_coef_copy(g_coeffi), raw, x_deg, y_deg, t_deg);
}

int mma8451_levelCalibrate(void *coef, int *len, char rw)
{
    if (rw == 'r') {
        level_coeffi c;
        if (!accel_take_record(coef, len, &c, sizeof c))
            return -1;
        accel_coef_set(g_coeffi, c);
        return 0;
    }

    // From here until a set is accepted, readers work with the default record, and it stays in
    // force if the calibration fails.
    accel_coef_set(g_coeffi, def_coeffi);
    // Three seconds outlast the collector's two-second start delay, which matters when calibration
    // directly follows the open.
    sleep(3);
    float set[3][SET_SIZE];
    for (int n = 1;; n++) {
        for (int i = 0; i < SET_SIZE; i++) {
            // Two sample periods lie between readings so that the thread can publish a new triple.
            // At a period of 5 ms a set takes about 0.3 s.
            ms_sleep(2 * g_sample_ms.load());
            const axis_xyz raw = raw_copy();
            for (int a = 0; a < 3; a++)
                set[a][i] = raw.xyz[a];
        }
        if (n == MAX_SETS) {
            puts("too much noise in sensor data.");
            return -1;
        }
        // All three axes must be quiet in the same set. The values are already smoothed, so the
        // limit applies to what remains after the moving average.
        if (Cal_stdev(set[0], SET_SIZE) > NOISE_LIMIT || Cal_stdev(set[1], SET_SIZE) > NOISE_LIMIT ||
            Cal_stdev(set[2], SET_SIZE) > NOISE_LIMIT) {
            // The pause gives a disturbance time to settle. At a period of 5 ms, twelve noisy
            // rounds of 0.8 s, the last set and the initial wait add up to about 13 s before
            // giving up.
            ms_sleep(500);
            continue;
        }
        break;
    }
    float sum[3] = {0, 0, 0};
    for (int a = 0; a < 3; a++)
        for (int i = 0; i < SET_SIZE; i++)
            sum[a] += set[a][i];
    const level_coeffi c = mma8451_coef_from_means(sum[0] / SET_SIZE, sum[1] / SET_SIZE, sum[2] / SET_SIZE);
    accel_coef_set(g_coeffi, c);
    *len = sizeof c;
    memcpy(coef, &c, sizeof c);
    printf("the horizonal plan coefficient are:\nsinx:%f\ncosx:%f\nsiny:%f\ncosy:%f\n", c.sinx, c.cosx, c.siny,
           c.cosy);
    return 0;
}
