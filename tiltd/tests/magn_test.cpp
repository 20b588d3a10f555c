// Magnetometer front end without a device (the paths with a device run
// against the emulated board in the integration tests).
#include "magn/magn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns what f prints. gtest allows one stdout capture at a time, so f must not start its own;
// results leave f through captured references.
std::string stdout_of(const std::function<void()> &f)
{
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

TEST(Magn, OperationsWithoutDeviceRefuseByName)
{
    float x, y, z;
    struct {
        const char *name;
        std::function<int()> call;
    } cases[] = {
        {"magn_read_raw", [&] { return magn_read_raw(&x, &y, &z); }},
        {"magn_setfreq", [] { return magn_setfreq(80); }},
        {"magn_setfilterlevel", [] { return magn_setfilterlevel(0); }},
        {"magn_ellipsoid_calibration", [] { return magn_ellipsoid_calibration('w'); }},
        {"magn_ellipsoid_calibration", [] { return magn_ellipsoid_calibration('r'); }},
    };
    for (auto &c : cases) {
        int result = 0;
        std::string out = stdout_of([&] { result = c.call(); });
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_EQ(out, std::string(c.name) + " open device first!\n");
    }
}

TEST(Magn, UnknownNameOpensNothingSilently)
{
    // lis3mdl2 and lis3mdx are one character away from a known name, so matching by prefix alone
    // would be caught here.
    for (const char *name : {"hmc5883", "lis3mdl2", "lis3mdx", "x"}) {
        int result = 0;
        std::string out = stdout_of([&] { result = magn_open(name); });
        EXPECT_EQ(result, -1) << name;
        EXPECT_EQ(out, "") << name;
    }
}

TEST(Magn, ReadWithoutDeviceDeliversDefinedValues)
{
    // The presets of 123 show that the failing read itself writes the zeros, so a caller that
    // ignores the error does not go on with stale values.
    float x = 123, y = 123, z = 123;
    stdout_of([&] { EXPECT_LT(magn_read(&x, &y, &z), 0); });
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
}

// The test child's answer: given, the child ended without it, or none in time
TEST(Magn, ParameterTestVerdictFromTheChildsAnswer)
{
    struct {
        const char *what;
        std::function<void(int)> child;  // gets the pipe's write end
        int verdict;
        const char *message;
    } cases[] = {
        {"answers, then lingers", [](int fd) { (void)!write(fd, "v", 1); sleep(1); }, PARA_VALID, ""},
        {"answers and ends at once", [](int fd) { (void)!write(fd, "v", 1); }, PARA_VALID, ""},
        {"ends in the compensation", [](int) { exit(0); }, PARA_INVALID, ""},
        {"crashes", [](int) { abort(); }, PARA_INVALID, ""},
        {"slow: answers after 600 ms", [](int fd) { usleep(600 * 1000); (void)!write(fd, "v", 1); }, PARA_VALID,
         ""},
        {"stuck", [](int) { sleep(3); }, PARA_UNTESTED, "magn: parameter test gave no answer in 1500 ms\n"},
    };
    for (auto &c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            c.child(fds[1]);
            // _exit keeps the child from going on with the parent's loop and from flushing stdio
            // buffers copied at the fork.
            _exit(0);
        }
        // The parent must drop its own write end: while that is open, a child that dies without an
        // answer causes no end of file, and its case would look like a timeout.
        close(fds[1]);
        int verdict = 99;
        // The limit lies between the child that answers after 600 ms and the one that sleeps 3 s.
        std::string out = stdout_of([&] { verdict = para_child_verdict(fds[0], 1500); });
        close(fds[0]);
        // Killing first spares waitpid the rest of a lingering child's sleep. A child that has
        // already ended stays a zombie until waitpid, so its pid cannot belong to another process
        // yet.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_EQ(verdict, c.verdict) << c.what;
        EXPECT_EQ(out, c.message) << c.what;
    }
}

}  // namespace
