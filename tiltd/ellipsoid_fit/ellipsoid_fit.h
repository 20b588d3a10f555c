// Algebraic least-squares fit of a general ellipsoid to magnetometer samples.
#pragma once

#include <complex>

// The fit always works on this many rows; rows of zeros add nothing to it.
constexpr int ELLIPSOID_FIT_ROWS = 1024;

// X: ELLIPSOID_FIT_ROWS rows of x, y, z stored column by column (x of row i
//    at i, y at ELLIPSOID_FIT_ROWS + i, z at 2 * ELLIPSOID_FIT_ROWS + i).
// center: the ellipsoid's centre.
// radii: radius j along eigenvector j (complex: a quadric that is not an
//    ellipsoid gives imaginary radii).
// evecs: unit eigenvectors column by column, component i of vector j at 3j + i.
// v: coefficients of v0 x^2 + v1 y^2 + v2 z^2 + 2 v3 xy + 2 v4 xz + 2 v5 yz
//    + 2 v6 x + 2 v7 y + 2 v8 z = 1.
// Pure: tests nothing and never fails; poor data gives infinite or NaN values.
// Needs about 75 KB of stack.
void ellipsoid_fit(const double *X, double center[3], std::complex<double> radii[3],
                   std::complex<double> evecs[9], double v[9]);
