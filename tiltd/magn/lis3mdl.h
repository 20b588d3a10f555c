// LIS3MDL three-axis magnetometer on IIO sysfs, and the moving-average ring
// that smooths its axes (the MMA8451 driver uses a larger one).
#ifndef TILTD_MAGN_LIS3MDL_H
#define TILTD_MAGN_LIS3MDL_H

#include "magn/magn.h"

// One axis's ring of the last `n` samples; n (the window in force) never
// exceeds CAP.
template <int CAP>
struct circlequeue_n {
    int front;  // slot of the next sample
    int rear;   // slot of the oldest sample
    int count;  // samples held
    float axis_f[CAP];
};
using circlequeue = circlequeue_n<36>;

// 1: the ring holds n samples already, nothing stored; 0: stored.
template <int CAP>
int cq_full(float axis, circlequeue_n<CAP> *cq, int n)
{
    if (cq->count + 1 > n)
        return 1;
    cq->count++;
    cq->axis_f[cq->front] = axis;
    cq->front = (cq->front + 1) % n;
    return 0;
}

// Replaces the oldest sample of a full ring by `axis`.
template <int CAP>
void cq_update(float axis, circlequeue_n<CAP> *cq, int n)
{
    cq->axis_f[cq->front] = axis;
    cq->front = (cq->front + 1) % n;
    cq->rear = (cq->rear + 1) % n;
}

// Mean of a full ring (the sum is divided by n, not by count).
template <int CAP>
void ma_filter(const circlequeue_n<CAP> *cq, float *res, int n)
{
    float sum = 0;
    for (int i = 0; i < cq->count; i++)
        sum += cq->axis_f[(cq->rear + i) % n];
    *res = sum / n;
}

extern mgnt_device lis3mdl;
extern const magn::ops lis3mdl_ops;

// Window per filter level 0 to 3.
extern const int mv_num[4];
constexpr int LIS3MDL_COUNTS_PER_GAUSS = 6842;

int lis3mdl_open(const char *dev);
void lis3mdl_close();
// 0; -2 not open; -254 read error; in the per-axis fallback the OR of its results.
int lis3mdl_r_all_axises(float *xguass, float *yguass, float *zguass);
// 0; -2 not open; -3 attribute missing; -254 read error.
int lis3mdl_r_axis(int axis, float *guass);
// 0; -2 not open; -3 refused; -254 attribute unusable.
int lis3mdl_setfrequency(int hz);
// 0; -1 for a level outside 0 to 3 (nothing changes).
int lis3mdl_setfilterlevel(int level);

// Pure pieces of the driver.
// Splits "x:y:z" into three decimal counts; the number of fields found (a
// missing field is not converted).
int lis3mdl_parse_triple(const char *text, long counts[3]);
// One all-axis reading's ring step at the level in force: counts in, the
// smoothed counts out.
void lis3mdl_smooth(const float counts[3], float out[3]);

#endif
