// Levelled logging: what reaches standard error.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "printu.h"

// The system log, taken over in this test binary: what reached it, in order.
static std::string syslog_seen;
// A definition in the program itself is linked ahead of the C library's, so log calls land here.
// Each entry is the priority, a colon and the text, with no separator after it, as in "6:info
// 6|7:debug 7|".
extern "C" void vsyslog(int pri, const char *fmt, va_list ap) {
    char buf[256];
    vsnprintf(buf, sizeof buf, fmt, ap);
    syslog_seen += std::to_string(pri) + ":" + buf;
}

namespace {

// Runs fn with standard error going to a file; returns what was written.
template <class Fn>
std::string stderr_of(Fn fn) {
    // Text still buffered from before has to leave through the old descriptor, or it would end up
    // in the captured output.
    fflush(stderr);
    FILE *tmp = tmpfile();
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    // Flushed while descriptor 2 still points to the file; after the switch back the rest would go
    // to the real standard error.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    // The duplicated descriptor shares its file offset with tmp, so after the writes reading would
    // begin at the end.
    rewind(tmp);
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0)
        out.append(buf, n);
    fclose(tmp);
    return out;
}

// Smaller numbers are more severe: with the level at LOG_INFO (6), priorities 3 and 6 pass and 7
// is dropped.
TEST(Printu, StandardErrorUpToItsLevel) {
    struct Case {
        printu_config config;
        std::string out;
    } cases[] = {
        {{PRINTU_DST_STDERR, LOG_INFO}, "err 3|info 6|"},
        {{PRINTU_DST_STDERR, LOG_DEBUG}, "err 3|info 6|debug 7|"},
        {{PRINTU_DST_STDERR, LOG_ERR}, "err 3|"},
        {{0, LOG_DEBUG}, ""},   // no destination: the state before configuration
        {{0, 0}, ""},
    };
    for (const Case &c : cases) {
        printu_set_config(&c.config);
        std::string out = stderr_of([] {
            printu(LOG_ERR, "err %d|", 3);
            printu(LOG_INFO, "info %d|", 6);
            printu(LOG_DEBUG, "debug %s|", "7");
        });
        EXPECT_EQ(out, c.out) << "dst " << c.config.dst << " level " << c.config.err_level;
    }
}

// The level limits standard error only. In the first case it is LOG_INFO, yet the debug line still
// reaches the system log.
TEST(Printu, SystemLogTakesEveryPriority) {
    struct Case {
        printu_config config;
        std::string err, log;
    } cases[] = {
        {{PRINTU_DST_SYSLOG | PRINTU_DST_STDERR, LOG_INFO}, "info 6|", "6:info 6|7:debug 7|"},
        {{PRINTU_DST_SYSLOG, LOG_DEBUG}, "", "6:info 6|7:debug 7|"},
        {{PRINTU_DST_STDERR, LOG_DEBUG}, "info 6|debug 7|", ""},
    };
    for (const Case &c : cases) {
        printu_set_config(&c.config);
        syslog_seen.clear();
        std::string err = stderr_of([] {
            printu(LOG_INFO, "info %d|", 6);
            printu(LOG_DEBUG, "debug %d|", 7);
        });
        EXPECT_EQ(err, c.err) << "dst " << c.config.dst;
        EXPECT_EQ(syslog_seen, c.log) << "dst " << c.config.dst;
    }
}

TEST(Printu, ConfigurationIsCopied) {
    printu_config in = {PRINTU_DST_STDERR, LOG_DEBUG}, out = {};
    printu_set_config(&in);
    in.err_level = 0;   // the module keeps its own copy
    printu_get_config(&out);
    EXPECT_EQ(out.dst, PRINTU_DST_STDERR);
    EXPECT_EQ(out.err_level, LOG_DEBUG);
    // The debug line gets through only if the stored level is still LOG_DEBUG, despite the change
    // to the caller's struct.
    EXPECT_EQ(stderr_of([] { printu(LOG_DEBUG, "no newline added"); }), "no newline added");
}

}  // namespace
