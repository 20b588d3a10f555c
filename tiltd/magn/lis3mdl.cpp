// LIS3MDL magnetometer: device search, sampling rate, all-axis and per-axis
// reads, moving-average smoothing.
#include "magn/lis3mdl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "main.h"

namespace {
const char *const model_name = "lis3mdl";
const char *const axises[3] = {"x", "y", "z"};

// directory of the open device; empty while closed
char g_iiodir[128];

// filter level and rings: gs_state_mutex
int g_filterlevel = 2;
circlequeue cq[3];

// All zero bytes make an empty ring: front, rear and count are 0. The caller holds gs_state_mutex.
void zero_rings()
{
    memset(cq, 0, sizeof cq);
}

bool not_open()
{
    if (g_iiodir[0] != '\0')
        return false;
    puts("open device first!");
    return true;
}

// Conversion stops at the first character that is not part of the number, so "12:34" gives 12;
// text without digits gives 0.
long to_count(const char *s)
{
    return strtol(s, nullptr, 10);
}

// Reads up to `max` bytes of an open attribute into a terminated buffer.
ssize_t read_text(int fd, char *buf, size_t max)
{
    // The buffer needs max + 1 bytes, since a full read puts the terminator at index max. A failed
    // read leaves an empty string.
    ssize_t n = read(fd, buf, max);
    buf[n > 0 ? n : 0] = '\0';
    return n;
}
// Reads up to 31 bytes of an attribute as text: 0; -1 when it cannot be
// opened (errno kept, nothing printed); -254 on a read error (printed as
// the operation `fn`'s).
int read_attr(const char *path, char text[32], const char *fn)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (read_text(fd, text, 31) < 0) {
        // Saved first because close may change errno.
        int err = errno;
        close(fd);
        printf("%s read %s failed: %s\n", fn, path, strerror(err));
        return -254;
    }
    close(fd);
    return 0;
}
}  // namespace

// Level 0 has a window of 1, so the mean is the newest sample itself. No window may exceed the 36
// slots of circlequeue.
const int mv_num[4] = {1, 12, 24, 36};

const magn::ops lis3mdl_ops = {lis3mdl_open, lis3mdl_close, lis3mdl_r_all_axises, lis3mdl_setfrequency,
                               lis3mdl_setfilterlevel};
mgnt_device lis3mdl = {model_name, &lis3mdl_ops};

// Ignores its argument and takes the first of iio:device0 to iio:device4 whose name attribute
// matches.
int lis3mdl_open(const char *)
{
    {
        std::lock_guard<std::mutex> hold(gs_state_mutex);
        zero_rings();
    }
    for (int i = 0; i <= 4; i++) {
        char dir[128], namefile[160];
        snprintf(dir, sizeof dir, "/sys/bus/iio/devices/iio:device%d", i);
        snprintf(namefile, sizeof namefile, "%s/name", dir);
        int fd = open(namefile, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            printf("fail to open %s: %s.\n", namefile, strerror(errno));
            continue;
        }
        char name[31];
        ssize_t n = read_text(fd, name, 30);
        // The last byte is the newline of the sysfs text: "lis3mdl\n" reads as 8 bytes and leaves
        // the 7 characters compared below.
        if (n > 0)
            name[n - 1] = '\0';
        if (strlen(name) < 7 || strncmp(name, model_name, 7) != 0) {
            close(fd);
            printf("device does not match, %s -> %s\n", name, model_name);
            continue;
        }
        // Must precede the rate setting, which refuses to run while g_iiodir is empty and builds
        // its path from it. The result of that call is not used, so a refused rate does not fail
        // the open.
        snprintf(g_iiodir, sizeof g_iiodir, "%s", dir);
        lis3mdl_setfrequency(80);
        close(fd);
        return 0;
    }
    return -1;
}

void lis3mdl_close()
{
    g_iiodir[0] = '\0';
    std::lock_guard<std::mutex> hold(gs_state_mutex);
    zero_rings();
}

int lis3mdl_setfrequency(int hz)
{
    if (not_open())
        return -2;
    char path[192];
    snprintf(path, sizeof path, "%s/sampling_frequency", g_iiodir);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("%s open sampling_frequency attr-file failed: %s\n", __func__, strerror(errno));
        return -254;
    }
    char text[16];
    int len = snprintf(text, sizeof text, "%d", hz);
    // A partial write counts as a refusal too.
    if (write(fd, text, len) == len) {
        close(fd);
        printf("%s now run at %s hz\n", model_name, text);
        return 0;
    }
    printf("%s setting frequency to %d failed: %s\n", __func__, hz, strerror(errno));
    close(fd);

    // After a refusal the driver's list of rates is read just for the message; the result is -3
    // when the list can be read and -254 when it cannot.
    snprintf(path, sizeof path, "%s/sampling_frequency_available", g_iiodir);
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("%s getting available frequency failed: %s\n", __func__, strerror(errno));
        return -254;
    }
    char avail[201];
    ssize_t n = read_text(fd, avail, 200);
    if (n < 0) {
        int err = errno;
        close(fd);
        printf("%s read %s error: %s\n", __func__, path, strerror(err));
        return -254;
    }
    if (n > 0)
        avail[n - 1] = '\0';
    close(fd);
    printf("%s is working under frequency: %s(hz)\n", model_name, avail);
    return -3;
}

