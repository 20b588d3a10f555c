// hciver: identifies the Bluetooth controller on its HCI UART; the module
// id is the exit status.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_time.h"
#include "uart.h"

#define NAME_SIZE 50

static const char short_opts[] = "u:d:s:n:h?";
static const struct option longOpts[] = {
    {"uart", required_argument, nullptr, 'u'},
    {"name", required_argument, nullptr, 'n'},
    {"speed", required_argument, nullptr, 's'},
    {"debug", required_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

static void usage()
{
    printf("hciver :\n");
    printf("usage :\n");
    printf("\t\t-u|--uart number;\t\n");
    printf("\t\t-n|--name [device name],example:texas;\n");
    printf("\t\t-s|--speed;\t        Default:115200\n");
    printf("\t\t-d|--debug [0~8]; \tDefault:No\n");
    printf("example : hciver -u /dev/ttyO3 -n texas \r\n\r\n");
}

static void store(char *dst, const char *src)
{
    memset(dst, 0, NAME_SIZE);
    strncpy(dst, src, NAME_SIZE - 1);
}

int main(int argc, char *argv[])
{
    char dev_name[NAME_SIZE] = "";
    char uart_path[NAME_SIZE] = "";
    int speed = 0;
    struct termios ti;
    int result = -1;

    // Each message leaves as it is written: a caller that gives up on the
    // tool and kills it still gets what it had printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    PrintfBuildTime("hciver", "1.0");

    if (argc < 3) {
        usage();
        return -2;
    }

    int opt;
    while ((opt = getopt_long(argc, argv, short_opts, longOpts, nullptr)) != -1) {
        switch (opt) {
        case 'u':
            store(uart_path, optarg);
            break;
        case 'n':
            store(dev_name, optarg);
            break;
        case 's':
            speed = atoi(optarg);
            break;
        case 'd':
            break;
        default:
            usage();
            return -2;
        }
    }

    struct uart_entry *u = get_by_type(dev_name);
    if (!u) {
        fprintf(stderr, "Unknown device type or id\n");
        return -2;
    }
    if (speed)
        u->initial_speed = speed;

    int fd = init_uart(uart_path, u, 0, 0, &ti);
    if (fd < 0) {
        perror("Can't initialize device");
        return -2;
    }
    printf("Device setup complete\n");

    result = u->init_op(fd, u, &ti);
    printf("module_id:[%d]\n", result);
    // A request the controller never took (flow control held) would keep a
    // serial port's close waiting for it to drain, by default 30 s.
    tcflush(fd, TCOFLUSH);
    close(fd);
    return result;
}
