// Ellipsoid compensation against the formula E diag(rmin/r) E^T (v - c)
// worked out independently, and its ends through the matrix library.
#include "ellipsoid_fit/ellipsoid_fit.h"
#include "magn/ellipsoid_compensation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The vectors must hold at least 3, 3 and 9 elements, since memcpy reads the full size of each
// member. Axis j sits in e[3 * j] to e[3 * j + 2] and belongs to r[j].
efit_para para(std::vector<float> c, std::vector<float> r, std::vector<float> e)
{
    efit_para p;
    std::memcpy(p.c, c.data(), sizeof p.c);
    std::memcpy(p.r, r.data(), sizeof p.r);
    std::memcpy(p.e, e.data(), sizeof p.e);
    return p;
}

const std::vector<float> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

struct out3 {
    double v[3];
};

// Loads the parameters into the module and then corrects one reading. They stay loaded after the
// return, and ellp_compensation_init must have run before, or the process ends as in
// BeforeInitEndsWithNullObjects.
out3 compensate(efit_para p, std::vector<float> in)
{
    set_EllpPara(&p);
    out3 o;
    ellp_compensation(in.data(), o.v);
    return o;
}

// Axes of a rotation by 40 degrees about z and then 25 about x, column by column.
std::vector<float> rotated_axes()
{
    double a = 40 * M_PI / 180, b = 25 * M_PI / 180;
    double rz[3][3] = {{cos(a), -sin(a), 0}, {sin(a), cos(a), 0}, {0, 0, 1}};
    double rx[3][3] = {{1, 0, 0}, {0, cos(b), -sin(b)}, {0, sin(b), cos(b)}};
    // Element (i, j) of rx * rz goes to e[3 * j + i], so each column of the product, one axis,
    // lies in three consecutive places.
    std::vector<float> e(9);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            e[3 * j + i] = float(rx[i][0] * rz[0][j] + rx[i][1] * rz[1][j] + rx[i][2] * rz[2][j]);
    return e;
}

// Offset reading projected on each axis, scaled by rmin/r[j] and put back.
out3 formula(const efit_para &p, std::vector<float> in)
{
    // The smallest by value, not by size: with radii 0.3, 0.3, -0.2 it is -0.2 and the three
    // factors are -2/3, -2/3 and 1.
    double rmin = std::fmin(p.r[0], std::fmin(p.r[1], p.r[2]));
    double d[3], o[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++)
        d[i] = double(in[i]) - p.c[i];
    for (int j = 0; j < 3; j++) {
        // Length of the offset reading along axis j; the loop after it adds that part back along
        // the same axis, scaled by rmin / r[j].
        double along = 0;
        for (int i = 0; i < 3; i++)
            along += p.e[3 * j + i] * d[i];
        for (int i = 0; i < 3; i++)
            o[i] += p.e[3 * j + i] * along * rmin / p.r[j];
    }
    return {{o[0], o[1], o[2]}};
}

// Before any work matrix exists: the library refuses and ends the process.
// Declared first so that it also holds when the whole binary runs in one go.
TEST(CompensationDeath, BeforeInitEndsWithNullObjects)
{
    efit_para p = para({0, 0, 0}, {1, 1, 1}, identity);
    // EXPECT_EXIT runs the statement in a child process, so the test itself survives. The exit
    // status is 0 although the call failed, so only the text on stderr tells the two apart.
    // GoogleTest moves suites to the front only if their name ends in DeathTest, which this one's
    // does not; the order rests on the declaration.
    EXPECT_EXIT(compensate(p, {0.1f, 0.2f, 0.3f}), ExitedWithCode(0), "NULL objects passed");
}

class Compensation : public ::testing::Test {
protected:
    // Runs once, just before the first test of this suite, and therefore after the death test
    // above that needs the matrices to be missing.
    static void SetUpTestSuite() { ellp_compensation_init(); }
};

