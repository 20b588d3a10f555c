// The ellipsoid fit and its eigen-decomposition against surfaces of known
// centre, radii and axes.
#include "ellipsoid_fit/eig3.h"
#include "ellipsoid_fit/ellipsoid_fit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using cplx = std::complex<double>;
constexpr int rows = ELLIPSOID_FIT_ROWS;

struct point {
    double x, y, z;
};

// Evenly spread unit vectors (golden-angle spiral).
std::vector<point> unit_sphere(int count)
{
    std::vector<point> p;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; i++) {
        // The 0.5 centres each sample in its band, so both poles are left out and the set is
        // symmetric in z.
        double z = 1.0 - 2.0 * (i + 0.5) / count;
        double rho = std::sqrt(1.0 - z * z);
        p.push_back({rho * std::cos(golden * i), rho * std::sin(golden * i), z});
    }
    return p;
}

// Samples into the fit's layout; row i of the array gets sample slot[i].
std::vector<double> layout(const std::vector<point> &p, const std::vector<int> &slot = {})
{
    // Rows that receive no sample stay zero, which the fit treats as absent.
    std::vector<double> X(3 * rows, 0.0);
    for (size_t i = 0; i < p.size(); i++) {
        // A given slot list needs one entry per sample, each below rows and used once, or a sample
        // would overwrite another.
        int r = slot.empty() ? int(i) : slot[i];
        X[r] = p[i].x;
        X[rows + r] = p[i].y;
        X[2 * rows + r] = p[i].z;
    }
    return X;
}

// Radii and axes are complex because a quadric that is no ellipsoid has imaginary radii. Axis j is
// evecs[3 * j] to evecs[3 * j + 2] and pairs with radii[j]; v begins with the factors of x^2, y^2
// and z^2.
struct fit {
    double center[3];
    cplx radii[3];
    cplx evecs[9];
    double v[9];
};

fit run_fit(const std::vector<double> &X)
{
    fit f;
    ellipsoid_fit(X.data(), f.center, f.radii, f.evecs, f.v);
    return f;
}

// samples on the ellipsoid c + R diag(r) u for unit vectors u
std::vector<point> ellipsoid(int count, const double c[3], const double r[3], const double rot[3][3])
{
    std::vector<point> p;
    for (point u : unit_sphere(count)) {
        // Scaled first, then rotated, then shifted, so column k of rot is the direction that
        // belongs to r[k].
        double s[3] = {r[0] * u.x, r[1] * u.y, r[2] * u.z};
        double q[3];
        for (int i = 0; i < 3; i++)
            q[i] = c[i] + rot[i][0] * s[0] + rot[i][1] * s[1] + rot[i][2] * s[2];
        p.push_back({q[0], q[1], q[2]});
    }
    return p;
}

TEST(EllipsoidFit, SphereGivesCentreAndEqualRealRadii)
{
    const double c[3] = {0.12, -0.31, 0.07}, r[3] = {0.45, 0.45, 0.45};
    const double id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    fit f = run_fit(layout(ellipsoid(768, c, r, id)));
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(f.center[i], c[i], 1e-9);
        EXPECT_NEAR(f.radii[i].real(), 0.45, 1e-9);
        EXPECT_NEAR(f.radii[i].imag(), 0.0, 1e-12);
    }
    // the axes of a sphere are arbitrary, but they must stay an orthonormal set
    for (int j = 0; j < 3; j++) {
        for (int k = 0; k < 3; k++) {
            // The first factor is conjugated, as the product of complex vectors requires; without
            // that a vector with imaginary parts would not give 1 with itself.
            cplx dot = 0.0;
            for (int i = 0; i < 3; i++)
                dot += std::conj(f.evecs[3 * j + i]) * f.evecs[3 * k + i];
            EXPECT_NEAR(std::abs(dot), j == k ? 1.0 : 0.0, 1e-9) << j << "," << k;
        }
    }
}

