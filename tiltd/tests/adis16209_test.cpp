// ADIS16209: raw attribute text to degrees, the level correction and the
// level record, against angles worked out by hand.
#include "accel/adis16209.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using ::testing::HasSubstr;

long parse(const std::string &s)
{
    // A start value no case expects, so a parse that reports success without storing a count is
    // caught. The text is passed by pointer and length, with no need for a terminating zero.
    long c = 12345;
    EXPECT_EQ(adis16209_parse_count(s.data(), static_cast<int>(s.size()), &c), 0) << s;
    return c;
}

TEST(Adis16209Raw, CountsToDegreesWithTheYAxisReversed)
{
    // One count is 0.025 degrees, so -40 counts give -1 on x and, with the sign turned, +1 on y;
    // 3600 counts give 90.
    EXPECT_FLOAT_EQ(adis16209_x_deg(parse("-40\n")), -1.0f);
    EXPECT_FLOAT_EQ(adis16209_y_deg(parse("-40\n")), 1.0f);
    EXPECT_FLOAT_EQ(adis16209_x_deg(parse("0\n")), 0.0f);
    EXPECT_FLOAT_EQ(adis16209_x_deg(parse("3600\n")), 90.0f);
    // Leading blanks are skipped and parsing stops at the first character that is no digit.
    EXPECT_EQ(parse("  17 trailing\n"), 17);
    EXPECT_EQ(parse("-8"), -8);  // no line end: nothing but the digits is dropped
    long c = 5;
    EXPECT_EQ(adis16209_parse_count("", 0, &c), -1);
    // A failed parse leaves the caller's value alone.
    EXPECT_EQ(c, 5);
}

TEST(Adis16209Correct, IdentityGivesTheRawAnglesAndTheirTilt)
{
    const float cases[][2] = {{0, 0}, {2, -3}, {-10, 5}, {30, 0}};
    for (auto &a : cases) {
        float x, y, t;
        // With the default record the correction must change nothing, so x and y come back as
        // given and the tilt agrees with CalTiltByXY on the same angles.
        adis16209_correct(defcoef, a[0], a[1], &x, &y, &t);
        EXPECT_NEAR(x, a[0], 1e-4);
        EXPECT_NEAR(y, a[1], 1e-4);
        EXPECT_NEAR(t, CalTiltByXY(a[0], a[1]), 1e-4);
    }
}

TEST(Adis16209Correct, LevelRecordOfTheMeansLevelsThem)
{
    const axis_coeff c = adis16209_coef_from_level(2, 0);
    EXPECT_NEAR(c.cosx, cos(2 * M_PI / 180), 1e-7);
    EXPECT_NEAR(c.sinx, sin(2 * M_PI / 180), 1e-7);
    EXPECT_FLOAT_EQ(c.siny, 0);
    EXPECT_FLOAT_EQ(c.cosy, 1);
    // Both products contain siny, which is 0 for a level y axis; the second record below uses two
    // nonzero angles to test them.
    EXPECT_FLOAT_EQ(c.sinx_siny, 0);
    EXPECT_FLOAT_EQ(c.siny_cosx, 0);
    float x, y, t;
    adis16209_correct(c, 2, 0, &x, &y, &t);
    EXPECT_NEAR(x, 0, 1e-5);
    EXPECT_NEAR(y, 0, 1e-5);
    // The tolerance is wide because the arc cosine is steep near 1: a float one step below 1
    // (about 6e-8) already reads as 0.02 degrees.
    EXPECT_NEAR(t, 0, 0.05);
    // a tilt of 5 more degrees reads as 5 once levelled
    adis16209_correct(c, 7, 0, &x, &y, &t);
    EXPECT_NEAR(x, 5, 1e-3);

    const axis_coeff d = adis16209_coef_from_level(1.5f, -2.5f);
    EXPECT_NEAR(d.sinx_siny, sin(1.5 * M_PI / 180) * sin(-2.5 * M_PI / 180), 1e-7);
    EXPECT_NEAR(d.siny_cosx, sin(-2.5 * M_PI / 180) * cos(1.5 * M_PI / 180), 1e-7);
}

TEST(Adis16209Level, ReadModeAppliesAWholeRecordOnly)
{
    const axis_coeff rec = adis16209_coef_from_level(3, 4);
    unsigned char buf[100] = {};
    memcpy(buf, &rec, sizeof rec);
    int len = 100;
    testing::internal::CaptureStdout();
    EXPECT_EQ(adis16209_levelCalibrate(buf, &len, 'r'), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // len goes in as the bytes available and comes back as the bytes used: six floats, 24 bytes.
    EXPECT_EQ(len, 24);
    EXPECT_EQ(memcmp(&g_coef, &rec, sizeof rec), 0);
    char want[160];
    snprintf(want, sizeof want, "the horizonal plan coefficient are:\nsinx:%f\ncosx:%f\nsiny:%f\ncosy:%f\n",
             rec.sinx, rec.cosx, rec.siny, rec.cosy);
    EXPECT_EQ(out, want);

    // a file cut short: the record in force stays
    const axis_coeff other = adis16209_coef_from_level(-1, 1);
    memcpy(buf, &other, sizeof other);
    // One byte less than a record. Because other differs from rec in its values, even a partial
    // copy into g_coef would fail the comparison below.
    len = 23;
    testing::internal::CaptureStdout();
    EXPECT_EQ(adis16209_levelCalibrate(buf, &len, 'r'), -1);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("too short"));
    EXPECT_EQ(memcmp(&g_coef, &rec, sizeof rec), 0);
    // g_coef is global, so the default goes back for whatever runs next in this process.
    g_coef = defcoef;
}

TEST(Adis16209Level, SpeedIsNotSupported)
{
    testing::internal::CaptureStdout();
    // Returns 0, so a caller learns only from the printed text that the speed was not changed.
    EXPECT_EQ(adis16209_setSpeed(100), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Set speed is not supported for adis16209.\nUsing usleep is recommended.\n");
}

}  // namespace
