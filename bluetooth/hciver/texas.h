// Identification of the TI controller by HCI Read Local Version Information.
#pragma once

#include <termios.h>

#include <cstdint>

struct uart_entry;

struct module_info {
    int module_id;
    int chip;
    int maj_ver;
    int min_ver;
};

extern const struct module_info ModuleInfo[2];

// Fields of the LMP subversion
struct bt_version {
    int chip;
    int maj_ver;
    int min_ver;
};

// A healthy controller answers within milliseconds; these bound a dead or
// confused one (silence on the line, or only events of other commands).
extern int hci_byte_timeout_ms;
#define HCI_MAX_OTHER_EVENTS 16

int texas(int fd, struct uart_entry *u, struct termios *ti);
int texas2(int fd, struct uart_entry *u, struct termios *ti);
int texas_init(int fd, int *speed, struct termios *ti);
int read_hci_event(int fd, unsigned char *buf, int size);
int is_it_texas(const unsigned char *buf);
int get_bluetooth_version(const unsigned char *buf);

struct bt_version decode_lmp_subversion(uint16_t subversion);
int module_lookup(const struct bt_version *v);
