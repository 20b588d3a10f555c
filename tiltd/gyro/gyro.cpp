// Gyroscope front end.
#include "gyro/gyro.h"

#include <cstdio>

#include "gyro/l3gd20h.h"

namespace {
const gyro_device *const gyrdevs[] = {&l3gd20h};

// written by gyro_open before the service threads exist
const gyro_device *gyrodev = nullptr;
}  // namespace

int gyro_open(const char *dev)
{
    for (const gyro_device *d : gyrdevs) {
        if (d->ops->open_pfn(dev) >= 0) {
            gyrodev = d;
            printf("%s open <%s> succeed.\n", __func__, dev);
            return 0;
        }
    }
    printf("%s can't find such device <%s>\n", __func__, dev);
    gyrodev = nullptr;
    return -1;
}

int gyro_read_raw(float *gyrx, float *gyry, float *gyrz)
{
    if (gyrodev == nullptr) {
        printf("%s open device first!\n", __func__);
        return -1;
    }
    return gyrodev->ops->read_raw(gyrx, gyry, gyrz);
}

int gyro_setfreq(int hz)
{
    if (gyrodev == nullptr) {
        printf("%s open device first!\n", __func__);
        return -1;
    }
    return gyrodev->ops->setfreq_pfn(hz);
}

void gyro_close()
{
    if (gyrodev == nullptr) {
        printf("%s open device first!\n", __func__);
        return;
    }
    // the device stays selected: reads go on giving the last rates
    gyrodev->ops->close_pfn();
}