TEST(EllipsoidFit, AxisAlignedEllipsoidPairsEachRadiusWithItsAxis)
{
    const double c[3] = {0, 0, 0}, r[3] = {0.6, 0.35, 0.5};
    const double id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    fit f = run_fit(layout(ellipsoid(600, c, r, id)));
    // The order in which the fit returns its axes is left open, so each is identified by its
    // largest component. Marking it here makes sure that three different axes came back and not
    // one of them twice.
    bool seen[3] = {};
    for (int j = 0; j < 3; j++) {
        int axis = 0;
        for (int i = 1; i < 3; i++)
            if (std::abs(f.evecs[3 * j + i]) > std::abs(f.evecs[3 * j + axis]))
                axis = i;
        seen[axis] = true;
        EXPECT_NEAR(std::abs(f.evecs[3 * j + axis]), 1.0, 1e-9);
        EXPECT_NEAR(f.radii[j].real(), r[axis], 1e-9) << "radius " << j;
        EXPECT_NEAR(f.radii[j].imag(), 0.0, 1e-12);
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    // x^2/p^2 + y^2/q^2 + z^2/s^2 = 1
    const double expect_v[9] = {1 / (0.6 * 0.6), 1 / (0.35 * 0.35), 1 / (0.5 * 0.5), 0, 0, 0, 0, 0, 0};
    // The squares come to 1/0.36 = 2.778, 1/0.1225 = 8.163 and 1/0.25 = 4. The other six are zero
    // because the axes are not rotated and the centre is the origin.
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(f.v[k], expect_v[k], 1e-8) << "v" << k;
}

TEST(EllipsoidFit, RotatedOffsetEllipsoidGivesItsCentreRadiiAndAxes)
{
    const double c[3] = {0.21, -0.14, 0.33}, r[3] = {0.52, 0.41, 0.30};
    // rotation by 30 degrees about z, then 20 degrees about x
    const double a = M_PI / 6, b = M_PI / 9;
    const double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
    double rot[3][3];
    // The product rx * rz turns about z first; the other order would describe different axes.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            rot[i][j] = rx[i][0] * rz[0][j] + rx[i][1] * rz[1][j] + rx[i][2] * rz[2][j];

    fit f = run_fit(layout(ellipsoid(768, c, r, rot)));
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(f.center[i], c[i], 1e-9);
    for (int j = 0; j < 3; j++) {
        // the known axis whose radius this is; its direction up to sign
        int k = 0;
        // Matches by nearest radius. The three are 0.11 apart, far more than the tolerance, so the
        // choice is unambiguous.
        for (int m = 1; m < 3; m++)
            if (std::fabs(f.radii[j].real() - r[m]) < std::fabs(f.radii[j].real() - r[k]))
                k = m;
        EXPECT_NEAR(f.radii[j].real(), r[k], 1e-9);
        double dot = 0.0;
        for (int i = 0; i < 3; i++)
            dot += f.evecs[3 * j + i].real() * rot[i][k];
        // An axis may point either way, so only the size of the dot product has to be 1.
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9) << "axis " << j;
    }
}

TEST(EllipsoidFit, ZeroRowsAnywhereChangeNothing)
{
    const double c[3] = {0.1, 0.2, -0.3}, r[3] = {0.5, 0.4, 0.45};
    const double id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<point> p = ellipsoid(768, c, r, id);
    fit at_end = run_fit(layout(p));

    // the same samples with the 256 zero rows before and between them:
    // rows 0-99 and 400-555 zero
    std::vector<int> slot;
    // Samples 0 to 299 go to rows 100 to 399 and samples 300 to 767 to rows 556 to 1023, which
    // leaves 100 + 156 = 256 zero rows and keeps the samples in order.
    for (int i = 0; i < 768; i++)
        slot.push_back(100 + i + (i >= 300 ? 156 : 0));
    fit spread = run_fit(layout(p, slot));

    // Compared exactly, with no tolerance: zero rows may not change even the rounding. Keeping the
    // samples in the same order matters for that, since floating-point sums depend on it.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(at_end.center[i], spread.center[i]);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(at_end.radii[i], spread.radii[i]);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(at_end.evecs[i], spread.evecs[i]);
        EXPECT_EQ(at_end.v[i], spread.v[i]);
    }
}

