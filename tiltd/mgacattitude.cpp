#include "mgacattitude.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "magnlog.h"
#include "main.h"
#include "record.h"

float gs_mgacattitude_f_x = 3.5f;
float gs_mgacattitude_f_y = -1.7f;
std::atomic<int> gs_mgacatti_log_en;

namespace {

constexpr const char *conf_format =
    "#internal magnetic distortion compensation parameters for each axis of magnetometer\n"
    "#delete this file to trigger the tiltd process to regenerate the parameters.\n"
    "x=%.2f\ny=%.2f\n";

// Set while the update thread holds the zero-offset log open, so that the
// calibration reads the log only after it was closed.
std::atomic<int> zero_log_open;

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes a sibling temporary file and renames it over path, so a reader
// sees the old or the new text whole. Failures are silent.
void replace_file(const char *path, const char *text)
{
    char tmp[256];
    snprintf(tmp, sizeof tmp, "%s.XXXXXX", path);
    int fd = mkstemp(tmp);
    if (fd < 0)
        return;
    fchmod(fd, 0644);
    bool ok = write_all(fd, text, strlen(text));
    if (close(fd) != 0)
        ok = false;
    if (!ok || rename(tmp, path) != 0)
        unlink(tmp);
}

void write_conf(const char *path, float x, float y)
{
    char text[256];
    snprintf(text, sizeof text, conf_format, x, y);
    replace_file(path, text);
}

// Reads at most max bytes of path into buf (room for max + 1), terminated.
// Returns the byte count, or -1 when the file cannot be opened.
ssize_t read_head(const char *path, char *buf, size_t max)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got < max) {
        ssize_t r = read(fd, buf + got, max - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    buf[got] = '\0';
    return static_cast<ssize_t>(got);
}

// The first "x=" and "y=" anywhere in the text, converted like strtod. A
// value that is no finite float (nan, inf, or too large: 1e40) would turn
// the heading into NaN for good: it counts as missing.
bool parse_xy(const char *buf, size_t len, float *x, float *y)
{
    const char *px = static_cast<const char *>(memmem(buf, len, "x=", 2));
    const char *py = static_cast<const char *>(memmem(buf, len, "y=", 2));
    if (!px || !py)
        return false;
    float fx = static_cast<float>(strtod(px + 2, nullptr));
    float fy = static_cast<float>(strtod(py + 2, nullptr));
    if (!mgac_offsets_usable(fx, fy))
        return false;
    *x = fx;
    *y = fy;
    return true;
}

bool differs(float a, float b)
{
    return !(a == b);  // NaN on either side counts as a change
}

void print_change(float ox, float oy, float nx, float ny)
{
    printf("tiltd: parameters has changed:\n\tbefore: x: %.2f, y: %.2f\n\tafter: x: %.2f, y: %.2f\n",
           ox, oy, nx, ny);
}

float published_heading()
{
    return g_memp ? record_load(&g_memp->orientation) : NAN;
}

double seconds_now(struct timeval *tv)
{
    gettimeofday(tv, nullptr);
    return static_cast<double>(tv->tv_sec);
}

// The full turn: 36 slots from the start heading in 10-degree steps back to
// it, each to be reached within 20 s of the previous one. 0 when complete,
// -2 on a timeout (message printed).
int run_turn(const char *who, float start)
{
    // A heading that is not a number (nothing published) starts at slot 0
    int h = std::isfinite(start) ? static_cast<int>(start) : 0;
    printf("%s begin slot is: %d\n", who, h / 10 * 10);
    int slot[36];
    slot[0] = h;
    for (int i = 1; i <= 34; i++)
        slot[i] = ((h / 10 + i) * 10) % 360;
    slot[35] = h;

    struct timeval mark, now;
    seconds_now(&mark);
    for (int i = 0; i < 36;) {
        usleep(100 * 1000);
        seconds_now(&now);
        float o = published_heading();
        printf("current orientation:%.2f, target angle: %d\n", o, slot[i]);
        if (static_cast<float>(slot[i]) <= o && o <= static_cast<float>(slot[i] + 9)) {
            printf("reach slot: %d\n", slot[i]);
            i++;
            mark = now;
        } else if (now.tv_sec - mark.tv_sec >= 20) {
            printf("timeout, writing default parameters!\n");
            return -2;
        }
    }
    return 0;
}

struct sample {
    float x, y, z;
};

// Mounting tilt from a log of tilt-compensated samples; see calattitude.
} // namespace

