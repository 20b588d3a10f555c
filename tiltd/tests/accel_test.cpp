// Accelerometer front end: the shared numerics against values worked out by
// hand, model selection by name, and the order of reading, applying and
// storing a level record through a stand-in model.
#include "accel/accel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The factor count is n rounded up, and each case pins one side of that: n = 2.5 takes three
// factors and gives 27, n = 0.1 still takes one and gives 3, while n = 0 or below takes none and
// leaves the empty product 1.
TEST(PowV2, CountsWholeFactorsBelowN)
{
    struct {
        float x, n, want;
    } cases[] = {{3, 2, 9}, {3, 0, 1}, {3, -1, 1}, {3, 2.5f, 27}, {-2, 3, -8}, {0.5f, 1, 0.5f}, {3, 0.1f, 3}};
    for (auto c : cases)
        EXPECT_FLOAT_EQ(pow_v2(c.x, c.n), c.want) << c.x << "^" << c.n;
}

TEST(CalTiltByXY, AngleOfZAxisToVertical)
{
    // With one angle at zero the tilt equals the size of the other: x = 30 gives sqrt(1 - 0.25) =
    // 0.866, whose arc cosine is 30 degrees. Both sines and cosines enter squared, so the sign of
    // an input must not show in the result.
    struct {
        float x, y, want;
    } cases[] = {{0, 0, 0}, {90, 0, 90}, {0, 90, 90}, {30, 0, 30}, {0, 30, 30}, {-30, 0, 30}, {0, -45, 45}};
    for (auto c : cases)
        EXPECT_NEAR(CalTiltByXY(c.x, c.y), c.want, 2e-3) << c.x << ", " << c.y;
    // gravity (sin x, ., sqrt(cos^2 y - sin^2 x)) worked out for x = 20, y = 25
    const double sx = sin(20 * M_PI / 180), cy = cos(25 * M_PI / 180);
    // Here cos^2 25 - sin^2 20 is 0.8214 - 0.1170 = 0.7044, its root 0.8393, and the tilt about
    // 32.9 degrees. For 80 and 80 the difference is -0.9397, so the root needs its absolute value;
    // without it the result would be NaN instead of about 14.2.
    EXPECT_NEAR(CalTiltByXY(20, 25), acos(sqrt(cy * cy - sx * sx)) * 180 / M_PI, 1e-3);
    // beyond what gravity allows the difference is taken by its size
    EXPECT_NEAR(CalTiltByXY(80, 80), acos(sqrt(fabs(pow(cos(80 * M_PI / 180), 2) - pow(sin(80 * M_PI / 180), 2)))) *
                                         180 / M_PI,
                1e-2);
}

TEST(CalStdev, SampleDeviationWithDivisorSizeMinusOne)
{
    // 2.5 and its sum over 20 samples (50) are exact in binary, so the deviation has to come out
    // as a plain zero.
    std::vector<float> same(20, 2.5f);
    EXPECT_FLOAT_EQ(Cal_stdev(same.data(), 20), 0);
    const float d[] = {1, 2, 3, 4};
    // The mean is 2.5 and the squared distances 2.25 + 0.25 + 0.25 + 2.25 add up to 5, which is
    // divided by 3, not 4.
    EXPECT_NEAR(Cal_stdev(d, 4), sqrt(5.0 / 3.0), 1e-6);
    const float two[] = {-1, 1};
    EXPECT_NEAR(Cal_stdev(two, 2), sqrt(2.0), 1e-6);
    EXPECT_EQ(Cal_stdev(d, 0), -1);
    EXPECT_EQ(Cal_stdev(d, -3), -1);
    // One sample passes the size check but divides 0 by 0, so callers see NaN here and -1 only for
    // sizes below one.
    EXPECT_TRUE(std::isnan(Cal_stdev(d, 1)));
}

// ---- front end through a stand-in model ----

struct fake {
    int opens = 0;
    int calls = 0;
    // Shared answer of fake_open and fake_level; a nonzero value makes fake_level give up before
    // it touches the buffer or the length.
    int result = 0;
    std::vector<unsigned char> applied;
    // Length as it stood on entry to fake_level; -1 means no call has come in yet.
    int len_seen = -1;
    char rw_seen = 0;
} g_fake;

