// ADIS16209 two-axis inclinometer on IIO sysfs.
#ifndef TILTD_ACCEL_ADIS16209_H
#define TILTD_ACCEL_ADIS16209_H

#include "accel/accel.h"

// Level record: the sines and cosines of the level angles x and y.
struct axis_coeff {
    float cosx;
    float sinx;
    float siny;
    float cosy;
    float siny_cosx;
    float sinx_siny;
};
static_assert(sizeof(axis_coeff) == 24, "the level file holds a 24-byte record");

extern accel_model adis16209;
extern const accel::ops adis16209_ops;
extern accel_device adis16209_dev;

// Live level record, guarded by gs_state_mutex.
extern axis_coeff g_coef;
extern const axis_coeff defcoef;

int adis16209_open(accel_model dev);
void adis16209_close();
void adis16209_read_incli(float *x, float *y, float *t);
void adis16209_read_rawincli(float *x, float *y, float *t);
int adis16209_setSpeed(int hz);
int adis16209_levelCalibrate(void *coef, int *len, char rw);

// One raw angle in degrees; 0, or -1 with the output unchanged.
int adis16209_read_x_incli(float *deg);
int adis16209_read_y_incli(float *deg);
void adis16209_Reset();
void adis16209_defpara();

// Pure pieces of the driver.
// Count of a raw attribute text of n bytes (line end dropped); -1 when empty.
int adis16209_parse_count(const char *text, int n, long *count);
float adis16209_x_deg(long count);
float adis16209_y_deg(long count);
// Raw angles corrected by a level record.
void adis16209_correct(const axis_coeff &c, float xt, float yt, float *x, float *y, float *t);
// The level record of mean level angles x and y (degrees).
axis_coeff adis16209_coef_from_level(float x, float y);

#endif
