// Eigen-decomposition of a general real 3 x 3 matrix in complex arithmetic.
#pragma once

#include <complex>

// m: the matrix column by column (element 3j + i is row i, column j).
// lambda: the three eigenvalues, in the order the Schur reduction leaves them.
// vecs: the eigenvectors column by column (element 3j + i is component i of
//       the vector of lambda[j]), each of unit Euclidean length.
// A matrix holding an infinite or NaN element gives NaN everywhere.
// No heap, no state: safe on any thread.
void eig3(const double m[9], std::complex<double> lambda[3], std::complex<double> vecs[9]);
