#include "ellipsoid_fit.h"

#include "eig3.h"

#include <cmath>

namespace {

using cplx = std::complex<double>;
constexpr int rows = ELLIPSOID_FIT_ROWS;
constexpr int nc = 9;  // unknowns of the quadric

// Solves a * x = b (a: nc x nc column by column, overwritten by its LU
// factors; b: overwritten by x). Partial pivoting, first of equal magnitudes.
// Singular systems are not refused: a zero pivot leaves its column unscaled,
// and a zero right-hand side element is never divided, so a rank-deficient
// system gives zeros where it can and infinities or NaN elsewhere.
void lu_solve(double a[nc * nc], double b[nc])
{
    int piv[nc];
    for (int j = 0; j < nc; j++) {
        piv[j] = j;
        if (j == nc - 1)
            break;
        int p = j;
        double pmax = std::fabs(a[j + nc * j]);
        for (int i = j + 1; i < nc; i++) {
            double m = std::fabs(a[i + nc * j]);
            if (m > pmax) {
                pmax = m;
                p = i;
            }
        }
        if (a[p + nc * j] != 0.0) {
            if (p != j) {
                piv[j] = p;
                for (int k = 0; k < nc; k++) {
                    double t = a[j + nc * k];
                    a[j + nc * k] = a[p + nc * k];
                    a[p + nc * k] = t;
                }
            }
            for (int i = j + 1; i < nc; i++)
                a[i + nc * j] /= a[j + nc * j];
        }
        for (int k = j + 1; k < nc; k++) {
            double u = a[j + nc * k];
            if (u == 0.0)
                continue;
            for (int i = j + 1; i < nc; i++)
                a[i + nc * k] -= a[i + nc * j] * u;
        }
    }

    for (int j = 0; j < nc; j++) {
        if (piv[j] != j) {
            double t = b[j];
            b[j] = b[piv[j]];
            b[piv[j]] = t;
        }
    }
    for (int k = 0; k < nc; k++) {
        if (b[k] == 0.0)
            continue;
        for (int i = k + 1; i < nc; i++)
            b[i] -= b[k] * a[i + nc * k];
    }
    for (int k = nc - 1; k >= 0; k--) {
        if (b[k] == 0.0)
            continue;
        b[k] /= a[k + nc * k];
        for (int i = 0; i < k; i++)
            b[i] -= b[k] * a[i + nc * k];
    }
}

// Solves a * x = b for 3 x 3 a (row-major, overwritten) by elimination with
// partial pivoting; zero pivots are divided by like any other.
void solve3(double a[3][3], double b[3], double x[3])
{
    for (int k = 0; k < 2; k++) {
        int p = k;
        for (int i = k + 1; i < 3; i++)
            if (std::fabs(a[i][k]) > std::fabs(a[p][k]))
                p = i;
        if (p != k) {
            for (int j = 0; j < 3; j++) {
                double t = a[k][j];
                a[k][j] = a[p][j];
                a[p][j] = t;
            }
            double t = b[k];
            b[k] = b[p];
            b[p] = t;
        }
        for (int i = k + 1; i < 3; i++) {
            double f = a[i][k] / a[k][k];
            for (int j = k + 1; j < 3; j++)
                a[i][j] -= f * a[k][j];
            b[i] -= f * b[k];
        }
    }
    x[2] = b[2] / a[2][2];
    x[1] = (b[1] - a[1][2] * x[2]) / a[1][1];
    x[0] = (b[0] - a[0][1] * x[1] - a[0][2] * x[2]) / a[0][0];
}

// Exact reciprocal of a complex number, divided through by the larger of
// its two magnitudes; a real number stays real.
cplx reciprocal(cplx z)
{
    double re = z.real(), im = z.imag();
    if (im == 0.0)
        return {1.0 / re, 0.0};
    if (std::fabs(re) >= std::fabs(im)) {
        double r = im / re, d = re + im * r;
        return {1.0 / d, -r / d};
    }
    double r = re / im, d = im + re * r;
    return {r / d, -1.0 / d};
}

// Principal square root; a negative real number gives real part exactly 0.
cplx principal_sqrt(cplx z)
{
    double xr = z.real(), xi = z.imag();
    if (xi == 0.0) {
        if (xr < 0.0)
            return {0.0, std::sqrt(-xr)};
        return {std::sqrt(xr), 0.0};
    }
    if (std::isnan(xr) || std::isnan(xi))
        return {xr + xi, xr + xi};
    if (std::isinf(xi))
        return {std::fabs(xi), xi};
    if (std::isinf(xr)) {
        if (xr > 0.0)
            return {xr, std::copysign(0.0, xi)};
        return {0.0, std::copysign(-xr, xi)};
    }
    // halves first so that the sum of magnitudes cannot overflow
    double yr = std::sqrt(0.5 * std::hypot(0.5 * xr, 0.5 * xi) + 0.25 * std::fabs(xr)) * std::sqrt(2.0);
    if (yr == 0.0)
        return {0.0, 0.0};
    if (xr > 0.0)
        return {yr, 0.5 * (xi / yr)};
    double yi = xi < 0.0 ? -yr : yr;
    return {0.5 * (xi / yi), yi};
}

}  // namespace

