/*
 * Signal handlers only flip switches here; the file work for the tilt-compensated log happens in
 * the writer, which is called once per update pass and compares the switch with its own running
 * state. A change to on opens a numbered file, and a change to off closes it. The opening and
 * line-writing helpers also work for other logs, since prefix, range and format are parameters.
 */
#include "magnlog.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "magn/magn.h"
#include "main.h"

std::atomic<int> gs_tiltcomp_log_en;

int magnlog_open_numbered(const char *prefix, int last, char *name, size_t size)
{
    int n = 0;
    for (; n <= last; n++) {
        snprintf(name, size, "%s%d", prefix, n);
        struct stat st;
        if (stat(name, &st) != 0)
            break;
    }
    if (n > last) {
        char cmd[256];
        snprintf(cmd, sizeof cmd, "rm -r %s*\n", prefix);
        tiltd_shell(cmd);
        snprintf(name, size, "%s%d", prefix, 0);
    }
    return open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

void magnlog_write3(int fd, float x, float y, float z, const char *format)
{
    char line[160];
    int n = snprintf(line, sizeof line, format, x, y, z);
    // snprintf returns the untruncated length, so a 200-character result is cut to the 159
    // characters that line really holds.
    if (n > static_cast<int>(sizeof line) - 1)
        n = sizeof line - 1;
    ssize_t w = write(fd, line, n);
    (void)w;
}

void logMagntilt(float x, float y, float z)
{
    // Touched by the update thread only
    static int logrunning_b;
    static int fd = -1;
    static char name[201];

    // Loaded once so that a signal arriving mid-pass cannot make the tests below disagree.
    int on = gs_tiltcomp_log_en.load();
    if (!logrunning_b && !on)
        return;
    if (!logrunning_b && on) {
        printf("Start logging magnetometer data with tilt-compensation.\n");
        logrunning_b = 1;
        fd = magnlog_open_numbered("/var/tiltd/magn.tiltcomp_", 20, name, sizeof name);
    }
    if (fd < 0)
        return;  // creation failed: stays marked running, writes nothing
    if (on) {
        magnlog_write3(fd, x, y, z);
    } else {
        printf("Save tilt-compensated data to %s.\n", name);
        logrunning_b = 0;
        close(fd);
        fd = -1;
    }
}

namespace {
std::atomic<int> magn_logon_toggle;
std::atomic<int> tilt_logon_toggle;

// Returns the new state: 1 on the first call, 0 on the second.
int flip(std::atomic<int> &t)
{
    int v = t.load() == 0 ? 1 : 0;
    t.store(v);
    return v;
}
} // namespace

void magnlog_signal_handler(int)
{
    magn_logon(flip(magn_logon_toggle));
}

void magntiltlog_signal_handler(int)
{
    gs_tiltcomp_log_en.store(flip(tilt_logon_toggle));
}
