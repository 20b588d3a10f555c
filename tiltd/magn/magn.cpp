#include "magn/magn.h"

#include "ellipsoid_fit/ellipsoid_fit.h"
#include "magn/ellipsoid_compensation.h"
#include "magn/lis3mdl.h"
#include "magnlog.h"
#include "main.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const mgnt_device *const mgd[] = {&lis3mdl};

// Written at open, before the service threads exist.
const mgnt_device *magn_dev;
int (*store)(void *, int);
int (*restore)(void *, int);

// Guarded by gs_state_mutex: 1 while readings are compensated.
int gs_calibrated_b;

// Fitted-data log switch, flipped from a signal handler.
std::atomic<int> gs_logon;

// Calibration samples, column by column; request thread only.
double calib_data[3 * ELLIPSOID_FIT_ROWS];

// The test child answers within this, or counts as stuck.
constexpr int test_answer_ms = 5000;
constexpr int test_child_linger_s = 2;

void set_calibrated(int on)
{
    std::lock_guard<std::mutex> hold(gs_state_mutex);
    gs_calibrated_b = on;
}

// A signal (SIGCHLD of the shell commands) must not cut the sampling
// interval short.
void sleep_ms(int ms)
{
    timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void elfit_path(char *path, size_t size)
{
    snprintf(path, size, "/var/%s_elfit", magn_dev->name);
}

// Fitted-data log step of one compensated reading (update thread only).
void fitted_log(float x, float y, float z)
{
    static int logrunning_b;
    static int fd = -1;
    static char name[201];

    int on = gs_logon.load() == 1;
    if (!logrunning_b && on) {
        printf("magn start logging ellpfitted data!\n");
        logrunning_b = 1;
        fd = magnlog_open_numbered("/var/tiltd/magn.elplog_", 19, name, sizeof name);
    }
    if (!logrunning_b)
        return;
    if (on) {
        if (fd >= 0)
            magnlog_write3(fd, x, y, z);
    } else {
        printf("magn ellpfitted data saved to %s!\n", name);
        logrunning_b = 0;
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// 768 readings 80 ms apart into calib_data, each also printed and logged.
void sample_calibration()
{
    memset(calib_data, 0, sizeof calib_data);
    float x = 0, y = 0, z = 0;
    int logfd = -1;
    for (int i = 0; i < MAGN_CALIB_SAMPLES; i++) {
        sleep_ms(MAGN_CALIB_INTERVAL_MS);
        // a failed read leaves the previous sample's values in place
        magn_read_raw(&x, &y, &z);
        printf("magn: raw value(%d): %f %f %f\n", i, x, y, z);
        if (i == 0)
            logfd = open("/var/tiltd/magn.rawlog", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (logfd >= 0)
            magnlog_write3(logfd, x, y, z);
        calib_data[i] = x;
        calib_data[ELLIPSOID_FIT_ROWS + i] = y;
        calib_data[2 * ELLIPSOID_FIT_ROWS + i] = z;
    }

    efit_para para;
    set_calibrated(0);  // nothing compensates while the new set is loaded and tested
    ellpfit_compat(calib_data, &para);
    store(&para, sizeof para);  // the writer reports its own failure
    if (logfd >= 0)
        close(logfd);
}

}  // namespace

int magn_open(const char *dev)
{
    set_calibrated(0);
    if (dev == nullptr)
        return -1;

    const mgnt_device *entry = nullptr;
    for (const mgnt_device *d : mgd) {
        if (strncmp(d->name, dev, strlen(dev)) == 0) {
            entry = d;
            break;
        }
    }
    if (entry == nullptr)
        return -1;

    if (store == nullptr)
        store = magn_store_def;
    if (restore == nullptr)
        restore = magn_restore_def;

    int ret = entry->ops->open_pfn(dev);
    magn_dev = ret == 0 ? entry : nullptr;
    printf("%s open %s %s\n", "magn_open", dev, ret == 0 ? "succeed" : "failed");
    if (ret == 0) {
        ellp_compensation_init();
        if (magn_ellipsoid_calibration('r') < 0)
            printf("WARNING: %s is not calibrated.\n", dev);
    }
    tiltd_shell("mkdir -p /var/tiltd\n");
    return ret;
}

void magn_close()
{
    if (magn_dev == nullptr)
        return;
    magn_dev->ops->close_pfn();
    magn_dev = nullptr;
}

int magn_read_raw(float *xguass, float *yguass, float *zguass)
{
    if (magn_dev == nullptr) {
        printf("%s open device first!\n", "magn_read_raw");
        return -1;
    }
    return magn_dev->ops->read_raw(xguass, yguass, zguass);
}

int magn_read(float *xguass, float *yguass, float *zguass)
{
    // The driver leaves an output untouched when it fails: start from the
    // previous reading so that nothing undefined is ever delivered.
    static float last[3];
    float v[3] = {last[0], last[1], last[2]};
    int ret = magn_read_raw(&v[0], &v[1], &v[2]);
    memcpy(last, v, sizeof last);

    bool calibrated;
    ellp_state para;
    {
        std::lock_guard<std::mutex> hold(gs_state_mutex);
        calibrated = gs_calibrated_b != 0;
        if (calibrated)
            ellp_copy_state(&para);
    }
    if (calibrated) {
        double out[3];
        ellp_compensate(&para, v, out);
        for (int i = 0; i < 3; i++)
            v[i] = static_cast<float>(out[i]);
        fitted_log(v[0], v[1], v[2]);
    }
    *xguass = v[0];
    *yguass = v[1];
    *zguass = v[2];
    return ret;
}

int magn_setfreq(int hz)
{
    if (magn_dev == nullptr) {
        printf("%s open device first!\n", "magn_setfreq");
        return -1;
    }
    return magn_dev->ops->setfreq_pfn(hz);
}

int magn_setfilterlevel(int level)
{
    if (magn_dev == nullptr) {
        printf("%s open device first!\n", "magn_setfilterlevel");
        return -1;
    }
    return magn_dev->ops->setfilterlevel_pfn(level);
}

int magn_ellipsoid_calibration(char rw)
{
    if (magn_dev == nullptr) {
        printf("%s open device first!\n", "magn_ellipsoid_calibration");
        return -1;
    }
    if (rw == 'r') {
        printf("magn: restore parameters.\n");
        efit_para para;
        if (restore(&para, sizeof para) != 0)
            return -1;
        set_calibrated(0);
        set_EllpPara(&para);
    } else {
        printf("magn: start calibrating.\n");
        sample_calibration();
    }

    int verdict = paraValidation();
    if (verdict == 0) {
        set_calibrated(1);
        return 0;
    }
    set_calibrated(0);
    char path[160];
    elfit_path(path, sizeof path);
    if (verdict == PARA_UNTESTED) {
        // A test that could not run says nothing about the parameters: the
        // file stays for the next start, which tests it again.
        printf("magn: parameters not tested, %s kept; running uncalibrated.\n", path);
        return -1;
    }
    unlink(path);
    return -1;
}

int para_child_verdict(int fd, int wait_ms)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + wait_ms;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        pollfd p = {fd, POLLIN, 0};
        int n = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (n < 0 && errno == EINTR)
            continue;  // SIGCHLD of a shell command
        if (n == 0) {
            printf("magn: parameter test gave no answer in %d ms\n", wait_ms);
            return PARA_UNTESTED;
        }
        char answer;
        ssize_t got = n < 0 ? -1 : read(fd, &answer, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            printf("magn: cannot read the parameter test: %s\n", strerror(errno));
            return PARA_UNTESTED;
        }
        // the child answers once its compensated reading is done; the pipe
        // closing without it means the child ended in the compensation
        return got == 1 ? PARA_VALID : PARA_INVALID;
    }
}

int paraValidation()
{
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0) {
        printf("magn: cannot test parameters: pipe: %s\n", strerror(errno));
        return PARA_UNTESTED;
    }
    pid_t pid;
    int fork_err;
    {
        // no other thread holds the mutex at the fork, so the child's copy is free
        std::lock_guard<std::mutex> hold(gs_state_mutex);
        pid = fork();
        fork_err = errno;
    }
    if (pid == 0) {
        // one ordinary compensated reading; parameters that the matrix
        // library cannot work with end this child here
        close(answer[0]);
        set_calibrated(1);
        float x, y, z;
        magn_read(&x, &y, &z);
        // Parameters that the library accepts but that turn a finite reading
        // into NaN or infinity (a NaN or infinite element of a stored file)
        // would be published as such: end early so that they count as invalid.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
            fflush(stdout);
            _exit(0);
        }
        ssize_t sent = write(answer[1], "v", 1);
        (void)sent;
        sleep(test_child_linger_s);
        fflush(stdout);
        _exit(0);
    }
    close(answer[1]);
    if (pid < 0) {
        close(answer[0]);
        printf("magn: cannot test parameters: fork: %s\n", strerror(fork_err));
        return PARA_UNTESTED;
    }
    // A child alive after a while is not yet a child that got through its
    // reading (a loaded board forks and reads slowly): wait for its answer.
    int verdict = para_child_verdict(answer[0], test_answer_ms);
    close(answer[0]);
    if (verdict == PARA_UNTESTED)
        kill(pid, SIGKILL);  // stuck; the SIGCHLD handler collects it
    if (verdict == PARA_INVALID)
        printf("found invalid patameter.\n");
    return verdict;
}