void ellipsoid_fit(const double *X, double center[3], cplx radii[3], cplx evecs[9], double v[9])
{
    // 1. design matrix, column by column
    double d[rows * nc];
    for (int i = 0; i < rows; i++) {
        double x = X[i], y = X[rows + i], z = X[2 * rows + i];
        d[i] = x * x;
        d[rows + i] = y * y;
        d[2 * rows + i] = z * z;
        d[3 * rows + i] = (x + x) * y;
        d[4 * rows + i] = (x + x) * z;
        d[5 * rows + i] = (y + y) * z;
        d[6 * rows + i] = x + x;
        d[7 * rows + i] = y + y;
        d[8 * rows + i] = z + z;
    }

    // 2. normal equations N v = D^T 1
    double n[nc * nc];
    for (int j = 0; j < nc; j++) {
        for (int k = 0; k < nc; k++) {
            double s = 0.0;
            for (int i = 0; i < rows; i++)
                s += d[k * rows + i] * d[j * rows + i];
            n[k + nc * j] = s;
        }
        double s = 0.0;
        for (int i = 0; i < rows; i++)
            s += d[j * rows + i];
        v[j] = s;
    }

    // 3. coefficients
    lu_solve(n, v);

    // 4. quadric matrix, p^T A p = 0 for p = (x, y, z, 1)
    const double a[4][4] = {
        {v[0], v[3], v[4], v[6]},
        {v[3], v[1], v[5], v[7]},
        {v[4], v[5], v[2], v[8]},
        {v[6], v[7], v[8], -1.0},
    };

    // 5. centre: -A3 c = (v6, v7, v8)
    double m[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[i][j] = -a[i][j];
    double rhs[3] = {v[6], v[7], v[8]};
    solve3(m, rhs, center);

    // 6. translate to the centre: R = (T A) T^T
    double t[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {center[0], center[1], center[2], 1}};
    double ta[4][4], r[4][4];
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            double s = 0.0;
            for (int k = 0; k < 4; k++)
                s += t[i][k] * a[k][j];
            ta[i][j] = s;
        }
    }
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            double s = 0.0;
            for (int k = 0; k < 4; k++)
                s += ta[i][k] * t[j][k];
            r[i][j] = s;
        }
    }

    // 7. normalise the quadric form at the centre
    double mn[9];
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++)
            mn[3 * j + i] = r[i][j] / -r[3][3];

    // 8. principal axes; M need not be exactly symmetric
    cplx evals[3];
    eig3(mn, evals, evecs);

    // 9. radius j = sqrt(1 / lambda_j)
    for (int j = 0; j < 3; j++)
        radii[j] = principal_sqrt(reciprocal(evals[j]));
}
