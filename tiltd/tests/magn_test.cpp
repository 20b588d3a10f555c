// Magnetometer front end without a device (the paths with a device run
// against the emulated board in the integration tests).
#include "magn/magn.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

}  // namespace