TEST_F(Compensation, DiagonalCases)
{
    const std::vector<float> in = {0.3f, -0.7f, 0.45f};
    // Taken from the float inputs on purpose: double(0.3f) is not 0.3, and EXPECT_DOUBLE_EQ below
    // allows only a few units in the last place.
    const double x = in[0], y = in[1], z = in[2];
    // Each factor is the smallest radius over the axis radius: 1, 2, 4 give 1, 1/2 and 1/4, while
    // 1/inf gives 0.
    struct {
        std::vector<float> r;
        double expect[3];
    } cases[] = {
        {{1, 1, 1}, {x, y, z}},
        {{2, 1, 1}, {x / 2, y, z}},
        {{1, 2, 4}, {x, y / 2, z / 4}},
        {{1, 1, inf}, {x, y, 0}},  // an infinite radius removes its axis
    };
    for (auto &c : cases) {
        out3 o = compensate(para({0, 0, 0}, c.r, identity), in);
        for (int i = 0; i < 3; i++)
            EXPECT_DOUBLE_EQ(o.v[i], c.expect[i]) << "r = " << c.r[0] << "," << c.r[1] << "," << c.r[2];
    }
}

TEST_F(Compensation, EqualRadiiOnlyRemoveTheCentre)
{
    // Equal radii make every factor 1, so the rotation and its transpose cancel. The axes are
    // rounded to float, hence 1e-6 and not an exact match.
    efit_para p = para({0.12f, -0.4f, 0.05f}, {0.6f, 0.6f, 0.6f}, rotated_axes());
    out3 o = compensate(p, {0.3f, -0.7f, 0.45f});
    const float in[3] = {0.3f, -0.7f, 0.45f};
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(o.v[i], double(in[i]) - p.c[i], 1e-6);
}

TEST_F(Compensation, RotatedAxesFollowTheFormula)
{
    // The negative radii check that the smallest is picked by signed value: in the second set -0.5
    // is rmin, so the factors are 1, -1.43 and -1.19.
    for (std::vector<float> r : {std::vector<float>{0.5f, 0.35f, 0.42f}, {-0.5f, 0.35f, 0.42f}, {0.3f, 0.3f, -0.2f}}) {
        efit_para p = para({0.12f, -0.4f, 0.05f}, r, rotated_axes());
        std::vector<float> in = {0.61f, -0.2f, 0.33f};
        out3 o = compensate(p, in), f = formula(p, in);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(o.v[i], f.v[i], 1e-6) << "r0 = " << r[0];
    }
}

TEST_F(Compensation, AxisOrderAndSignDoNotMatter)
{
    std::vector<float> e = rotated_axes(), r = {0.5f, 0.35f, 0.42f}, c = {0.1f, 0.2f, -0.1f};
    std::vector<float> in = {0.61f, -0.2f, 0.33f};
    out3 base = compensate(para(c, r, e), in);

    // axes 0 and 2 swapped with their radii, and axis 1 reversed
    std::vector<float> e2 = {e[6], e[7], e[8], -e[3], -e[4], -e[5], e[0], e[1], e[2]};
    // An axis enters the result twice, once in the projection and once in putting it back, so its
    // sign cancels; the result is a sum over axes, so their order is free as long as each radius
    // moves with its axis.
    out3 other = compensate(para(c, {r[2], r[1], r[0]}, e2), in);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(other.v[i], base.v[i], 1e-7);
}

TEST_F(Compensation, NonFiniteValuesThatDoNotEndTheProcess)
{
    // A NaN in the last radius gets through the inverse and then spoils all three outputs, because
    // zero times NaN is NaN too. In the first or second place it ends the process, as the table of
    // refused radii shows.
    out3 o = compensate(para({0, 0, 0}, {1, 1, nan}, identity), {0.3f, -0.7f, 0.45f});
    for (double v : o.v)
        EXPECT_TRUE(std::isnan(v));

    // an infinite centre element spoils only what depends on it
    o = compensate(para({inf, 0, 0}, {1, 1, 1}, identity), {0.3f, -0.7f, 0.45f});
    EXPECT_TRUE(std::isinf(o.v[0]));
    // Zero times infinity would be NaN, so a finite y means the zero cross terms are not
    // multiplied by the infinite offset.
    EXPECT_DOUBLE_EQ(o.v[1], double(-0.7f));
}

