#include "texas.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "uart.h"

#define HCI_COMMAND_PKT 0x01
#define HCI_EVENT_PKT 0x04
#define HCI_EVENT_HDR_SIZE 3   // indicator, event code, parameter length
#define OCF_READ_LOCAL_VERSION 0x0001
#define OGF_INFO_PARAM 0x04
#define TI_MANUFACTURER_ID 13
#define REPLY_SIZE 100

const struct module_info ModuleInfo[2] = {
    {0, 7, 6, 15},
    {1, 11, 8, 32},
};

int hci_reply_timeout_ms = 3000;

int texas2(int fd, struct uart_entry *u, struct termios *ti)
{
    (void)fd;
    (void)u;
    (void)ti;
    return 0;
}

int texas(int fd, struct uart_entry *u, struct termios *ti)
{
    return texas_init(fd, &u->operating_speed, ti);
}

static struct timespec deadline_after(int ms)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (long)(ms % 1000) * 1000000;
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

// Milliseconds left until the deadline, rounded up; 0 once it has passed.
static int ms_left(const struct timespec *deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (long long)(deadline->tv_sec - now.tv_sec) * 1000000000 + (deadline->tv_nsec - now.tv_nsec);
    if (ns <= 0)
        return 0;
    return (int)((ns + 999999) / 1000000);
}

// Waits until the line is ready for `events`; ETIMEDOUT at the deadline.
// The deadline is tested before each wait, so a line that is always ready
// (a flood of bytes) cannot keep the caller past it either.
static int wait_line(int fd, short events, const struct timespec *deadline)
{
    struct pollfd pfd = {fd, events, 0};
    for (;;) {
        int left = ms_left(deadline);
        if (left == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        int r = poll(&pfd, 1, left);
        if (r > 0)
            return 0;
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

// One read of up to n bytes. A closed line fails with EPIPE.
static ssize_t read_some(int fd, unsigned char *p, size_t n, const struct timespec *deadline)
{
    if (wait_line(fd, POLLIN, deadline) < 0)
        return -1;
    ssize_t got;
    do {
        got = read(fd, p, n);
    } while (got < 0 && errno == EINTR);
    // the far end closed the line: say so in the error report. A terminal
    // reads as end of file once it has hung up, and fails with EIO while it
    // hangs up: the same closing, reported alike.
    if (got == 0 || (got < 0 && errno == EIO))
        errno = EPIPE;
    return got;
}

static int read_fully(int fd, unsigned char *p, int n, const struct timespec *deadline)
{
    int count = 0;
    while (count < n) {
        ssize_t r = read_some(fd, p + count, n - count, deadline);
        if (r <= 0)
            return -1;
        count += r;
    }
    return count;
}

int read_hci_event_by(int fd, unsigned char *buf, int size, const struct timespec *deadline)
{
    // The header alone takes three bytes; a smaller buffer cannot hold it.
    if (size < HCI_EVENT_HDR_SIZE)
        return -1;

    // Anything before the event indicator is line noise.
    do {
        if (read_some(fd, buf, 1, deadline) <= 0)
            return -1;
    } while (buf[0] != HCI_EVENT_PKT);

    if (read_fully(fd, buf + 1, 2, deadline) < 0)
        return -1;

    int remain = buf[2];
    if (remain > size - HCI_EVENT_HDR_SIZE)
        remain = size - HCI_EVENT_HDR_SIZE;
    if (read_fully(fd, buf + HCI_EVENT_HDR_SIZE, remain, deadline) < 0)
        return -1;
    return HCI_EVENT_HDR_SIZE + remain;
}

int read_hci_event(int fd, unsigned char *buf, int size)
{
    struct timespec deadline = deadline_after(hci_reply_timeout_ms);
    return read_hci_event_by(fd, buf, size, &deadline);
}

int is_it_texas(const unsigned char *buf)
{
    int manufacturer = buf[11] | (buf[12] << 8);
    return manufacturer == TI_MANUFACTURER_ID;
}

struct bt_version decode_lmp_subversion(uint16_t subversion)
{
    struct bt_version v;
    v.chip = (subversion & 0x7C00) >> 10;
    v.maj_ver = ((subversion & 0x0380) >> 7) + ((subversion & 0x8000) ? 8 : 0);
    v.min_ver = subversion & 0x007F;
    return v;
}

int module_lookup(const struct bt_version *v)
{
    for (const struct module_info &m : ModuleInfo) {
        if (m.chip == v->chip && m.maj_ver == v->maj_ver && m.min_ver == v->min_ver)
            return m.module_id;
    }
    return -1;
}

int get_bluetooth_version(const unsigned char *buf)
{
    uint16_t subversion = buf[13] | (buf[14] << 8);
    struct bt_version v = decode_lmp_subversion(subversion);
    printf("chip:[%d],maj_ver[%d],min_ver:[%d]\n", v.chip, v.maj_ver, v.min_ver);
    return module_lookup(&v);
}

// With flow control, a controller that never takes the request would
// otherwise hold the write.
static ssize_t write_command(int fd, const unsigned char *cmd, size_t n, const struct timespec *deadline)
{
    if (wait_line(fd, POLLOUT, deadline) < 0)
        return -1;
    ssize_t r;
    do {
        r = write(fd, cmd, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

int texas_init(int fd, int *speed, struct termios *ti)
{
    (void)speed;
    (void)ti;
    unsigned char resp[REPLY_SIZE];
    const uint16_t opcode = (OGF_INFO_PARAM << 10) | OCF_READ_LOCAL_VERSION;
    const unsigned char cmd[4] = {HCI_COMMAND_PKT, opcode & 0xFF, opcode >> 8, 0};
    int others = 0;
    const struct timespec deadline = deadline_after(hci_reply_timeout_ms);

    memset(resp, 0, sizeof(resp));
    for (;;) {
        ssize_t n = write_command(fd, cmd, sizeof(cmd), &deadline);
        if (n < 0) {
            perror("Failed to write init command (READ_LOCAL_VERSION_INFORMATION)");
            return -1;
        }
        if (n < (ssize_t)sizeof(cmd)) {
            fprintf(stderr, "Wanted to write %d bytes, could only write %d. Stop\n", (int)sizeof(cmd), (int)n);
            return -1;
        }

        if (read_hci_event_by(fd, resp, sizeof(resp), &deadline) < 0) {
            perror("Failed to read init response (READ_LOCAL_VERSION_INFORMATION)");
            return -1;
        }

        if (resp[4] == cmd[1] && resp[5] == cmd[2])
            break;
        if (++others >= HCI_MAX_OTHER_EVENTS) {
            fprintf(stderr, "No init response (READ_LOCAL_VERSION_INFORMATION) after %d events of other commands\n",
                    others);
            return -1;
        }
    }

    if (!is_it_texas(resp)) {
        fprintf(stderr, "ERROR: module's manufacturer is not Texas Instruments\n");
        return -1;
    }
    fprintf(stderr, "Found a Texas Instruments' chip!\n");

    int result = get_bluetooth_version(resp);
    struct timespec pause = {0, 50000};
    nanosleep(&pause, nullptr);
    return result;
}
