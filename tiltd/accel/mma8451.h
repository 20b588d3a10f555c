// MMA8451 three-axis accelerometer on a Linux input event node: an
// alternative back end of the accelerometer front end.
#ifndef TILTD_ACCEL_MMA8451_H
#define TILTD_ACCEL_MMA8451_H

#include <linux/input.h>

#include "accel/accel.h"
#include "magn/lis3mdl.h"  // circlequeue_n and its ring operations

// Level record: sines, cosines and products of the level angles x and y.
struct level_coeffi {
    float sinx;
    float cosx;
    float cosy;
    float siny;
    float cosy_sinx;
    float cosx_cosy;
    float siny_cosx;
    float sinx_siny;
};
static_assert(sizeof(level_coeffi) == 32, "the level file holds a 32-byte record");

struct axis_xyz {
    float xyz[3];
};

constexpr int MMA8451_WINDOW = 96;
using mma8451_ring = circlequeue_n<MMA8451_WINDOW>;

extern accel_model mma8451;
extern const accel::ops mma8451_ops;
extern accel_device mma8451_dev;

// Live level record, guarded by gs_state_mutex.
extern level_coeffi g_coeffi;
extern const level_coeffi def_coeffi;

int mma8451_open(accel_model dev);
void mma8451_close();
void mma8451_read_incli(float *x_deg, float *y_deg, float *t_deg);
int mma8451_setSpeed(int hz);
int mma8451_levelCalibrate(void *coef, int *len, char rw);
int mma8451_powerup(int event);
void mma8451_DefaultPara();
void *thread_collector(void *var);

// Pure pieces of the driver.
// The reader's state: pending triple and one ring per axis.
struct mma8451_filter {
    float pending[3];
    mma8451_ring cq[3];
};
// Applies n events; each synchronisation event hands the published triple
// (raw for the first 96 samples, then the mean of the last 96) to publish.
void mma8451_decode(const input_event *ev, int n, mma8451_filter *f,
                    void (*publish)(void *ctx, const float triple[3]), void *ctx);
// Inclinations of a raw triple turned by a level record.
void mma8451_incli(const level_coeffi &c, const axis_xyz &raw, float *x_deg, float *y_deg, float *t_deg);
// The level record of mean raw counts measured while level.
level_coeffi mma8451_coef_from_means(float xm, float ym, float zm);
// Poll interval written for a rate and the sample period; false: rate ignored.
bool mma8451_period(int hz, int *poll_ms, int *sample_ms);

#endif