TEST(EllipsoidFit, AllZeroRowsGiveZeroCoefficientsAndNaNGeometry)
{
    // With no samples the coefficients come out as exact zeros, and the geometry derived from them
    // is undefined. Callers get NaN and no error code, so they have to test the values.
    fit f = run_fit(std::vector<double>(3 * rows, 0.0));
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(f.v[k], 0.0);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(std::isnan(f.center[i]));
        EXPECT_TRUE(std::isnan(f.radii[i].real()));
    }
    for (int i = 0; i < 9; i++)
        EXPECT_TRUE(std::isnan(f.evecs[i].real()));
}

TEST(EllipsoidFit, PlanarSamplesGiveNaNRadii)
{
    // a circle in the plane z = 0 determines no quadric in z
    std::vector<point> p;
    for (int i = 0; i < 768; i++) {
        double t = 2 * M_PI * i / 768;
        p.push_back({0.1 + 0.4 * std::cos(t), -0.2 + 0.4 * std::sin(t), 0.0});
    }
    fit f = run_fit(layout(p));
    for (int i = 0; i < 3; i++) {
        // Only required not to be finite, as the centre may come out infinite or NaN; the radii
        // must be NaN.
        EXPECT_FALSE(std::isfinite(f.center[i])) << i;
        EXPECT_TRUE(std::isnan(f.radii[i].real())) << i;
    }
}

TEST(EllipsoidFit, HyperboloidGivesOneImaginaryRadius)
{
    // x^2/p^2 + y^2/q^2 - z^2/s^2 = 1
    const double p = 0.5, q = 0.4, s = 0.3;
    std::vector<point> pts;
    // 32 rings of 24 points make 768 samples. Each point solves the equation because the first two
    // terms add up to w^2 = 1 + h^2 and the third takes h^2 away. Every ring is turned by half a
    // step against the one before.
    for (int i = 0; i < 32; i++) {
        double h = -1.0 + 2.0 * i / 31;
        for (int k = 0; k < 24; k++) {
            double t = 2 * M_PI * (k + 0.5 * i) / 24;
            double w = std::sqrt(1 + h * h);
            pts.push_back({p * w * std::cos(t), q * w * std::sin(t), s * h});
        }
    }
    fit f = run_fit(layout(pts));
    int imaginary = 0;
    for (int j = 0; j < 3; j++) {
        // The square root of a negative real number has a real part of exactly 0, so this
        // comparison picks out the radius along z, whose size s appears in the imaginary part.
        if (f.radii[j].real() == 0.0) {
            imaginary++;
            EXPECT_NEAR(f.radii[j].imag(), s, 1e-9);
        }
    }
    EXPECT_EQ(imaginary, 1);
}

// M v = lambda v with |v| = 1 for every pair
void expect_eigenpairs(const double m[9], const cplx lambda[3], const cplx vecs[9])
{
    for (int j = 0; j < 3; j++) {
        double len2 = 0.0;
        for (int i = 0; i < 3; i++) {
            cplx mv = 0.0;
            // Row i of the matrix times vector j: m is stored column by column, so element (i, k)
            // is m[3 * k + i].
            for (int k = 0; k < 3; k++)
                mv += m[3 * k + i] * vecs[3 * j + k];
            EXPECT_NEAR(std::abs(mv - lambda[j] * vecs[3 * j + i]), 0.0, 1e-12) << "pair " << j;
            len2 += std::norm(vecs[3 * j + i]);
        }
        EXPECT_NEAR(len2, 1.0, 1e-12);
    }
}