int lis3mdl_setfilterlevel(int level)
{
    if (level < 0 || level > 3) {
        printf("%s level %d out of range 0 to 3.\n", __func__, level);
        return -1;
    }
    if (level == 0)
        printf("%s filter disabled.\n", __func__);
    else
        printf("%s filtering level: %d.\n", __func__, level);
    std::lock_guard<std::mutex> hold(gs_state_mutex);
    // Rings and level change in one hold because the indices and count belong to the old window. A
    // count of 36 kept from level 3 would make ma_filter at level 1 add 36 terms and divide by 12.
    zero_rings();
    g_filterlevel = level;
    return 0;
}

// "12:-5:7" gives 3 fields; "12:-5" gives 2 and leaves counts[2] unset, so the caller must check
// the result. An empty field between colons counts as a field with value 0.
int lis3mdl_parse_triple(const char *text, long counts[3])
{
    int fields = 0;
    const char *p = text;
    while (fields < 3) {
        counts[fields++] = to_count(p);
        p = strchr(p, ':');
        if (p == nullptr)
            break;
        p++;
    }
    return fields;
}

void lis3mdl_smooth(const float counts[3], float out[3])
{
    std::lock_guard<std::mutex> hold(gs_state_mutex);
    const int n = mv_num[g_filterlevel];
    for (int a = 0; a < 3; a++) {
        // Until a ring is full, cq_full stores the sample and the count passes through unsmoothed.
        // At level 1 the first 12 readings come out as they are, and the 13th gives the mean of
        // readings 2 to 13.
        if (cq_full(counts[a], &cq[a], n)) {
            cq_update(counts[a], &cq[a], n);
            ma_filter(&cq[a], &out[a], n);
        } else {
            out[a] = counts[a];
        }
    }
}

// The axis must be 0 to 2, as it indexes axises directly. On failure *guass keeps its old value.
int lis3mdl_r_axis(int axis, float *guass)
{
    if (not_open())
        return -2;
    char path[192];
    snprintf(path, sizeof path, "%s/in_magn_%s_raw", g_iiodir, axises[axis]);
    char text[32];
    int r = read_attr(path, text, __func__);
    // read_attr prints nothing for a failed open and keeps errno, so the message is made here.
    if (r == -1)
        printf("%s open %s failed: %s\n", __func__, path, strerror(errno));
    if (r != 0)
        return r == -1 ? -3 : r;
    *guass = static_cast<float>(to_count(text)) / LIS3MDL_COUNTS_PER_GAUSS;
    return 0;
}

int lis3mdl_r_all_axises(float *xguass, float *yguass, float *zguass)
{
    if (not_open())
        return -2;
    char path[192];
    snprintf(path, sizeof path, "%s/read_magn_all_axis", g_iiodir);
    char text[32];
    int r = read_attr(path, text, __func__);
    // Only an attribute that cannot be opened leads to the fallback; a read error is returned as
    // it is.
    if (r == -1) {
        // unsmoothed fallback, x then y then z
        r = lis3mdl_r_axis(0, xguass);
        // The OR is 0 only if all three reads succeed. Different errors merge into other values,
        // such as -3 and -254 into -1, so only zero or nonzero is meaningful.
        r |= lis3mdl_r_axis(1, yguass);
        r |= lis3mdl_r_axis(2, zguass);
        return r;
    }
    if (r != 0)
        return r;
    long c[3];
    // Checked before smoothing, so an incomplete triple never enters the rings.
    if (lis3mdl_parse_triple(text, c) < 3) {
        // a torn or truncated triple has no value for its missing axes
        printf("%s read %s failed: %s\n", __func__, path, "incomplete x:y:z text");
        return -254;
    }
    const float counts[3] = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
    float v[3];
    // Smoothing works on counts and the division comes last: a smoothed count of 3421 gives 0.5
    // gauss.
    lis3mdl_smooth(counts, v);
    *xguass = v[0] / LIS3MDL_COUNTS_PER_GAUSS;
    *yguass = v[1] / LIS3MDL_COUNTS_PER_GAUSS;
    *zguass = v[2] / LIS3MDL_COUNTS_PER_GAUSS;
    return 0;
}
