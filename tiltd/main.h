// Shared state of the tiltd service: what more than one module or thread
// touches. Locking rule: a value is either written before the service
// threads start, or a lock-free atomic, or guarded by gs_state_mutex (held
// only while values are copied, never across a sleep, a read or a request).
#ifndef TILTD_MAIN_H
#define TILTD_MAIN_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "tiltd.h"  // tiltd_data, tiltd_cmd, req_code, TILTD_SHM_KEY, TILTD_VERIFY

// The one mutex for state shared between threads: client table, mounting
// offsets, level coefficients, magnetometer filter rings, calibrated flag,
// ellipsoid parameters.
extern std::mutex gs_state_mutex;

// Sensor-present flags: set once by main before the threads exist.
struct sr_status {
    uint8_t isAccelGood_b;
    uint8_t isMagnetGood_b;
    uint8_t isGyroGood_b;
};
extern sr_status sensors;

// Mounting offsets in degrees (guarded by gs_state_mutex, always as a pair)
extern float gs_mgacattitude_f_x;
extern float gs_mgacattitude_f_y;
// 1 while a mounting-attitude calibration runs
extern std::atomic<int> gs_mgacatti_log_en;

// The attached shared record; null until setup_comm succeeds.
extern tiltd_data *g_memp;

// Numeric fields of the shared record are single 32-bit words, stored and
// loaded atomically so that readers never see half a value.
void record_store(float *field, float value);
float record_load(const float *field);

// Client table of the request socket
constexpr int TILTD_MAX_CLIENTS = 8;
struct clients {
    int fd;
    int req;
};

// Runs a shell command line through the system shell; result not examined
// by callers that follow the service's rule.
int tiltd_shell(const char *cmd);

#endif
