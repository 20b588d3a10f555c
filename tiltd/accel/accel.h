// Accelerometer front end: one model behind a fixed operation table, the
// level-parameter file and the level calibration, and the numerics both
// model drivers share.
#ifndef TILTD_ACCEL_ACCEL_H
#define TILTD_ACCEL_ACCEL_H

#include <mutex>

#include "main.h"

// A model: its name and where the device is (null: search the usual places).
struct accel_model {
    const char *name;
    const char *path;
};

// Operation table of an accelerometer driver. The magnetometer has a table
// of the same name; each lives in its own module's namespace.
namespace accel {
struct ops {
    int (*open_pfn)(accel_model dev);
    void (*close_pfn)();
    void (*read_incli_pfn)(float *x, float *y, float *t);
    void (*read_rawincli_pfn)(float *x, float *y, float *t);  // may be null
    int (*setSpeed_pfn)(int hz);
    // 'r': apply the record at coef; otherwise measure, apply, copy it to
    // coef and set *len to its length.
    int (*levelCalibrate_pfn)(void *coef, int *len, char rw);
};
}  // namespace accel

struct accel_device {
    const accel_model *model;
    const accel::ops *ops;
};

// Written only by accel_init, before the service threads exist.
extern accel_device accel_dev;
extern int g_isSensorOpened_b;
extern char ac_horizon_para_file[128];

// Size of the buffer that carries a level record between model and file.
constexpr int ACCEL_PARA_BUF = 100;

int accel_init(accel_model model);
void accel_close();
void accel_read_incli(float *x, float *y, float *t);
void accel_read_rawincli(float *x, float *y, float *t);
int accel_setSpeed(int hz);
void accel_read_x_incli(double *v);
void accel_read_y_incli(double *v);

// rw 'r' loads the stored record and applies it, 'w' measures and stores a
// new one. cb: reader or writer of the record; null takes the file's.
int accel_levelCalibrate(char rw, int (*cb)(void *para, int size));
int accel_readpara(void *para, int size);
int accel_savepara(void *para, int size);

// Helpers of the model drivers.
// Takes a level record of `size` bytes from the *len bytes the front end
// read; false (message printed) when fewer were read. *len becomes size.
bool accel_take_record(const void *coef, int *len, void *rec, int size);
// Writes a record to a default-coefficient file; a failure is ignored.
void accel_write_default(const char *path, const void *rec, int size);
// The live level record is guarded by gs_state_mutex.
template <typename T>
T accel_coef_copy(const T &live)
{
    std::lock_guard<std::mutex> hold(gs_state_mutex);
    return live;
}
template <typename T>
void accel_coef_set(T &live, const T &value)
{
    std::lock_guard<std::mutex> hold(gs_state_mutex);
    live = value;
}

// x to the power of the number of whole i >= 0 below n, in float.
float pow_v2(float x, float n);
// Angle of the z axis to the vertical from the x and y axis inclinations.
float CalTiltByXY(float x_deg, float y_deg);
// Sample standard deviation (divisor size - 1); -1 for size <= 0.
float Cal_stdev(const float *data, int size);

#endif