int calattitude_from(const char *path, float *xt, float *yt)
{
    constexpr size_t max_text = 51200;
    constexpr size_t max_samples = 8192;
    *xt = 0;
    *yt = 0;
    std::vector<char> text(max_text + 1, 0);
    ssize_t got = read_head(path, text.data(), max_text);
    if (got < 0)
        return -1;
    if (got == 0)
        return -2;
    size_t len = static_cast<size_t>(got);

    std::vector<sample> s;
    char *p = text.data();
    char *end = p + len;
    bool first = true;
    while (p < end && s.size() < max_samples) {
        char *nl = static_cast<char *>(memchr(p, '\n', end - p));
        char *line_end = nl ? nl : end;
        *line_end = '\0';
        char *line = p;
        p = line_end + 1;
        if (*line == '\0')
            continue;  // empty lines do not count
        if (first) {
            first = false;
            continue;  // the first line is never a sample
        }
        char *f1 = line + strspn(line, "\t");
        char *f1_end = f1 + strcspn(f1, "\t");
        if (*f1 == '\0' || *f1_end == '\0')
            break;  // no second field
        *f1_end = '\0';
        char *f2 = f1_end + 1;
        f2 += strspn(f2, "\t");
        if (*f2 == '\0')
            break;
        char *f2_end = f2 + strcspn(f2, "\t");
        char *f3 = f2_end;
        if (*f2_end != '\0') {
            *f2_end = '\0';
            f3 = f2_end + 1;
        }
        printf("%d: %s %s %s\n", static_cast<int>(s.size()), f1, f2, f3);
        s.push_back({static_cast<float>(strtod(f1, nullptr)), static_cast<float>(strtod(f2, nullptr)),
                     static_cast<float>(strtod(f3, nullptr))});
    }

    sample zero{0, 0, 0};
    size_t imaxx = 0, iminx = 0, imaxy = 0, iminy = 0;
    for (size_t i = 1; i < s.size(); i++) {
        if (s[i].x > s[imaxx].x)
            imaxx = i;
        if (s[i].x <= s[iminx].x)
            iminx = i;
        if (s[i].y > s[imaxy].y)
            imaxy = i;
        if (s[i].y <= s[iminy].y)
            iminy = i;
    }
    const sample &mxx = s.empty() ? zero : s[imaxx];
    const sample &mnx = s.empty() ? zero : s[iminx];
    const sample &mxy = s.empty() ? zero : s[imaxy];
    const sample &mny = s.empty() ? zero : s[iminy];
    const double pi = 3.141592653589793;
    float dzx = mxx.z - mnx.z, dx = mxx.x - mnx.x;
    float dzy = mxy.z - mny.z, dy = mxy.y - mny.y;
    float x = static_cast<float>(atan2(dzx, dx) * 180 / pi);
    float y = static_cast<float>(atan2(dzy, dy) * 180 / pi);
    if (x < 0)
        x = -x;
    if (y > 0)
        y = -y;
    *xt = x;
    *yt = y;
    return 0;
}

bool mgac_offsets_usable(float x, float y)
{
    return std::isfinite(x) && std::isfinite(y);
}

void genMGACConf(float x, float y)
{
    write_conf(MGAC_CONF_PATH, x, y);
}

void mgacattitudeupdate()
{
    if (gs_mgacatti_log_en.load())
        return;
    char buf[201];
    ssize_t n = read_head(MGAC_CONF_PATH, buf, 200);
    float x, y;
    if (n < 0) {
        printf("Can't find %s, generate default parameter.", MGAC_CONF_PATH);
        fflush(stdout);
    } else if (parse_xy(buf, static_cast<size_t>(n), &x, &y)) {
        float ox, oy;
        {
            std::lock_guard<std::mutex> hold(gs_state_mutex);
            if (gs_mgacatti_log_en.load())
                return;  // a calibration began meanwhile: its zeros stand
            ox = gs_mgacattitude_f_x;
            oy = gs_mgacattitude_f_y;
            gs_mgacattitude_f_x = x;
            gs_mgacattitude_f_y = y;
        }
        if (differs(x, ox) || differs(y, oy))
            print_change(ox, oy, x, y);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(gs_state_mutex);
        if (gs_mgacatti_log_en.load())
            return;
        gs_mgacattitude_f_x = 0;
        gs_mgacattitude_f_y = 0;
    }
    genMGACConf(0, 0);
}

