// MMA8451: the reader's smoothing of synchronised samples, inclination from
// a raw triple and a level record, the poll interval, and the level record
// from measured means, against values worked out by hand.
#include "accel/mma8451.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/input_events.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

using ::testing::HasSubstr;

struct published {
    std::vector<axis_xyz> got;
    static void publish(void *ctx, const float t[3])
    {
        static_cast<published *>(ctx)->got.push_back({{t[0], t[1], t[2]}});
    }
};

std::vector<input_event> sample(int x, int y, int z)
{
    return {ev(EV_ABS, 0, x), ev(EV_ABS, 1, y), ev(EV_ABS, 2, z), ev(EV_SYN, 0, 0)};
}

TEST(Mma8451Decode, RawFor96SamplesThenTheMeanOfTheLast96)
{
    auto f = std::make_unique<mma8451_filter>();
    memset(f.get(), 0, sizeof *f);
    published p;
    for (int i = 0; i < 96; i++) {
        auto s = sample(100, -50, 1000);
        mma8451_decode(s.data(), 4, f.get(), published::publish, &p);
    }
    ASSERT_EQ(p.got.size(), 96u);
    EXPECT_FLOAT_EQ(p.got.back().xyz[0], 100);
    EXPECT_FLOAT_EQ(p.got.back().xyz[2], 1000);
    auto s = sample(196, -50, 1000);
    mma8451_decode(s.data(), 4, f.get(), published::publish, &p);
    EXPECT_FLOAT_EQ(p.got.back().xyz[0], 101);  // moved by 96 / 96
    EXPECT_FLOAT_EQ(p.got.back().xyz[1], -50);

    // a code above 2 changes nothing; axis events wait for the synchronisation
    std::vector<input_event> e = {ev(EV_ABS, 5, 12345), ev(EV_ABS, 0, 100), ev(EV_SYN, 0, 0)};
    mma8451_decode(e.data(), 1, f.get(), published::publish, &p);
    EXPECT_EQ(p.got.size(), 97u);
    mma8451_decode(e.data(), 3, f.get(), published::publish, &p);
    EXPECT_FLOAT_EQ(p.got.back().xyz[0], (196 + 95 * 100) / 96.0f);
}

TEST(Mma8451Incli, IdentityRecord)
{
    float x, y, t;
    mma8451_incli(def_coeffi, {{0, 0, 1000}}, &x, &y, &t);
    EXPECT_NEAR(x, 0, 1e-5);
    EXPECT_NEAR(y, 0, 1e-5);
    EXPECT_NEAR(t, 0, 1e-2);
    mma8451_incli(def_coeffi, {{1000, 0, 1000}}, &x, &y, &t);
    EXPECT_NEAR(x, 45, 1e-4);
    EXPECT_NEAR(y, 0, 1e-5);
    EXPECT_NEAR(t, 45, 1e-3);
    mma8451_incli(def_coeffi, {{0, 500, 866}}, &x, &y, &t);
    EXPECT_NEAR(y, atan(500 / 866.0) * 180 / M_PI, 1e-4);
    // before the first sample the triple is zero: no angle
    mma8451_incli(def_coeffi, {{0, 0, 0}}, &x, &y, &t);
    EXPECT_TRUE(std::isnan(x));
    EXPECT_TRUE(std::isnan(y));
}

TEST(Mma8451Incli, RotationByARecord)
{
    // record of x = 30, y = 0: X = cos30 x + sin30 z, Z = -cos0 sin30 x + cos30 z
    const level_coeffi c = {0.5f, 0.8660254f, 1, 0, 0.5f, 0.8660254f, 0, 0};
    float x, y, t;
    mma8451_incli(c, {{0, 0, 1000}}, &x, &y, &t);
    EXPECT_NEAR(x, 30, 1e-3);
    EXPECT_NEAR(y, 0, 1e-5);
}

TEST(Mma8451Level, RecordFromMeans)
{
    const level_coeffi c = mma8451_coef_from_means(1000, 0, 1000);
    const double x = atan(1000 / sqrt(2e6));  // both angles take x and z under the root
    EXPECT_NEAR(c.sinx, sin(x), 1e-6);
    EXPECT_NEAR(c.cosx, cos(x), 1e-6);
    EXPECT_FLOAT_EQ(c.siny, 0);
    EXPECT_FLOAT_EQ(c.cosy, 1);
    EXPECT_FLOAT_EQ(c.cosy_sinx, c.sinx);
    EXPECT_FLOAT_EQ(c.cosx_cosy, c.cosx);
    const level_coeffi d = mma8451_coef_from_means(0, 0, 1000);
    EXPECT_EQ(memcmp(&d, &def_coeffi, sizeof d), 0);
    const level_coeffi e = mma8451_coef_from_means(100, -200, 900);
    const double ey = atan(-200 / sqrt(100.0 * 100 + 900.0 * 900));
    EXPECT_NEAR(e.siny, sin(ey), 1e-6);
    EXPECT_NEAR(e.sinx_siny, e.sinx * e.siny, 1e-7);
    EXPECT_NEAR(e.siny_cosx, e.siny * e.cosx, 1e-7);
}

