/*
 * Checks calattitude_from, which turns a zero-offset log of tab-separated x, y and z lines into
 * two tilt angles in degrees. For each of x and y it takes the samples with the largest and
 * smallest value and forms atan2(z difference, axis difference), then fixes the sign. Log puts a
 * test's text into a temporary file that lasts as long as the object, and the function opens it by
 * path.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mgacattitude.h"

namespace {

// A zero-offset log in a temporary file
class Log {
public:
    explicit Log(const std::string &text)
    {
        char tmpl[] = "/tmp/tiltd-log-XXXXXX";
        int fd = mkstemp(tmpl);
        // mkstemp fills in the X's in place, so the path is taken only after the call.
        path_ = tmpl;
        if (fd >= 0) {
            ssize_t w = write(fd, text.data(), text.size());
            (void)w;
            close(fd);
        }
    }
    ~Log() { unlink(path_.c_str()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

struct tilt_case {
    const char *what;
    std::string text;
    int result;
    float x, y;
};

TEST(Calattitude, TiltFromExtremeSamples)
{
    const std::string head = "0.000\t0.000\t0.000\n";
    // In the first row x differs by 2 and z by 0.2, so the x tilt is atan2(0.2, 2) = 5.71 degrees.
    const tilt_case cases[] = {
        // without y spread the y tilt is atan2(dz, 0): -90 once made non-positive
        {"x spread along z", head + "1\t0\t0.1\n-1\t0\t-0.1\n", 0, 5.7105932f, -90},
        {"negative raw x tilt is made positive", head + "1\t0\t-0.1\n-1\t0\t0.1\n", 0, 5.7105932f, -90},
        {"y tilt is never positive", head + "0\t1\t0.1\n0\t-1\t-0.1\n", 0, 90, -5.7105932f},
        {"first line never a sample", "1\t0\t0.1\n0\t0\t0\n-1\t0\t0\n", 0, 0, 0},
        {"second line without a tab", head + "1 0 0.1\n-1\t0\t-0.1\n", 0, 0, 0},
        {"runs of tabs, empty lines", head + "\n\t1\t\t0\t0.1\n\n-1\t0\t-0.1\n", 0, 5.7105932f, -90},
        {"all alike", head + "0.2\t0.1\t0.4\n0.2\t0.1\t0.4\n", 0, 0, 0},
        {"nothing read", "", -2, 0, 0},
    };
    for (const auto &c : cases) {
        Log log(c.text);
        float x = 99, y = 99;
        EXPECT_EQ(calattitude_from(log.path(), &x, &y), c.result) << c.what;
        EXPECT_NEAR(x, c.x, 1e-4) << c.what;
        EXPECT_NEAR(y, c.y, 1e-4) << c.what;
    }
}

TEST(Calattitude, EqualExtremesPickFirstLargestAndLastSmallest)
{
    // largest x twice: the first (z 0.1) counts; smallest twice: the last (z -0.3)
    Log log("h\n1\t0\t0.1\n1\t0\t0.5\n-1\t0\t0.2\n-1\t0\t-0.3\n");
    float x, y;
    ASSERT_EQ(calattitude_from(log.path(), &x, &y), 0);
    EXPECT_NEAR(x, 11.309932f, 1e-4);  // atan2(0.4, 2)
}

TEST(Calattitude, MissingLog)
{
    float x = 1, y = 1;
    EXPECT_EQ(calattitude_from("/nonexistent/tiltd-log", &x, &y), -1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(Calattitude, OnlyTheFirst51200BytesCount)
{
    std::string text = "h\n";
    // The 2-byte header and 8533 lines of 6 bytes make exactly 51200, so no line straddles the
    // limit. If the lines after it counted, x would be atan2(2, 10) = 11.31 degrees.
    while (text.size() < 51200)
        text += "0\t0\t0\n";
    text += "5\t0\t1\n-5\t0\t-1\n";  // beyond the limit
    Log log(text);
    float x, y;
    ASSERT_EQ(calattitude_from(log.path(), &x, &y), 0);
    EXPECT_EQ(x, 0);
}

} // namespace
