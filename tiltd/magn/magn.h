// Magnetometer front end: device table, open device, raw and ellipsoid-
// compensated readings, and the ellipsoid calibration procedure.
#ifndef TILTD_MAGN_MAGN_H
#define TILTD_MAGN_MAGN_H

// Operation table of a magnetometer driver. The accelerometer has a table of
// the same name; each lives in its own module's namespace.
namespace magn {
struct ops {
    int (*open_pfn)(const char *name);                  // finds and prepares the device; 0 on success
    void (*close_pfn)();
    int (*read_raw)(float *x, float *y, float *z);      // one uncompensated reading in gauss
    int (*setfreq_pfn)(int hz);
    int (*setfilterlevel_pfn)(int level);
};
}  // namespace magn

struct mgnt_device {
    const char *name;  // model name; also names the parameter file
    const magn::ops *ops;
};

// Calibration sampling: this many readings, this far apart.
constexpr int MAGN_CALIB_SAMPLES = 768;
constexpr int MAGN_CALIB_INTERVAL_MS = 80;

int magn_open(const char *dev);
void magn_close();
int magn_read_raw(float *xguass, float *yguass, float *zguass);
int magn_read(float *xguass, float *yguass, float *zguass);
int magn_setfreq(int hz);
int magn_setfilterlevel(int level);

// rw 'r' restores the stored parameters, anything else measures anew.
// 0: parameters valid and in force; -1: no device, failed restore or invalid.
int magn_ellipsoid_calibration(char rw);

// Results of the parameter test
constexpr int PARA_VALID = 0;
constexpr int PARA_INVALID = -1;
constexpr int PARA_UNTESTED = -2;  // the test could not run (fork) or gave no answer

// Tests the loaded parameters by compensating one reading in a child process.
int paraValidation();

// Verdict from the test child's answer pipe fd: an answer (valid), the pipe
// closed without one (invalid), or nothing within wait_ms (untested, message
// printed).
int para_child_verdict(int fd, int wait_ms);

int magn_store_def(void *b, int size);
int magn_restore_def(void *b, int size);
void magn_store_method(int (*pfn)(void *, int));
void magn_restore_method(int (*pfn)(void *, int));

// Fitted-data log switch (signal 40): on when onoff is exactly 1.
void magn_logon(int onoff);

#endif
