// L3GD20H gyroscope: event node search by device name, reader thread,
// rates in degrees per second.
#include "gyro/l3gd20h.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "gyro/input_node.h"

namespace {
const pthread_t no_thread = static_cast<pthread_t>(-1);

// the node held by the reader; -1 asks it to stop
std::atomic<int> g_fd{-1};
// the reader's id; the reader sets it to no_thread when it stops on request
std::atomic<pthread_t> pthr_gycoll{no_thread};

std::mutex g_bfmutex;
float g_raw_axis[3];  // counts; g_bfmutex

void publish_raw(void *, const float triple[3])
{
    std::lock_guard<std::mutex> hold(g_bfmutex);
    memcpy(g_raw_axis, triple, sizeof g_raw_axis);
}
}  // namespace

const gyr_ops l3gd20h_ops = {l3gd20h_open, l3gd20h_close, l3gd20h_read_raw, l3gd20h_SetFreq};
const gyro_device l3gd20h = {"l3gd20h_gyr", &l3gd20h_ops};

void l3gd20h_decode(const input_event *ev, int n, float work[3],
                    void (*publish)(void *ctx, const float triple[3]), void *ctx)
{
    input_triple_decode(ev, n, work, [&](const float *t) { publish(ctx, t); });
}

void *thread_gy_collector(void *)
{
    float work[3] = {0, 0, 0};
    input_event ev[L3GD20H_EVENTS_PER_READ];
    for (;;) {
        int fd = g_fd.load();
        if (fd == -1) {
            pthr_gycoll.store(no_thread);
            return nullptr;
        }
        ssize_t n = read(fd, ev, sizeof ev);
        if (n < 0 || n % sizeof(input_event) != 0) {
            printf("short read: %d, %s", static_cast<int>(n), strerror(errno));
            fflush(stdout);
            // a close that raced with this read has already taken the node
            int expected = fd;
            if (g_fd.compare_exchange_strong(expected, -1))
                close(fd);
            return reinterpret_cast<void *>(-1);
        }
        l3gd20h_decode(ev, static_cast<int>(n / sizeof(input_event)), work, publish_raw, nullptr);
    }
}

int l3gd20h_open(const char *dev)
{
    const size_t len = strlen(dev);
    for (int i = 0; i < INPUT_NODES; i++) {
        int fd = input_node_open(i);
        if (fd < 0)
            continue;
        char name[21] = {};
        if (ioctl(fd, EVIOCGNAME(20), name) < 0 || strncmp(name, dev, len) != 0) {
            close(fd);
            continue;
        }
        g_fd.store(fd);
        pthread_t t;
        if (pthread_create(&t, nullptr, thread_gy_collector, nullptr) == 0) {
            pthr_gycoll.store(t);
            pthread_detach(t);
        }
        return 0;
    }
    puts("Critical error, no device found");
    return -1;
}

void l3gd20h_close()
{
    int fd = g_fd.exchange(-1);
    if (fd == -1)
        return;
    close(fd);
    // the reader sees the request when its pending read returns
    while (pthr_gycoll.load() != no_thread)
        usleep(100);
}

int l3gd20h_read_raw(float *degps_x, float *degps_y, float *degps_z)
{
    float c[3];
    {
        std::lock_guard<std::mutex> hold(g_bfmutex);
        memcpy(c, g_raw_axis, sizeof c);
    }
    *degps_x = static_cast<float>(c[0] * L3GD20H_DPS_PER_COUNT);
    *degps_y = static_cast<float>(c[1] * L3GD20H_DPS_PER_COUNT);
    *degps_z = static_cast<float>(c[2] * L3GD20H_DPS_PER_COUNT);
    return 0;
}

int l3gd20h_SetFreq(int)
{
    // the rate is the kernel driver's
    return 0;
}