int magn_store_def(void *b, int size)
{
    printf("magn_store_def\n");
    char path[160];
    elfit_path(path, sizeof path);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        printf("%s open %s failed: %s\n", "magn_store_def", path, strerror(errno));
        return -1;
    }
    ssize_t n = write(fd, b, size);
    if (n != size) {
        // a short write leaves a file that the reader would refuse anyway
        int err = n < 0 ? errno : ENOSPC;
        close(fd);
        printf("%s write %s failed: %s\n", "magn_store_def", path, strerror(err));
        return -1;
    }
    close(fd);
    return 0;
}

int magn_restore_def(void *b, int size)
{
    char path[160];
    elfit_path(path, sizeof path);
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("%s open %s failed: %s\n", "magn_restore_def", path, strerror(errno));
        return -1;
    }
    ssize_t n = read(fd, b, size);
    if (n < size) {
        int err = n < 0 ? errno : ENODATA;
        close(fd);
        printf("%s read %s failed: %s\n", "magn_restore_def", path, strerror(err));
        return -1;
    }
    close(fd);
    return 0;
}

void magn_store_method(int (*pfn)(void *, int))
{
    store = pfn;
}

void magn_restore_method(int (*pfn)(void *, int))
{
    restore = pfn;
}

void magn_logon(int onoff)
{
    gs_logon.store(onoff == 1 ? 1 : 0);
}
