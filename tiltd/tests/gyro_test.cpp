// Gyroscope: decoding of input events into synchronised triples, the scale
// to degrees per second, and the front end without a device.
#include "gyro/gyro.h"
#include "gyro/l3gd20h.h"

#include <gtest/gtest.h>

#include "tests/input_events.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

struct frames {
    std::vector<std::vector<float>> got;
    static void publish(void *ctx, const float t[3])
    {
        static_cast<frames *>(ctx)->got.push_back({t[0], t[1], t[2]});
    }
};

std::vector<std::vector<float>> decode(const std::vector<input_event> &events, float work[3])
{
    frames f;
    l3gd20h_decode(events.data(), static_cast<int>(events.size()), work, frames::publish, &f);
    return f.got;
}

TEST(L3gd20hDecode, SynchronisationPublishesTheWorkingTriple)
{
    float work[3] = {0, 0, 0};
    auto got = decode({ev(EV_REL, 0, 100), ev(EV_REL, 1, -200), ev(EV_SYN, 0, 0)}, work);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<float>{100, -200, 0}));
    EXPECT_FLOAT_EQ(static_cast<float>(got[0][0] * L3GD20H_DPS_PER_COUNT), 0.875f);
    EXPECT_FLOAT_EQ(static_cast<float>(got[0][1] * L3GD20H_DPS_PER_COUNT), -1.75f);

    // higher codes are ignored; any code of type 0 synchronises; an axis not
    // reported keeps its value
    got = decode({ev(EV_ABS, 3, 999), ev(EV_ABS, 2, 7), ev(EV_SYN, 5, 0), ev(EV_ABS, 0, 1), ev(EV_SYN, 0, 0)}, work);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::vector<float>{100, -200, 7}));
    EXPECT_EQ(got[1], (std::vector<float>{1, -200, 7}));

    // axis events without a synchronisation are not published, yet kept
    got = decode({ev(EV_REL, 0, 55)}, work);
    EXPECT_TRUE(got.empty());
    got = decode({ev(EV_SYN, 0, 0)}, work);
    EXPECT_EQ(got.at(0), (std::vector<float>{55, -200, 7}));
}

TEST(L3gd20hRead, RatesAreZeroBeforeTheFirstFrame)
{
    float x = 9, y = 9, z = 9;
    EXPECT_EQ(l3gd20h_read_raw(&x, &y, &z), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(z, 0);
}

TEST(GyroFrontEnd, WithoutDeviceEveryCallAnswersOpenFirst)
{
    float x = 9, y = 9, z = 9;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gyro_read_raw(&x, &y, &z), -1);
    EXPECT_EQ(gyro_setfreq(100), -1);
    gyro_close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "gyro_read_raw open device first!\ngyro_setfreq open device first!\ngyro_close open device first!\n");
    EXPECT_EQ(x, 9);
}

}  // namespace
