/*
 * Opens a serial port for a device type and brings it to the state in which its handlers can talk
 * to the chip. get_by_type picks the table entry, and init_uart takes its flow control flag and
 * initial speed from there. The caller's termios is filled on the way and holds the settings in
 * force, so set_speed can be called again with it. On success the caller owns the descriptor.
 */
#include "uart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "texas.h"

// 4: the TI low-power HCI protocol of the Linux HCI UART line discipline
#define HCI_UART_LL 4

// The row with a null type_name ends the table; get_by_type has no other bound, so new types go
// above it.
struct uart_entry uart[] = {
    {"texas", 0, 0, HCI_UART_LL, 115200, 115200, FLOW_CTL, 0, nullptr, texas, texas2},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
};

// The report may itself touch errno; the caller reports the same error again.
static void report(const char *what)
{
    int saved = errno;
    perror(what);
    errno = saved;
}

struct uart_entry *get_by_type(const char *name)
{
    for (int i = 0; uart[i].type_name; i++) {
        if (!strcmp(name, uart[i].type_name))
            return &uart[i];
    }
    return nullptr;
}

speed_t uart_speed(int speed)
{
    // 57600 has no case of its own: it and any unlisted rate, such as 250000, come out as B57600
    // with no error.
    switch (speed) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B57600;
    }
}

// Returns 0 or a negative errno. errno itself stays set, which lets init_uart report the cause.
// tcsetattr applies the whole of ti, not just the speed.
int set_speed(int fd, struct termios *ti, int speed)
{
    if (cfsetospeed(ti, uart_speed(speed)) < 0)
        return -errno;
    if (cfsetispeed(ti, uart_speed(speed)) < 0)
        return -errno;
    if (tcsetattr(fd, TCSANOW, ti) < 0)
        return -errno;
    return 0;
}

int init_uart(const char *path, struct uart_entry *u, int send_break, int raw, struct termios *ti)
{
    (void)raw;
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        report("Can't open serial port");
        return -1;
    }

    tcflush(fd, TCIOFLUSH);

    if (tcgetattr(fd, ti) < 0) {
        report("Can't get port settings");
        goto fail;
    }

    cfmakeraw(ti);
    // CLOCAL ignores the modem control lines, so a missing carrier does not matter.
    ti->c_cflag |= CLOCAL;
    if (u->flags & FLOW_CTL)
        ti->c_cflag |= CRTSCTS;
    else
        ti->c_cflag &= ~CRTSCTS;

    if (tcsetattr(fd, TCSANOW, ti) < 0) {
        report("Can't set port settings");
        goto fail;
    }

    if (set_speed(fd, ti, u->initial_speed) < 0) {
        report("Can't set initial baud rate");
        goto fail;
    }

    // Drops whatever came in before the line had its final rate.
    tcflush(fd, TCIOFLUSH);

    if (send_break) {
        tcsendbreak(fd, 0);
        usleep(500000);
    }
    return fd;

// close may overwrite errno, so the first error is kept for the caller.
fail:
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}
