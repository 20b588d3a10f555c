// Magnetometer front end without a device (the paths with a device run
// against the emulated board in the integration tests).
#include "magn/magn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
    for (const char *name : {"hmc5883", "lis3mdl2", "lis3mdx", "x"}) {
        int result = 0;
        std::string out = stdout_of([&] { result = magn_open(name); });
        EXPECT_EQ(result, -1) << name;
        EXPECT_EQ(out, "") << name;
    }
}

TEST(Magn, ReadWithoutDeviceDeliversDefinedValues)
{
    float x = 123, y = 123, z = 123;
    stdout_of([&] { EXPECT_LT(magn_read(&x, &y, &z), 0); });
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
}

// The test child's status file: alive, ended, or no verdict to be had
TEST(Magn, ParameterTestVerdictFromTheStatusFile)
{
    char dir[] = "/tmp/magn_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    auto file = [&](const char *name, const char *text) {
        std::string path = base + "/" + name;
        FILE *f = fopen(path.c_str(), "w");
        fputs(text, f);
        fclose(f);
        return path;
    };
    struct {
        std::string path;
        int verdict;
    } cases[] = {
        {file("sleeping", "Name:\ttiltd\nUmask:\t0022\nState:\tS (sleeping)\n"), PARA_VALID},
        {file("zombie", "Name:\ttiltd\nUmask:\t0022\nState:\tZ (zombie)\n"), PARA_INVALID},
        {base + "/collected", PARA_INVALID},  // reaped already: no file
        {file("nostate", "Name:\ttiltd\n"), PARA_UNTESTED},
        {file("empty", ""), PARA_UNTESTED},
        {base, PARA_UNTESTED},  // not readable as a file
        {"/proc/self/status", PARA_VALID},
    };
    for (auto &c : cases) {
        int verdict = 99;
        stdout_of([&] { verdict = para_status_verdict(c.path.c_str()); });
        EXPECT_EQ(verdict, c.verdict) << c.path;
    }

    // a real child that has ended and not been collected
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    usleep(200 * 1000);
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    stdout_of([&] { EXPECT_EQ(para_status_verdict(path), PARA_INVALID); });
    waitpid(pid, nullptr, 0);

    // no descriptor left to open the file with
    struct rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit none = {0, old.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
    int verdict = para_status_verdict(cases[0].path.c_str());  // its message shows
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(verdict, PARA_UNTESTED);

    for (const char *name : {"sleeping", "zombie", "nostate", "empty"})
        unlink((base + "/" + name).c_str());
    rmdir(dir);
}

}  // namespace