int MGACAttitudeCalibrate(float *xofs, float *yofs)
{
    float saved_x, saved_y;
    {
        std::lock_guard<std::mutex> hold(gs_state_mutex);
        saved_x = *xofs;
        saved_y = *yofs;
        *xofs = 0;
        *yofs = 0;
        gs_mgacatti_log_en.store(1);
    }
    sleep(1);
    float start = published_heading();
    if (start == 0) {
        gs_mgacatti_log_en.store(0);
        return -1;
    }
    if (run_turn("MGACAttitudeCalibrate", start) != 0) {
        gs_mgacatti_log_en.store(0);
        genMGACConf(0, 0);
        return -2;
    }
    gs_mgacatti_log_en.store(0);
    usleep(100 * 1000);
    // A slow update pass may not have closed the log yet
    for (int i = 0; i < 100 && zero_log_open.load(); i++)
        usleep(10 * 1000);

    float x, y;
    if (calattitude(&x, &y) != 0) {
        std::lock_guard<std::mutex> hold(gs_state_mutex);
        *xofs = saved_x;
        *yofs = saved_y;
        return -3;
    }
    genMGACConf(x, y);
    std::lock_guard<std::mutex> hold(gs_state_mutex);
    *xofs = x;
    *yofs = y;
    return 0;
}

int calattitude(float *x, float *y)
{
    return calattitude_from(MGAC_ZERO_LOG_PATH, x, y);
}

void logMagndata(float x, float y, float z)
{
    // Touched by the update thread only
    static int logrunning_b;
    static int fd = -1;
    static char name[201];

    int on = gs_mgacatti_log_en.load();
    if (!logrunning_b && !on)
        return;
    if (!logrunning_b && on) {
        logrunning_b = 1;
        snprintf(name, sizeof name, "%s", MGAC_ZERO_LOG_PATH);
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            zero_log_open.store(1);
            printf("Start logging magnetometer data with no attitude offset.");
            fflush(stdout);
        }
    }
    if (fd < 0)
        return;  // creation failed: stays marked running, writes nothing
    if (on) {
        magnlog_write3(fd, x, y, z, "%.3f\t%.3f\t%.3f\n");
    } else {
        printf("Save Zero attitude tilt-compensated data to %s.\n", name);
        logrunning_b = 0;
        tiltd_shell("sync\n");
        close(fd);
        fd = -1;
        zero_log_open.store(0);
    }
}

void DistortCompPara(float *xtilt, float *ytilt)
{
    const char *path = "/etc/magneticdistortion";
    char buf[1025];
    ssize_t n = read_head(path, buf, 1024);
    if (n >= 0) {
        float x = 0, y = 0;
        if (parse_xy(buf, static_cast<size_t>(n), &x, &y)) {
            float ox, oy;
            {
                std::lock_guard<std::mutex> hold(gs_state_mutex);
                ox = gs_mgacattitude_f_x;
                oy = gs_mgacattitude_f_y;
            }
            if (differs(x, ox) || differs(y, oy))
                print_change(ox, oy, x, y);
        } else {
            x = y = 0;
        }
        *xtilt = x;
        *ytilt = y;
        return;
    }

    {
        std::lock_guard<std::mutex> hold(gs_state_mutex);
        gs_mgacattitude_f_x = 0;
        gs_mgacattitude_f_y = 0;
    }
    *xtilt = 0;
    *ytilt = 0;
    float start = published_heading();
    if (start == 0)
        return;
    g_record_b.store(1);
    int r = run_turn("DistortCompPara", start);
    g_record_b.store(0);
    if (r == 0) {
        usleep(100 * 1000);
        calattitude_from("/var/magndistortcomp", xtilt, ytilt);
        printf("calculated tilt is x=%.2f y=%f.2\n", *xtilt, *ytilt);
    }
    write_conf(path, *xtilt, *ytilt);
}
