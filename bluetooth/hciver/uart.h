// Device types of the HCI UART and the line set-up.
#pragma once

#include <termios.h>

#define FLOW_CTL 0x0001   // flags bit 0: RTS/CTS hardware flow control

struct uart_entry {
    const char *type_name;
    int manufacturer_id;
    int product_id;
    int line_protocol;
    int initial_speed;
    int operating_speed;
    int flags;
    int power_management;
    const char *device_address;
    int (*init_op)(int fd, struct uart_entry *u, struct termios *ti);
    int (*post_op)(int fd, struct uart_entry *u, struct termios *ti);
};

extern struct uart_entry uart[];

struct uart_entry *get_by_type(const char *name);
int init_uart(const char *path, struct uart_entry *u, int send_break, int raw, struct termios *ti);
int set_speed(int fd, struct termios *ti, int speed);
speed_t uart_speed(int speed);
