// L3GD20H three-axis gyroscope on a Linux input event node, with a reader
// thread that keeps the latest synchronised triple.
#ifndef TILTD_GYRO_L3GD20H_H
#define TILTD_GYRO_L3GD20H_H

#include <linux/input.h>

#include "gyro/gyro.h"

extern const gyr_ops l3gd20h_ops;
extern const gyro_device l3gd20h;

// One count in degrees per second.
constexpr double L3GD20H_DPS_PER_COUNT = 8.75 / 1000;
// Events taken per read.
constexpr int L3GD20H_EVENTS_PER_READ = 64;

int l3gd20h_open(const char *dev);
void l3gd20h_close();
int l3gd20h_read_raw(float *degps_x, float *degps_y, float *degps_z);
int l3gd20h_SetFreq(int hz);
void *thread_gy_collector(void *var);

// Applies n events to the working triple; every synchronisation event hands
// a copy of it to publish(ctx, triple). Pure apart from publish.
void l3gd20h_decode(const input_event *ev, int n, float work[3],
                    void (*publish)(void *ctx, const float triple[3]), void *ctx);

#endif
