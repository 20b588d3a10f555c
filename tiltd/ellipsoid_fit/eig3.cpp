// Complex Schur reduction (Hessenberg form, shifted QR with Givens rotations)
// followed by back substitution for the eigenvectors of the triangular factor.
#include "eig3.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using cplx = std::complex<double>;
constexpr int n = 3;

double abs1(cplx z) { return std::fabs(z.real()) + std::fabs(z.imag()); }

// Plain formulas: std::complex's operators take a slow path for NaN results
// that this code never needs (non-finite input is answered before).
cplx mul(cplx a, cplx b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

cplx divide(cplx a, cplx b)
{
    // scaled by the larger part of the divisor to avoid overflow
    if (std::fabs(b.real()) >= std::fabs(b.imag())) {
        double r = b.imag() / b.real();
        double d = b.real() + b.imag() * r;
        return {(a.real() + a.imag() * r) / d, (a.imag() - a.real() * r) / d};
    }
    double r = b.real() / b.imag();
    double d = b.imag() + b.real() * r;
    return {(a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d};
}

// Rotation G = [c s; -conj(s) c] with G * (a, b)^T = (r, 0)^T.
struct rotation {
    double c;
    cplx s;
};

rotation givens(cplx a, cplx b)
{
    double aa = std::abs(a), ab = std::abs(b);
    double norm = std::hypot(aa, ab);
    if (norm == 0.0)
        return {1.0, 0.0};
    if (aa == 0.0)
        return {0.0, std::conj(b) / ab};
    cplx phase = a / aa;
    return {aa / norm, mul(phase, std::conj(b)) / norm};
}

// rows k, k+1 of h, columns from..n-1: h <- G h
void rotate_rows(cplx h[n][n], int k, int from, rotation g)
{
    for (int j = from; j < n; j++) {
        cplx x = h[k][j], y = h[k + 1][j];
        h[k][j] = g.c * x + mul(g.s, y);
        h[k + 1][j] = -mul(std::conj(g.s), x) + g.c * y;
    }
}

// columns k, k+1 of h, rows 0..to: h <- h G^H
void rotate_cols(cplx h[n][n], int k, int to, rotation g)
{
    for (int i = 0; i <= to; i++) {
        cplx x = h[i][k], y = h[i][k + 1];
        h[i][k] = g.c * x + mul(y, std::conj(g.s));
        h[i][k + 1] = -mul(x, g.s) + g.c * y;
    }
}

// eigenvalue of the trailing 2 x 2 block [a b; c d] nearer to d
cplx wilkinson_shift(cplx a, cplx b, cplx c, cplx d)
{
    cplx t = (a - d) * 0.5;
    cplx bc = mul(b, c);
    cplx disc = std::sqrt(mul(t, t) + bc);
    cplx den = abs1(t + disc) >= abs1(t - disc) ? t + disc : t - disc;
    if (den == cplx(0.0))
        return d;
    return d - divide(bc, den);
}

// Reduces h to upper triangular form T = Q^H h Q, accumulating Q.
// Returns false when the iteration does not converge.
bool schur(cplx h[n][n], cplx q[n][n])
{
    // Hessenberg form: one rotation clears h[2][0]
    rotation g = givens(h[1][0], h[2][0]);
    rotate_rows(h, 1, 0, g);
    rotate_cols(h, 1, n - 1, g);
    rotate_cols(q, 1, n - 1, g);
    h[2][0] = 0.0;

    int hi = n - 1, iter = 0;
    while (hi > 0) {
        int lo = hi;
        while (lo > 0) {
            double scale = abs1(h[lo - 1][lo - 1]) + abs1(h[lo][lo]);
            if (abs1(h[lo][lo - 1]) <= DBL_EPSILON * scale) {
                h[lo][lo - 1] = 0.0;
                break;
            }
            lo--;
        }
        if (lo == hi) {
            hi--;
            iter = 0;
            continue;
        }
        if (++iter > 60)
            return false;

        cplx mu;
        if (iter % 10 == 0)  // exceptional shift breaks a cycle
            mu = h[hi][hi] + 0.75 * abs1(h[hi][hi - 1]);
        else
            mu = wilkinson_shift(h[hi - 1][hi - 1], h[hi - 1][hi], h[hi][hi - 1], h[hi][hi]);

        // explicit shifted QR step on the window lo..hi: H - mu = QR, H <- RQ + mu
        rotation rot[n - 1];
        for (int k = lo; k <= hi; k++)
            h[k][k] -= mu;
        for (int k = lo; k < hi; k++) {
            rot[k] = givens(h[k][k], h[k + 1][k]);
            rotate_rows(h, k, k, rot[k]);
            h[k + 1][k] = 0.0;
        }
        for (int k = lo; k < hi; k++) {
            rotate_cols(h, k, k + 1 < hi ? k + 1 : hi, rot[k]);
            rotate_cols(q, k, n - 1, rot[k]);
        }
        for (int k = lo; k <= hi; k++)
            h[k][k] += mu;
    }
    return true;
}

void fill_nan(cplx lambda[3], cplx vecs[9])
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < 3; i++)
        lambda[i] = cplx(nan, nan);
    for (int i = 0; i < 9; i++)
        vecs[i] = cplx(nan, nan);
}

}  // namespace

void eig3(const double m[9], cplx lambda[3], cplx vecs[9])
{
    cplx t[n][n], q[n][n];
    double norm = 0.0;
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < n; i++) {
            double a = m[3 * j + i];
            if (!std::isfinite(a)) {
                fill_nan(lambda, vecs);
                return;
            }
            t[i][j] = a;
            q[i][j] = i == j ? 1.0 : 0.0;
            norm = std::fmax(norm, std::fabs(a));
        }
    }
    if (!schur(t, q)) {
        fill_nan(lambda, vecs);
        return;
    }

    const double small = std::fmax(DBL_EPSILON * norm, DBL_MIN);
    for (int k = 0; k < n; k++) {
        lambda[k] = t[k][k];

        // solve (T - lambda_k) x = 0 with x[k] = 1, x below k = 0
        cplx x[n] = {};
        x[k] = 1.0;
        double xmax = 1.0;
        for (int i = k - 1; i >= 0; i--) {
            cplx s = 0.0;
            for (int j = i + 1; j <= k; j++)
                s += mul(t[i][j], x[j]);
            // A coupling at rounding level is no coupling: this keeps the
            // vectors of (nearly) equal eigenvalues of a symmetric matrix
            // apart instead of mixing them by noise over noise.
            if (abs1(s) <= 8.0 * DBL_EPSILON * norm * xmax) {
                x[i] = 0.0;
                continue;
            }
            cplx d = t[i][i] - t[k][k];
            if (abs1(d) < small)
                d = small;
            x[i] = -divide(s, d);
            xmax = std::fmax(xmax, abs1(x[i]));
        }

        // back to the original basis, unit length
        cplx v[n] = {};
        double len2 = 0.0;
        for (int i = 0; i < n; i++) {
            for (int j = 0; j <= k; j++)
                v[i] += mul(q[i][j], x[j]);
            len2 += std::norm(v[i]);
        }
        double len = std::sqrt(len2);
        for (int i = 0; i < n; i++)
            vecs[3 * k + i] = v[i] / len;
    }
}