int fake_open(accel_model)
{
    g_fake.opens++;
    return g_fake.result;
}
void fake_close() {}
void fake_read(float *x, float *y, float *t)
{
    *x = 1;
    *y = 2;
    *t = 3;
}
int fake_speed(int)
{
    // Differs from the speed of 10 the test passes in, so a front end echoing its argument would
    // be noticed.
    return 7;
}
// Plays the model's half of the level contract: 'r' takes a record out of coef, any other mode
// fills coef and reports the record size through len. The front end stores that many bytes, which
// is how the 24 ends up as the file size.
int fake_level(void *coef, int *len, char rw)
{
    // Counted before the failure exit, so calls includes requests that were refused;
    // ModelOrWriterFailureIsReported depends on that when it expects 2.
    g_fake.calls++;
    g_fake.rw_seen = rw;
    g_fake.len_seen = *len;
    if (g_fake.result != 0)
        return g_fake.result;
    if (rw == 'r') {
        auto *b = static_cast<unsigned char *>(coef);
        // Copies 24 bytes whatever *len says, so coef must point to at least that much storage.
        g_fake.applied.assign(b, b + 24);
    } else {
        memset(coef, 0xAB, 24);
        *len = 24;
    }
    return 0;
}

// The slots are positional. The null fourth one is the raw reader, which lets
// ForwardsToTheOpenModel check a model that has none.
const accel::ops fake_ops = {fake_open, fake_close, fake_read, nullptr, fake_speed, fake_level};
const accel_model fake_model = {"fake", nullptr};

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_fake outlives a test, so everything recorded by the previous one, including a failing
        // result, has to be cleared.
        g_fake = fake{};
        // mkdtemp replaces the X characters in place, which needs a writable array rather than a
        // string literal.
        char tmpl[] = "/tmp/accel_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        snprintf(ac_horizon_para_file, sizeof ac_horizon_para_file, "%s/fake_coeff", dir.c_str());
        // The device is set up by hand, without accel_init, since that selects models by name;
        // fake_open therefore does not run here.
        accel_dev = {&fake_model, &fake_ops};
        g_isSensorOpened_b = 1;
    }
    void TearDown() override
    {
        // Goes before rmdir, which removes only empty directories. In tests that stored nothing
        // the unlink simply fails and its result is ignored.
        unlink(ac_horizon_para_file);
        rmdir(dir.c_str());
        accel_dev = {nullptr, nullptr};
        // AccelInit.NamesThatSelectNoModel expects this flag to be 0 at its end and does not clear
        // it itself, so it must not stay set.
        g_isSensorOpened_b = 0;
    }
    void write_file(const std::vector<unsigned char> &b)
    {
        FILE *f = fopen(ac_horizon_para_file, "wb");
        ASSERT_NE(f, nullptr);
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
    std::vector<unsigned char> read_file()
    {
        // Larger than the front end's 100-byte buffer, so a store of too many bytes would show up
        // in the size comparison instead of being cut off.
        std::vector<unsigned char> b(256);
        FILE *f = fopen(ac_horizon_para_file, "rb");
        // A missing file and an empty one both come back as an empty vector; tests using empty()
        // cannot tell them apart.
        if (f == nullptr)
            return {};
        b.resize(fread(b.data(), 1, b.size(), f));
        fclose(f);
        return b;
    }
    std::string dir;
};

TEST_F(FrontEnd, WriteMeasuresThenStoresExactlyTheModelsRecord)
{
    // With a null writer the front end stores the record itself, in ac_horizon_para_file.
    testing::internal::CaptureStdout();
    EXPECT_EQ(accel_levelCalibrate('w', nullptr), 0);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("accel_levelCalibrate running with 'w'."));
    EXPECT_EQ(g_fake.rw_seen, 'w');
    EXPECT_EQ(read_file(), std::vector<unsigned char>(24, 0xAB));
}

