/*
 * Checks CalOrientation and the byte layout of the shared structures. CalOrientation takes a
 * magnetic field triple and two tilt angles in degrees, writes the levelled field back through the
 * same pointers and returns a heading in degrees.
 */
#include <cmath>
#include <cstddef>

#include <gtest/gtest.h>

#include "record.h"
#include "tiltd.h"

namespace {

struct heading_case {
    float mx, my, mz;
    float heading;
};

TEST(CalOrientation, LevelHeadingsByQuadrant)
{
    // For x other than 0 the heading is atan2(-x, y) brought into 0 to 360: (0.2, -0.2) gives
    // -135, thus 225.
    const heading_case cases[] = {
        {0.2f, 0, 0, 270},      {-0.2f, 0, 0, 90},       {0, 0.2f, 0, 180},       {0, -0.2f, 0, 0},
        {0.2f, 0.2f, 0, 315},   {-0.2f, 0.2f, 0, 45},    {0.2f, -0.2f, 0, 225},   {-0.2f, -0.2f, 0, 135},
    };
    for (const auto &c : cases) {
        float x = c.mx, y = c.my, z = c.mz;
        EXPECT_NEAR(CalOrientation(&x, &y, &z, 0, 0), c.heading, 1e-4) << c.mx << "," << c.my;
        EXPECT_FLOAT_EQ(x, c.mx);
        EXPECT_FLOAT_EQ(y, c.my);
    }
}

TEST(CalOrientation, VerticalFieldHasNoHeading)
{
    float x = 0, y = 0, z = 0.4f;
    EXPECT_TRUE(std::isnan(CalOrientation(&x, &y, &z, 0, 0)));
}

TEST(CalOrientation, TiltTurnsTheFieldAboutY)
{
    // x becomes 0.2 cos 10 + 0.4 sin 10 = 0.26642 and z becomes 0.4 cos 10 - 0.2 sin 10 = 0.35919;
    // y stays 0, so the heading stays 270.
    float x = 0.2f, y = 0, z = 0.4f;
    EXPECT_NEAR(CalOrientation(&x, &y, &z, 10, 0), 270, 1e-4);
    EXPECT_NEAR(x, 0.26642, 1e-5);
    EXPECT_NEAR(y, 0, 1e-6);
    EXPECT_NEAR(z, 0.35919, 1e-5);
}

TEST(CalOrientation, UndoesARotationAboutBothAxes)
{
    // field of heading 30 deg turned by -Ry(a) then Rx(b): the compensation
    // with the same angles gives the heading back
    const double pi = 3.141592653589793, a = 7 * pi / 180, b = -12 * pi / 180, h = 30 * pi / 180;
    double lx = -0.25 * sin(h), ly = 0.25 * cos(h), lz = -0.43;
    // v_sensor = Ry(a)^T Rx(b)^T v_level
    double y1 = ly * cos(b) - lz * sin(b), z1 = ly * sin(b) + lz * cos(b);
    // The compensation turns about y first and then about x, so the sensor values are built in the
    // reverse order; swapped, the rotations would not cancel.
    float x = static_cast<float>(lx * cos(a) - z1 * sin(a));
    float y = static_cast<float>(y1);
    float z = static_cast<float>(lx * sin(a) + z1 * cos(a));
    EXPECT_NEAR(CalOrientation(&x, &y, &z, 7, -12), 30, 1e-3);
    EXPECT_NEAR(z, -0.43, 1e-5);
}

TEST(Record, BoardLayout)
{
    // The client library reads this record in place from shared memory, so moving a field breaks
    // programs built with the old layout.
    EXPECT_EQ(sizeof(tiltd_data), 132u);
    EXPECT_EQ(offsetof(tiltd_data, ac.agl_x), 20u);
    EXPECT_EQ(offsetof(tiltd_data, mg.model), 32u);
    EXPECT_EQ(offsetof(tiltd_data, mg.x), 52u);
    EXPECT_EQ(offsetof(tiltd_data, mg_comp.x), 84u);
    EXPECT_EQ(offsetof(tiltd_data, gy.model), 96u);
    EXPECT_EQ(offsetof(tiltd_data, gy.yaw), 124u);
    EXPECT_EQ(offsetof(tiltd_data, orientation), 128u);
    EXPECT_EQ(sizeof(tiltd_cmd), 8u);
    EXPECT_EQ(offsetof(tiltd_cmd, req), 4u);
}

} // namespace
