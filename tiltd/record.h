// The shared attitude record and the update loop that writes it.
#ifndef TILTD_RECORD_H
#define TILTD_RECORD_H

#include <atomic>

// Creates or finds the segment, attaches it and fills it with 0xFF.
int setup_comm();

// Update thread: reads the sensors every 50 ms and publishes them.
void *pthread_update(void *var);

// Replaces the triple by its tilt-compensated form; returns the heading.
float CalOrientation(float *xm, float *ym, float *zm, float xac, float yac);

// Distortion recording switch of DistortCompPara
extern std::atomic<int> g_record_b;
extern int g_recordfd;

#endif
