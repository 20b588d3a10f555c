/*
 * Turns magnetometer readings that lie on a fitted ellipsoid into readings on a sphere around the
 * origin. Parameters come from a stored record or a new fit, and both ways end in load_state,
 * which replaces the shared set under gs_state_mutex. A reading is compensated from a private copy
 * of that set, so the matrix work runs without the mutex. The work matrices are shared and
 * unlocked: they must be allocated before the first compensation, and two compensations must not
 * overlap.
 */
#include "magn/ellipsoid_compensation.h"

#include "ellipsoid_fit/ellipsoid_fit.h"
#include "main.h"

#include <cstdio>

// Meschach has no C++ linkage of its own and defines short macros that clash
// with everything: include it last and drop them.
extern "C" {
#include <meschach/matrix.h>
#include <meschach/matrix2.h>
}
#undef min
#undef max
#undef catch
#undef error
#undef warning

void m_printf(MAT *m);

namespace {

// Compensation state (guarded by gs_state_mutex), zero at start.
double sg_center[3];
double sg_radii[3];
double sg_evecs[9];

// Work matrices of the update thread, allocated once.
MAT *sg_axis_m;
MAT *sg_e_m;
MAT *sg_e_mT;
MAT *sg_scale_m;
MAT *sg_mlt0_m;
MAT *sg_mlt1_m;
MAT *sg_result_m;

// Each printed evecs row is one axis, so the print shows the transpose of the matrix E built in
// ellp_compensate.
void print_para(const double c[3], const double r[3], const double e[9])
{
    printf("center: %f %f %f\n", c[0], c[1], c[2]);
    printf("radii: %f %f %f\n", r[0], r[1], r[2]);
    printf("evecs: \n%f %f %f\n%f %f %f\n%f %f %f\n", e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7],
           e[8]);
}

// Replaces the whole set in one hold, so a copy taken under the mutex never mixes two fits. The
// caller must not hold the mutex already.
void load_state(const double c[3], const double r[3], const double e[9])
{
    std::lock_guard<std::mutex> hold(gs_state_mutex);
    for (int i = 0; i < 3; i++) {
        sg_center[i] = c[i];
        sg_radii[i] = r[i];
    }
    for (int i = 0; i < 9; i++)
        sg_evecs[i] = e[i];
}

}  // namespace

// Drops the imaginary parts: a purely imaginary radius becomes 0, which the inversion in
// ellp_compensate does not accept.
void creal2double(const std::complex<double> *c, double *f, int size)
{
    for (int i = 0; i < size; i++)
        f[i] = c[i].real();
}

double __min(const double *f)
{
    double m = f[0];
    if (f[1] < m)
        m = f[1];
    if (f[2] < m)
        m = f[2];
    return m;
}

void m_printf(MAT *m)
{
    for (unsigned i = 0; i < m->max_m; i++) {
        for (unsigned j = 0; j < m->max_n; j++)
            printf("%f \t", m->me[i][j]);
        printf("\n");
    }
    printf("\n");
}

void ellp_compensation_init()
{
    sg_axis_m = m_get(3, 3);
    sg_e_m = m_get(3, 3);
    sg_e_mT = m_get(3, 3);
    sg_scale_m = m_get(3, 3);
    sg_mlt0_m = m_get(3, 3);
    sg_mlt1_m = m_get(3, 3);
    sg_result_m = m_get(3, 3);
}

void set_EllpPara(efit_para *para)
{
    double c[3], r[3], e[9];
    for (int i = 0; i < 3; i++) {
        c[i] = para->c[i];
        r[i] = para->r[i];
    }
    for (int i = 0; i < 9; i++)
        e[i] = para->e[i];
    load_state(c, r, e);
    print_para(c, r, e);
}

void ellpfit_compat(double *data, efit_para *para)
{
    double center[3], v[9];
    std::complex<double> radii[3], evecs[9];
    ellipsoid_fit(data, center, radii, evecs, v);

    double r[3], e[9];
    creal2double(radii, r, 3);
    creal2double(evecs, e, 9);
    print_para(center, r, e);
    // The running state keeps double precision, while the record filled below is rounded to float.
    load_state(center, r, e);

    for (int i = 0; i < 3; i++) {
        para->c[i] = static_cast<float>(center[i]);
        para->r[i] = static_cast<float>(r[i]);
    }
    for (int i = 0; i < 9; i++)
        para->e[i] = static_cast<float>(e[i]);
}

void ellp_copy_state(ellp_state *s)
{
    for (int i = 0; i < 3; i++) {
        s->c[i] = sg_center[i];
        s->r[i] = sg_radii[i];
    }
    for (int i = 0; i < 9; i++)
        s->e[i] = sg_evecs[i];
}

void ellp_compensate(const ellp_state *s, const float *in, double *out)
{
    // Only column 0 of sg_axis_m and the diagonal of sg_scale_m are set below; the rest must be
    // zero for the products to hold.
    MAT *all[] = {sg_axis_m, sg_e_m, sg_e_mT, sg_scale_m, sg_mlt0_m, sg_mlt1_m, sg_result_m};
    for (MAT *m : all)
        m_zero(m);

    for (int i = 0; i < 3; i++) {
        sg_axis_m->me[i][0] = static_cast<double>(in[i]) - s->c[i];
        sg_scale_m->me[i][i] = s->r[i];
        for (int j = 0; j < 3; j++)
            sg_e_m->me[i][j] = s->e[3 * j + i];
    }
    m_transp(sg_e_m, sg_e_mT);

    // the one inversion; a zero, infinite or NaN radius ends the process here
    m_inverse(sg_scale_m, sg_scale_m);
    // Taken from s->r because the matrix now holds reciprocals. Radii 0.5, 0.4, 0.8 give the
    // factors 0.8, 1, 0.5.
    double rmin = __min(s->r);
    for (int i = 0; i < 3; i++)
        sg_scale_m->me[i][i] *= rmin;

    // Read from the right: E^T turns the centred reading into axis coordinates, the diagonal
    // scales it, E turns it back.
    m_mlt(sg_e_m, sg_scale_m, sg_mlt0_m);
    m_mlt(sg_mlt0_m, sg_e_mT, sg_mlt1_m);
    m_mlt(sg_mlt1_m, sg_axis_m, sg_result_m);
    for (int i = 0; i < 3; i++)
        out[i] = sg_result_m->me[i][0];
}

void ellp_compensation(float *in, double *out)
{
    ellp_state s;
    {
        std::lock_guard<std::mutex> hold(gs_state_mutex);
        ellp_copy_state(&s);
    }
    ellp_compensate(&s, in, out);
}