TEST(Eig3, NonSymmetricMatrixWithComplexPair)
{
    // column by column: [[1 -2 0.5] [2 1 0.3] [0 0.1 3]]
    const double m[9] = {1, 2, 0, -2, 1, 0.1, 0.5, 0.3, 3};
    cplx lambda[3], vecs[9];
    // The helper checks every pair on its own and would accept the same pair three times. The sum
    // and product below rule that out: trace 1 + 1 + 3 = 5 and determinant 2.97 + 12 + 0.1 =
    // 15.07.
    eig3(m, lambda, vecs);
    expect_eigenpairs(m, lambda, vecs);
    // trace and determinant of the matrix
    cplx sum = lambda[0] + lambda[1] + lambda[2];
    cplx prod = lambda[0] * lambda[1] * lambda[2];
    EXPECT_NEAR(sum.real(), 5.0, 1e-12);
    EXPECT_NEAR(sum.imag(), 0.0, 1e-12);
    double det = 1 * (1 * 3 - 0.3 * 0.1) - (-2) * (2 * 3 - 0.3 * 0) + 0.5 * (2 * 0.1 - 0);
    EXPECT_NEAR(prod.real(), det, 1e-11);
    int complex_count = 0;
    for (int j = 0; j < 3; j++)
        complex_count += std::fabs(lambda[j].imag()) > 1e-6;
    // Complex eigenvalues of a real matrix come as conjugate pairs, which is also why the
    // imaginary part of the sum must vanish.
    EXPECT_EQ(complex_count, 2);
}

TEST(Eig3, DefectiveAndTriangularMatrices)
{
    const double cases[][9] = {
        {2, 0, 0, 1, 2, 0, 0, 1, 2},   // Jordan block
        {1, 0, 0, 4, 2, 0, 5, 6, 3},   // upper triangular
        {0, 1, 0, 0, 0, 1, 6, -11, 6}, // companion of (t-1)(t-2)(t-3)
    };
    for (const auto &m : cases) {
        cplx lambda[3], vecs[9];
        // The Jordan block has a single eigenvector direction, so its three vectors cannot be
        // independent; the check asks only that each one is a unit eigenvector. The companion
        // matrix has the eigenvalues 1, 2 and 3.
        eig3(m, lambda, vecs);
        expect_eigenpairs(m, lambda, vecs);
    }
}

TEST(Eig3, ManyRandomMatricesConverge)
{
    // general ones, and nearly symmetric ones like the fit's normalised quadric
    unsigned seed = 12345;
    // A fixed seed gives the same matrices on every run. Unsigned arithmetic wraps around by
    // definition, and 16 of the upper bits are scaled to the range from -1 up to just below 1.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xFFFF) / 32768.0 - 1.0;
    };
    for (int n = 0; n < 2000; n++) {
        double m[9];
        for (double &a : m)
            a = next();
        // Every second matrix gets its lower triangle from the upper one with a relative error of
        // at most 1e-13, symmetric except for differences of the size rounding leaves.
        if (n % 2) {
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < i; j++)
                    m[3 * j + i] = m[3 * i + j] * (1 + 1e-13 * next());
        }
        cplx lambda[3], vecs[9];
        eig3(m, lambda, vecs);
        expect_eigenpairs(m, lambda, vecs);
        // Stops at the first bad matrix, so its number is reported once and not followed by up to
        // 2000 more sets of failures.
        if (HasFailure())
            FAIL() << "matrix " << n;
    }
}

TEST(Eig3, NonFiniteElementGivesNaNEverywhere)
{
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        double m[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
        // An off-diagonal element, so the diagonal 1, 2, 3 still looks usable. Even so no
        // eigenvalue or vector may come back as a number, in either its real or its imaginary
        // part.
        m[5] = bad;
        cplx lambda[3], vecs[9];
        eig3(m, lambda, vecs);
        for (int j = 0; j < 3; j++)
            EXPECT_TRUE(std::isnan(lambda[j].real()) && std::isnan(lambda[j].imag()));
        for (int i = 0; i < 9; i++)
            EXPECT_TRUE(std::isnan(vecs[i].real()) && std::isnan(vecs[i].imag()));
    }
}

}  // namespace
