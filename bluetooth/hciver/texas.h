// Identification of the TI controller by HCI Read Local Version Information.
#pragma once

#include <termios.h>

#include <cstdint>
#include <ctime>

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

// A healthy controller answers within milliseconds. The whole exchange, from
// the first request to the version event, repeats included, ends by one
// deadline this long after it starts, so that neither silence nor a line
// that keeps babbling can hold the tool; the count bounds how often the
// request goes out again for events of other commands.
extern int hci_reply_timeout_ms;
#define HCI_MAX_OTHER_EVENTS 16

int texas(int fd, struct uart_entry *u, struct termios *ti);
int texas2(int fd, struct uart_entry *u, struct termios *ti);
int texas_init(int fd, int *speed, struct termios *ti);
int read_hci_event(int fd, unsigned char *buf, int size);
// read_hci_event against a deadline of CLOCK_MONOTONIC; fails with
// ETIMEDOUT once it has passed, however many bytes keep coming.
int read_hci_event_by(int fd, unsigned char *buf, int size, const struct timespec *deadline);
int is_it_texas(const unsigned char *buf);
int get_bluetooth_version(const unsigned char *buf);

struct bt_version decode_lmp_subversion(uint16_t subversion);
int module_lookup(const struct bt_version *v);
