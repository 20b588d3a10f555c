// Mounting attitude of the sensors: the offsets' configuration file, its
// re-reading, and the mounting-attitude calibration through one full turn.
#ifndef TILTD_MGACATTITUDE_H
#define TILTD_MGACATTITUDE_H

#define MGAC_CONF_PATH "/etc/tiltd.magnac.attitude.conf"
#define MGAC_ZERO_LOG_PATH "/var/tiltd/magn.attitude0"

// Offsets that the heading can work with: both finite.
bool mgac_offsets_usable(float x, float y);

// Replaces the configuration file's whole content in one step.
void genMGACConf(float x, float y);

// One re-reading pass of the configuration file (main thread, every 300 ms).
void mgacattitudeupdate();

// 0 success, -1 heading exactly 0 at start, -2 slot timeout, -3 log unusable
int MGACAttitudeCalibrate(float *xofs, float *yofs);

// Mounting tilt from the zero-offset log: 0, -1 cannot open, -2 empty
int calattitude(float *x, float *y);

// calattitude on another log file (the distortion recording uses it too)
int calattitude_from(const char *path, float *x, float *y);

// Zero-offset log writer, one call per update pass.
void logMagndata(float x, float y, float z);

// Distortion-compensation form of the calibration (kept in
// /etc/magneticdistortion); the service does not call it.
void DistortCompPara(float *xtilt, float *ytilt);

#endif
