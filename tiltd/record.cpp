/*
 * Creates the shared record and keeps it filled from a loop that pauses 50 ms, reads the sensors
 * found at startup, and stores their values. When both accelerometer and magnetometer are present,
 * the loop also rotates the field by the measured tilt plus the mounting offsets, derives the
 * heading and passes the rotated field to the log writers. setup_comm must succeed before the
 * update thread starts, because the thread returns at once without an attached record.
 */
#include "record.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "accel/accel.h"
#include "gyro/gyro.h"
#include "magn/magn.h"
#include "magnlog.h"
#include "main.h"
#include "mgacattitude.h"

tiltd_data *g_memp;
std::atomic<int> g_record_b;
// 0 means no recording has been started, a positive value is the open file, and -1 is a failed
// open, which is not retried until the recording switch goes off and resets it to 0.
int g_recordfd;

namespace {

uint32_t float_bits(float v)
{
    uint32_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

float bits_float(uint32_t b)
{
    float v;
    memcpy(&v, &b, sizeof v);
    return v;
}

// The all-ones pattern the record holds before a field is written
float unwritten()
{
    return bits_float(0xFFFFFFFFu);
}

} // namespace

// Relaxed order keeps each field whole but does not tie fields together: a reader may see x from
// this pass beside y from the previous one.
void record_store(float *field, float value)
{
    __atomic_store_n(reinterpret_cast<uint32_t *>(field), float_bits(value), __ATOMIC_RELAXED);
}

float record_load(const float *field)
{
    return bits_float(__atomic_load_n(reinterpret_cast<const uint32_t *>(field), __ATOMIC_RELAXED));
}

int setup_comm()
{
    int id = shmget(TILTD_SHM_KEY, sizeof(tiltd_data), IPC_CREAT | 0666);
    if (id < 0) {
        printf("Create shared memory failed: %s\n", strerror(errno));
        return -1;
    }
    if (g_memp) {
        shmdt(g_memp);
        g_memp = nullptr;
    }
    void *p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        printf("Attach memory failed: %s\n", strerror(errno));
        g_memp = nullptr;
        return -1;
    }
    g_memp = static_cast<tiltd_data *>(p);
    // An existing segment is reused with its old contents, so the fill wipes the values of an
    // earlier run; each float then reads as NaN until stored.
    memset(g_memp, 0xFF, sizeof(tiltd_data));
    return 0;
}

float CalOrientation(float *xm, float *ym, float *zm, float xac, float yac)
{
    const double pi = 3.141592653589793;
    double ac_sinx = sin(xac / 180.0 * pi);
    double ac_cosx = cos(xac / 180.0 * pi);
    double ac_siny = sin(yac / 180.0 * pi);
    double ac_cosy = cos(yac / 180.0 * pi);
    double mx = *xm, my = *ym, mz = *zm;

    // With both angles 0 the field passes through unchanged; with xac 90 and yac 0, x becomes mz
    // and z becomes -mx.
    double mg_x_tuned = mx * ac_cosx + mz * ac_sinx;
    double mg_y_tuned = -mx * ac_sinx * ac_siny + my * ac_cosy + mz * ac_siny * ac_cosx;
    double mg_z_tuned = -mx * ac_cosy * ac_sinx - my * ac_siny + mz * ac_cosx * ac_cosy;
    *xm = static_cast<float>(mg_x_tuned);
    *ym = static_cast<float>(mg_y_tuned);
    *zm = static_cast<float>(mg_z_tuned);

    // atan covers only half a turn, so the sign of x picks the half: x=1, y=1 gives 45 and then
    // 315, while x=-1, y=1 gives -45 and then 45.
    double t = mg_y_tuned / mg_x_tuned;
    float o = static_cast<float>(atan(t) * 180.0 / pi);
    if (mg_x_tuned > 0)
        o = 360.0f - (90.0f - o);
    else
        o = o + 90.0f;
    return o;
}

namespace {

void distortion_record(float x, float y, float z)
{
    if (g_record_b.load()) {
        if (g_recordfd == 0) {
            printf("starting recording\n");
            g_recordfd = open("/var/magndistortcomp", O_RDWR | O_CREAT | O_TRUNC, 0644);
        }
        if (g_recordfd > 0)
            magnlog_write3(g_recordfd, x, y, z, "%.3f\t%.3f\t%.3f\n");
        // Comes on top of the loop's own pause, so passes are at least 100 ms apart while
        // recording.
        usleep(50 * 1000);
    } else if (g_recordfd != 0) {
        tiltd_shell("sync\n");
        printf("stop recording.\n");
        if (g_recordfd > 0)
            close(g_recordfd);
        g_recordfd = 0;
    }
}

} // namespace

void *pthread_update(void *)
{
    if (!g_memp)
        return nullptr;
    tiltd_data *r = g_memp;
    // A read that fails leaves its outputs as they were: the last good value
    // is published again, or the unwritten pattern before the first one.
    float x = unwritten(), y = unwritten(), t = unwritten();
    float mx = unwritten(), my = unwritten(), mz = unwritten();
    float gx = unwritten(), gy = unwritten(), gz = unwritten();
    for (;;) {
        usleep(50 * 1000);
        if (sensors.isAccelGood_b) {
            accel_read_incli(&x, &y, &t);
            record_store(&r->ac.agl_x, x);
            record_store(&r->ac.agl_y, y);
            record_store(&r->ac.agl_z, t);
        }
        if (sensors.isMagnetGood_b) {
            magn_read(&mx, &my, &mz);
            record_store(&r->mg.x, mx);
            record_store(&r->mg.y, my);
            record_store(&r->mg.z, mz);
        }
        if (sensors.isAccelGood_b && sensors.isMagnetGood_b) {
            float ofs_x, ofs_y;
            {
                // Copies both offsets under one lock so they belong to the same update, and
                // releases it before the calculation and file writes.
                std::lock_guard<std::mutex> hold(gs_state_mutex);
                ofs_x = gs_mgacattitude_f_x;
                ofs_y = gs_mgacattitude_f_y;
            }
            // The axes cross over: the y inclination pairs with the x offset. With a level reading
            // and offsets 3.5 and -1.7, xac is -3.5 and yac is 1.7.
            float xac = -(y + ofs_x);
            float yac = -(x + ofs_y);
            // Rotated as copies because mx, my and mz must stay raw: after a failed read they are
            // used again and would otherwise be rotated twice.
            float cx = mx, cy = my, cz = mz;
            float heading = CalOrientation(&cx, &cy, &cz, xac, yac);
            record_store(&r->mg_comp.x, cx);
            record_store(&r->mg_comp.y, cy);
            record_store(&r->mg_comp.z, cz);
            record_store(&r->orientation, heading);
            logMagntilt(cx, cy, cz);
            logMagndata(cx, cy, cz);
            distortion_record(cx, cy, cz);
        }
        if (sensors.isGyroGood_b) {
            gyro_read_raw(&gx, &gy, &gz);
            record_store(&r->gy.pitch, gx);
            record_store(&r->gy.roll, gy);
            record_store(&r->gy.yaw, gz);
        }
    }
    return nullptr;
}
