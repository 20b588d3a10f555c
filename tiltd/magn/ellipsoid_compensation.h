// Magnetometer calibration from an ellipsoid fit: the stored parameter
// record and the hard- and soft-iron compensation of each reading.
#ifndef TILTD_MAGN_ELLIPSOID_COMPENSATION_H
#define TILTD_MAGN_ELLIPSOID_COMPENSATION_H

#include <complex>
#include <cstddef>

// Parameter record, stored as-is (host byte order) in /var/<model>_elfit.
struct efit_para {
    float c[3];  // centre x, y, z (gauss)
    float r[3];  // radius along principal axis 0, 1, 2 (gauss)
    float e[9];  // axes column by column: e[3j + i] is component i of axis j
};
static_assert(sizeof(efit_para) == 60, "efit_para is a 60-byte file image");
static_assert(offsetof(efit_para, c) == 0 && offsetof(efit_para, r) == 12 &&
                  offsetof(efit_para, e) == 24,
              "efit_para layout is the parameter file's");

// Allocates the work matrices; once, after the magnetometer has opened.
void ellp_compensation_init();

// Loads a stored record into the compensation state and prints it.
void set_EllpPara(efit_para *para);

// Fits the calibration samples (ELLIPSOID_FIT_ROWS rows, column by column),
// prints the result, loads it and fills para.
void ellpfit_compat(double *data, efit_para *para);

// v' = E diag(rmin / r) E^T (v - c). Ends the process (matrix library error
// handling) for parameters it cannot invert: test them in a child first.
void ellp_compensation(float *in, double *out);

// The two halves of ellp_compensation, for a caller that must take the copy
// of the parameters in the same hold of gs_state_mutex as its own state:
// ellp_copy_state with the mutex held, ellp_compensate without it.
struct ellp_state {
    double c[3], r[3], e[9];
};
void ellp_copy_state(ellp_state *s);
void ellp_compensate(const ellp_state *s, const float *in, double *out);

// Real parts of size complex numbers.
void creal2double(const std::complex<double> *c, double *f, int size);
// Smallest of three.
double __min(const double *f);

#endif
