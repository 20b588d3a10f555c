// Levelled logging to standard error and/or the system log.
#ifndef PRINTU_H
#define PRINTU_H

#include <syslog.h>

enum { PRINTU_DST_SYSLOG = 1, PRINTU_DST_STDERR = 2 };

struct printu_config {
    int dst;        // PRINTU_DST_* bits
    int err_level;  // highest priority written on standard error
};

void printu_set_config(const printu_config *config);
void printu_get_config(printu_config *config);
void printu(int pri, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
