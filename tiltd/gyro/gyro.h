// Gyroscope front end: picks the driver from a device table and forwards.
#ifndef TILTD_GYRO_GYRO_H
#define TILTD_GYRO_GYRO_H

struct gyr_ops {
    int (*open_pfn)(const char *name);  // finds and starts the device; >= 0 on success
    void (*close_pfn)();
    int (*read_raw)(float *x, float *y, float *z);  // degrees per second
    int (*setfreq_pfn)(int hz);
};

struct gyro_device {
    const char *name;
    const gyr_ops *ops;
};

int gyro_open(const char *dev);
int gyro_read_raw(float *gyrx, float *gyry, float *gyrz);
int gyro_setfreq(int hz);
void gyro_close();

#endif
