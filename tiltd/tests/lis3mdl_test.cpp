// LIS3MDL: the moving-average ring and the driver's smoothing by filter
// level, the all-axis text, and the closed driver.
#include "magn/lis3mdl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using ::testing::HasSubstr;

TEST(Ring, FirstNSamplesAreStoredThenTheOldestIsReplaced)
{
    circlequeue q{};
    const int n = 4;
    // cq_full stores the sample itself while there is room and answers 0. Once the ring holds n it
    // answers 1 and stores nothing, so cq_update must follow; the mean of 2 to 5 below shows that
    // 5 went in once.
    for (int i = 1; i <= n; i++)
        EXPECT_EQ(cq_full(static_cast<float>(i), &q, n), 0);
    EXPECT_EQ(q.count, n);
    EXPECT_EQ(cq_full(5, &q, n), 1);
    EXPECT_EQ(q.count, n);
    cq_update(5, &q, n);  // drops 1
    float m;
    ma_filter(&q, &m, n);
    EXPECT_FLOAT_EQ(m, (2 + 3 + 4 + 5) / 4.0f);
    cq_update(10, &q, n);  // drops 2
    ma_filter(&q, &m, n);
    EXPECT_FLOAT_EQ(m, (3 + 4 + 5 + 10) / 4.0f);
    // A zeroed ring also has front equal to rear, so count is what tells a full ring from an empty
    // one.
    EXPECT_EQ(q.front, q.rear);
}

TEST(Ring, WindowOfOneHoldsTheLatest)
{
    circlequeue q{};
    EXPECT_EQ(cq_full(3, &q, 1), 0);
    EXPECT_EQ(cq_full(4, &q, 1), 1);
    cq_update(4, &q, 1);
    float m;
    ma_filter(&q, &m, 1);
    EXPECT_FLOAT_EQ(m, 4);
}

std::string quiet_level(int level)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(lis3mdl_setfilterlevel(level), 0);
    return testing::internal::GetCapturedStdout();
}

// Feeds one sample whose y and z are -1 and 2 times x, so axes that shared or swapped a ring would
// break the ratios. Each call adds a sample to the driver's state, so the number of calls matters.
float smooth_x(float count)
{
    const float in[3] = {count, -count, 2 * count};
    float out[3];
    lis3mdl_smooth(in, out);
    EXPECT_FLOAT_EQ(out[1], -out[0]);
    EXPECT_FLOAT_EQ(out[2], 2 * out[0]);
    return out[0];
}

TEST(Smoothing, LevelTwoAveragesTheLast24FromRead25On)
{
    EXPECT_EQ(quiet_level(2), "lis3mdl_setfilterlevel filtering level: 2.\n");
    for (int i = 1; i <= 24; i++)
        EXPECT_FLOAT_EQ(smooth_x(static_cast<float>(i * 10)), i * 10.0f);
    double sum = 0;
    // Read 25 pushes out the 10 of read 1: 20 + 30 + ... + 250 is 3240, and 3240 / 24 gives 135.
    for (int i = 2; i <= 25; i++)
        sum += i * 10;
    EXPECT_FLOAT_EQ(smooth_x(250), static_cast<float>(sum / 24));
    // a level change starts from empty rings
    quiet_level(2);
    // Setting the same level again empties the rings too; with the old samples kept, the mean
    // would be 3213 / 24 = 133.875.
    EXPECT_FLOAT_EQ(smooth_x(-7), -7);
}

TEST(Smoothing, LevelZeroPassesEveryCount)
{
    EXPECT_EQ(quiet_level(0), "lis3mdl_setfilterlevel filter disabled.\n");
    for (float c : {6842.0f, -3.0f, 0.0f, 100.0f})
        EXPECT_FLOAT_EQ(smooth_x(c), c);
}

TEST(Smoothing, LevelsOutsideTheTableChangeNothing)
{
    quiet_level(1);
    // Twelve reads fill the window of level 1. The 13 sent after the refused levels must give 24 /
    // 12 = 2; a cleared ring would hand back 13.
    for (int i = 0; i < 12; i++)
        smooth_x(1);
    for (int bad : {-1, 4, 100}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(lis3mdl_setfilterlevel(bad), -1);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("out of range"));
    }
    // still level 1 with its full ring: 11 ones and a 13
    EXPECT_FLOAT_EQ(smooth_x(13), (11 + 13) / 12.0f);
    quiet_level(2);
}

TEST(AllAxisText, ThreeColonSeparatedCounts)
{
    long c[3] = {9, 9, 9};
    EXPECT_EQ(lis3mdl_parse_triple("6842:-6842:0\n", c), 3);
    EXPECT_EQ(c[0], 6842);
    EXPECT_EQ(c[1], -6842);
    EXPECT_EQ(c[2], 0);
    EXPECT_FLOAT_EQ(static_cast<float>(c[0]) / LIS3MDL_COUNTS_PER_GAUSS, 1.0f);
    // Blanks and a plus sign before the digits are accepted. The result counts fields, not
    // numbers, so abc counts here and the empty text below gives 1.
    EXPECT_EQ(lis3mdl_parse_triple(" 12: +5:abc", c), 3);
    EXPECT_EQ(c[0], 12);
    EXPECT_EQ(c[1], 5);
    EXPECT_EQ(c[2], 0);  // no digits
    c[2] = 77;
    EXPECT_EQ(lis3mdl_parse_triple("1:2\n", c), 2);
    EXPECT_EQ(c[2], 77);  // a missing field is not converted
    EXPECT_EQ(lis3mdl_parse_triple("", c), 1);
    EXPECT_EQ(lis3mdl_parse_triple("1:2:3:4", c), 3);
}

TEST(Closed, ReadsAndRateAnswerNotOpen)
{
    float x = 1, y = 2, z = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(lis3mdl_r_all_axises(&x, &y, &z), -2);
    EXPECT_EQ(lis3mdl_r_axis(0, &x), -2);
    EXPECT_EQ(lis3mdl_setfrequency(80), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open device first!\nopen device first!\nopen device first!\n");
    EXPECT_EQ(x, 1);
    EXPECT_EQ(z, 3);
    EXPECT_EQ(mv_num[0], 1);
    EXPECT_EQ(mv_num[3], 36);
    EXPECT_EQ(std::string(lis3mdl.name), "lis3mdl");
    EXPECT_EQ(lis3mdl.ops->read_raw, lis3mdl_r_all_axises);
}

}  // namespace
