/*
 * Sends a formatted message to stderr, syslog or both, as the bits of the configured dst say; the
 * level limit is applied on the stderr path only.
 */
#include "printu.h"

#include <cstdarg>
#include <cstdio>

static printu_config sgs_printu_config;   // all zero: nothing is written until configured

void printu_set_config(const printu_config *config) { sgs_printu_config = *config; }

void printu_get_config(printu_config *config) { *config = sgs_printu_config; }

static void verr(int pri, const char *fmt, va_list ap) {
    // A higher number is less urgent: with LOG_INFO (6) as the limit, LOG_DEBUG (7) is dropped and
    // LOG_ERR (3) passes.
    if (pri > sgs_printu_config.err_level)
        return;
    vfprintf(stderr, fmt, ap);
    fflush(stderr);
}

void printu(int pri, const char *fmt, ...) {
    if (sgs_printu_config.dst & PRINTU_DST_STDERR) {
        va_list ap;
        va_start(ap, fmt);
        verr(pri, fmt, ap);
        va_end(ap);
    }
    if (sgs_printu_config.dst & PRINTU_DST_SYSLOG) {
        va_list ap;
        va_start(ap, fmt);
        vsyslog(pri, fmt, ap);
        va_end(ap);
    }
}