TEST_F(Compensation, RadiiTheInverseRefusesEndTheProcessWithStatusZero)
{
    // Position matters as well as value: an infinite first radius is refused here, whereas
    // DiagonalCases accepts one in the last place.
    const std::vector<float> bad[] = {
        {0, 1, 1}, {-0.0f, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 1, -0.0f}, {1, nan, 1}, {nan, 1, 1}, {inf, 1, 1},
    };
    for (const auto &r : bad) {
        efit_para p = para({0, 0, 0}, r, identity);
        EXPECT_EXIT(compensate(p, {0.1f, 0.2f, 0.3f}), ExitedWithCode(0), "singular matrix")
            << r[0] << "," << r[1] << "," << r[2];
    }
}

TEST_F(Compensation, LoadedParametersArePrinted)
{
    efit_para p = para({0.5f, -1, 2}, {0.25f, 0.5f, 1}, identity);
    ::testing::internal::CaptureStdout();
    // The printing is done by the loading call itself. The chosen values are exact in binary, so
    // the six decimals are fixed.
    set_EllpPara(&p);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "center: 0.500000 -1.000000 2.000000\n"
              "radii: 0.250000 0.500000 1.000000\n"
              "evecs: \n1.000000 0.000000 0.000000\n0.000000 1.000000 0.000000\n0.000000 0.000000 1.000000\n");
}

// samples of c + R diag(r) u for unit vectors u
std::vector<double> ellipsoid_samples(int count, const double c[3], const double r[3], const std::vector<float> &e)
{
    // One block of ELLIPSOID_FIT_ROWS values per coordinate. count must not exceed that, and rows
    // beyond it stay zero.
    std::vector<double> X(3 * ELLIPSOID_FIT_ROWS, 0.0);
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; i++) {
        // Heights are taken at the middle of equal bands, so uz never reaches 1 or -1 and rho
        // stays above 0; with 768 samples the first is 1 - 1/768.
        double uz = 1.0 - 2.0 * (i + 0.5) / count, rho = std::sqrt(1.0 - uz * uz);
        double s[3] = {r[0] * rho * std::cos(golden * i), r[1] * rho * std::sin(golden * i), r[2] * uz};
        for (int k = 0; k < 3; k++)
            X[k * ELLIPSOID_FIT_ROWS + i] = c[k] + e[k] * s[0] + e[3 + k] * s[1] + e[6 + k] * s[2];
    }
    return X;
}

TEST_F(Compensation, FittedSamplesLandOnTheSmallestRadiusSphere)
{
    const double c[3] = {0.15, -0.22, 0.31}, r[3] = {0.55, 0.38, 0.47};
    std::vector<float> e = rotated_axes();
    std::vector<double> X = ellipsoid_samples(768, c, r, e);
    efit_para p;
    ::testing::internal::CaptureStdout();
    // Fits and also loads the result for compensation: the loop below calls ellp_compensation
    // without set_EllpPara in between.
    ellpfit_compat(X.data(), &p);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("center: 0.150000 -0.220000 0.310000\n"));
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(p.c[i], c[i], 1e-6);

    for (int i = 0; i < 768; i += 7) {
        float in[3] = {float(X[i]), float(X[ELLIPSOID_FIT_ROWS + i]), float(X[2 * ELLIPSOID_FIT_ROWS + i])};
        double o[3];
        ellp_compensation(in, o);
        // A sample is the centre plus r[j] * u[j] along each axis. Scaling by 0.38 / r[j] leaves
        // 0.38 * u, and u is a unit vector, so every reading ends at distance 0.38.
        EXPECT_NEAR(std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]), 0.38, 1e-6) << "sample " << i;
    }
}

TEST_F(Compensation, AllZeroSamplesGiveNaNParametersThatEndTheProcess)
{
    std::vector<double> X(3 * ELLIPSOID_FIT_ROWS, 0.0);
    efit_para p;
    ::testing::internal::CaptureStdout();
    // The fit returns normally even without usable data; the NaN values only take effect in the
    // next ellp_compensation, where the first radius is refused by the inverse.
    ellpfit_compat(X.data(), &p);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("nan"));
    for (float v : p.c)
        EXPECT_TRUE(std::isnan(v));
    for (float v : p.r)
        EXPECT_TRUE(std::isnan(v));
    for (float v : p.e)
        EXPECT_TRUE(std::isnan(v));
    float in[3] = {0.1f, 0.2f, 0.3f};
    double o[3];
    EXPECT_EXIT(ellp_compensation(in, o), ExitedWithCode(0), "singular matrix");
}

}  // namespace