TEST_F(FrontEnd, ReadAppliesTheRecordAtTheStartOfALongFile)
{
    std::vector<unsigned char> b(150);
    // Every byte holds its own index, so a record taken from the wrong offset would not match.
    for (size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<unsigned char>(i);
    write_file(b);
    EXPECT_EQ(accel_levelCalibrate('r', nullptr), 0);
    EXPECT_EQ(g_fake.len_seen, 100);  // read at most the buffer
    EXPECT_EQ(g_fake.applied, std::vector<unsigned char>(b.begin(), b.begin() + 24));
}

TEST_F(FrontEnd, ReadFailuresNeverReachTheModel)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(accel_levelCalibrate('r', nullptr), -1);  // no file
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("open " + std::string(ac_horizon_para_file) + " failed: No such file or directory"));
    EXPECT_THAT(out, HasSubstr("reading accel parameter failed."));

    // An empty file does open, so there is no system error text to print, yet zero bytes read
    // still has to count as a failure.
    write_file({});
    testing::internal::CaptureStdout();
    EXPECT_EQ(accel_levelCalibrate('r', nullptr), -1);  // empty file
    out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, Not(HasSubstr("failed: ")));
    EXPECT_THAT(out, HasSubstr("reading accel parameter failed."));
    EXPECT_EQ(g_fake.calls, 0);
}

TEST_F(FrontEnd, ShortFileTellsTheModelHowMuchWasRead)
{
    // Ten bytes are no whole record, but the front end still succeeds: it only passes the count
    // on, and judging it is left to the model, as adis16209_levelCalibrate does.
    write_file(std::vector<unsigned char>(10, 1));
    EXPECT_EQ(accel_levelCalibrate('r', nullptr), 0);
    EXPECT_EQ(g_fake.len_seen, 10);
}

TEST_F(FrontEnd, ModelOrWriterFailureIsReported)
{
    g_fake.result = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(accel_levelCalibrate('w', nullptr), -1);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("fail to calibrate gravity sensor."));
    // The file must not be created when measuring fails, otherwise a later 'r' would find a record
    // that was never measured.
    EXPECT_TRUE(read_file().empty());

    g_fake.result = 0;
    testing::internal::CaptureStdout();
    // A writer passed by the caller takes the place of the default store; its -1 has to reach the
    // caller although the model succeeded.
    EXPECT_EQ(accel_levelCalibrate('w', [](void *, int) { return -1; }), -1);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("writing accel parameter failed."));
    EXPECT_EQ(g_fake.calls, 2);
}

TEST_F(FrontEnd, WrongModeAndClosedSensor)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(accel_levelCalibrate('x', nullptr), -1);
    // Compared in full, so the mode error must be the only thing reported after the opening line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "accel_levelCalibrate running with 'x'.\nPlease specify read write using 'r' for 'w'\n");

    g_isSensorOpened_b = 0;
    for (char rw : {'r', 'w'}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(accel_levelCalibrate(rw, nullptr), -1);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("please open sensor first.\n"));
    }
    EXPECT_EQ(g_fake.calls, 0);
    EXPECT_TRUE(read_file().empty());

    float x = 9, y = 9, t = 9;
    testing::internal::CaptureStdout();
    accel_read_incli(&x, &y, &t);
    EXPECT_EQ(accel_setSpeed(10), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "please open sensor first.\nplease open sensor first.\n");
    // The 9 set above survives: a closed sensor leaves the outputs as they were, and
    // accel_read_incli has no return value to say so.
    EXPECT_EQ(x, 9);
}

TEST_F(FrontEnd, ForwardsToTheOpenModel)
{
    float x = 0, y = 0, t = 0;
    accel_read_incli(&x, &y, &t);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(t, 3);
    EXPECT_EQ(accel_setSpeed(10), 7);
    // Unlike the 1 that fake_read stores, so falling back to the corrected reader would be caught.
    x = 5;
    accel_read_rawincli(&x, &y, &t);  // no raw slot: outputs untouched
    EXPECT_EQ(x, 5);
}

TEST(AccelInit, NamesThatSelectNoModel)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(accel_init({nullptr, nullptr}), -1);
    // The real model name plus one letter; a comparison of the prefix alone would wrongly accept
    // it.
    EXPECT_EQ(accel_init({"adis16209x", nullptr}), -1);
    EXPECT_EQ(accel_init({"bmp", nullptr}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Please be specific with sensor model.\naccel: no such device <adis16209x>\n"
              "accel: no such device <bmp>\n");
    EXPECT_EQ(g_isSensorOpened_b, 0);
}

}  // namespace
