// tiltd: attitude and heading service. Publishes the sensors, the
// tilt-compensated field and the heading in shared memory and runs
// calibrations requested on /tmp/tiltd.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "accel/accel.h"
#include "comm.h"
#include "gyro/gyro.h"
#include "magn/magn.h"
#include "magnlog.h"
#include "main.h"
#include "mgacattitude.h"
#include "record.h"
#include "service.h"

namespace {

// Signals that switch the data logs
constexpr int SIG_MAGNLOG = 40;
constexpr int SIG_TILTLOG = 41;

clients g_clients[TILTD_MAX_CLIENTS];

void write_model(char *field, size_t size, const char *name)
{
    // Only the name and its terminator: the rest keeps the 0xFF fill
    field[0] = '\0';
    if (name)
        memcpy(field, name, strnlen(name, size - 1) + 1);
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);

    for (auto &c : g_clients) {
        c.fd = -1;
        c.req = -1;
    }
    memset(&sensors, 0, sizeof sensors);

    if (argc == 3) {
        float x = static_cast<float>(atof(argv[1]));
        float y = static_cast<float>(atof(argv[2]));
        // a pair that is not two finite numbers is ignored like a wrong
        // count of arguments: the built-in values stay
        if (mgac_offsets_usable(x, y)) {
            gs_mgacattitude_f_x = x;
            gs_mgacattitude_f_y = y;
        }
    }
    printf("tiltd running with fix:\nrotate: %.2f degree\nx-tilt: %.2f degree\ny-tilt: %.2f degree\n", 0.0,
           gs_mgacattitude_f_x, gs_mgacattitude_f_y);

    tiltd_shell("mkdir -p /var/tiltd\n");
    tiltd_install_signal(SIGCHLD, tiltd_child_signal_handler);
    signal(SIGPIPE, SIG_IGN);

    if (setup_comm() != 0)
        return -1;

    const accel_model adis = {"adis16209", nullptr};
    sensors.isAccelGood_b = accel_init(adis) == 0;
    sensors.isGyroGood_b = gyro_open("l3gd20h_gyr") == 0;
    sensors.isMagnetGood_b = magn_open("lis3mdl") == 0;

    tiltd_data *r = g_memp;
    write_model(r->ac.model, sizeof r->ac.model, sensors.isAccelGood_b ? adis.name : nullptr);
    write_model(r->mg.model, sizeof r->mg.model, sensors.isMagnetGood_b ? "lis3mdl" : nullptr);
    if (sensors.isMagnetGood_b)
        tiltd_install_signal(SIG_MAGNLOG, magnlog_signal_handler);
    if (sensors.isAccelGood_b && sensors.isMagnetGood_b)
        tiltd_install_signal(SIG_TILTLOG, magntiltlog_signal_handler);
    // opened as l3gd20h_gyr, published as l3gd20h
    write_model(r->gy.model, sizeof r->gy.model, sensors.isGyroGood_b ? "l3gd20h" : nullptr);

    pthread_t t;
    pthread_create(&t, nullptr, pthread_distribute, g_clients);
    pthread_create(&t, nullptr, pthread_comm, g_clients);
    pthread_create(&t, nullptr, pthread_update, nullptr);

    sleep(2);
    for (;;) {
        usleep(300 * 1000);
        mgacattitudeupdate();
    }
}