TEST(Mma8451Level, RecordOfALevelOffsetLevelsTheChipZAxisDown)
{
    // the chip's z axis points down: level reads (0, 0, -g); standing 2 degrees
    // off level about y and 1 about x it reads this
    const double g = 4096, ax = 2 * M_PI / 180, ay = 1 * M_PI / 180;
    const axis_xyz raw = {{static_cast<float>(g * sin(ax)), static_cast<float>(g * sin(ay)),
                           static_cast<float>(-g * cos(ax) * cos(ay))}};
    float x, y, t;
    mma8451_incli(def_coeffi, raw, &x, &y, &t);
    EXPECT_NEAR(x, 2, 0.05);
    const level_coeffi c = mma8451_coef_from_means(raw.xyz[0], raw.xyz[1], raw.xyz[2]);
    mma8451_incli(c, raw, &x, &y, &t);
    EXPECT_NEAR(x, 0, 0.01);
    EXPECT_NEAR(y, 0, 0.01);
}

TEST(Mma8451Level, ReadModeAppliesAWholeRecordOnly)
{
    const level_coeffi rec = mma8451_coef_from_means(10, 20, 1000);
    unsigned char buf[100] = {};
    memcpy(buf, &rec, sizeof rec);
    int len = 100;
    EXPECT_EQ(mma8451_levelCalibrate(buf, &len, 'r'), 0);
    EXPECT_EQ(len, 32);
    EXPECT_EQ(memcmp(&g_coeffi, &rec, sizeof rec), 0);
    len = 31;
    testing::internal::CaptureStdout();
    EXPECT_EQ(mma8451_levelCalibrate(buf + 1, &len, 'r'), -1);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("too short"));
    EXPECT_EQ(memcmp(&g_coeffi, &rec, sizeof rec), 0);
    g_coeffi = def_coeffi;
}

TEST(Mma8451Speed, PollIntervalIsHalfThePeriod)
{
    struct {
        int hz, poll, sample;
    } cases[] = {{200, 2, 5}, {400, 1, 2}, {3, 166, 333}, {1, 500, 1000}, {100, 5, 10}};
    for (auto c : cases) {
        int poll = -1, sample = -1;
        EXPECT_TRUE(mma8451_period(c.hz, &poll, &sample)) << c.hz;
        EXPECT_EQ(poll, c.poll) << c.hz;
        EXPECT_EQ(sample, c.sample) << c.hz;
    }
    for (int hz : {0, 401, -5}) {
        int poll = -1, sample = -1;
        EXPECT_FALSE(mma8451_period(hz, &poll, &sample)) << hz;
        EXPECT_EQ(poll, -1);
    }
}

}  // namespace

// ---- the driver through the front end, against the emulated chip ----
// Run by the integration tests on the emulated board (TILTD_EMULATED_MMA8451
// set, expectations in the environment); skipped anywhere else.

namespace {

double env_number(const char *name, double def)
{
    const char *v = getenv(name);
    return v != nullptr ? atof(v) : def;
}

class EmulatedMma8451 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getenv("TILTD_EMULATED_MMA8451") == nullptr)
            GTEST_SKIP() << "needs the emulated board";
        setvbuf(stdout, nullptr, _IOLBF, 0);
    }
};

// Reads until the published inclination settles (the reader starts 2 s
// after the open and smooths over 96 samples).
void settled(float *x, float *y, float *t)
{
    for (int i = 0; i < 40; i++) {
        accel_read_incli(x, y, t);
        usleep(100 * 1000);
    }
    accel_read_incli(x, y, t);
}

TEST_F(EmulatedMma8451, SelectedByNameItPublishesAndLevels)
{
    ASSERT_EQ(accel_init({"mma8451", nullptr}), 0);
    EXPECT_STREQ(ac_horizon_para_file, "/var/mma8451_coeff");
    float x, y, t;
    settled(&x, &y, &t);
    printf("published %.3f %.3f %.3f\n", x, y, t);
    EXPECT_NEAR(x, env_number("MMA_EXPECT_X", 0), 0.1);
    EXPECT_NEAR(y, env_number("MMA_EXPECT_Y", 0), 0.1);
    EXPECT_NEAR(t, CalTiltByXY(x, y), 1e-3);

    const bool noisy = getenv("MMA_EXPECT_NOISE") != nullptr;
    EXPECT_EQ(accel_levelCalibrate('w', nullptr), noisy ? -1 : 0);
    accel_read_incli(&x, &y, &t);
    printf("levelled %.3f %.3f %.3f\n", x, y, t);
    if (!noisy) {
        EXPECT_NEAR(x, 0, 0.05);
        EXPECT_NEAR(y, 0, 0.05);
        // the stored record applies again after a restart of the identity
        g_coeffi = def_coeffi;
        EXPECT_EQ(accel_levelCalibrate('r', nullptr), 0);
        accel_read_incli(&x, &y, &t);
        EXPECT_NEAR(x, 0, 0.05);
    }
    // the close takes a reader that completes no read in two sample periods
    // for stuck: give the emulated chip room for that
    EXPECT_EQ(accel_setSpeed(20), 0);
    usleep(200 * 1000);
    accel_close();
}

TEST_F(EmulatedMma8451, CloseEndsAReaderStuckInItsRead)
{
    ASSERT_EQ(accel_init({"mma8451", nullptr}), 0);
    sleep(3);  // the reader is now waiting in a read that never completes
    accel_close();
    printf("closed\n");
}

// The chip at event2, another input device at event0.
TEST_F(EmulatedMma8451, OpenWithAPath)
{
    EXPECT_EQ(accel_init({"mma8451", "/dev/input/event9"}), -1);
    EXPECT_EQ(accel_init({"mma8451", "/dev/input/event0"}), -1);
    ASSERT_EQ(accel_init({"mma8451", "/dev/input/event2"}), 0);
    accel_close();
}

TEST_F(EmulatedMma8451, OpenFails)
{
    EXPECT_EQ(accel_init({"mma8451", nullptr}), -1);
}

}  // namespace
