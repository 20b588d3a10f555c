// Input event nodes of the three-axis sensors (gyroscope, MMA8451): the
// candidate nodes and the decoding of their events.
#ifndef TILTD_GYRO_INPUT_NODE_H
#define TILTD_GYRO_INPUT_NODE_H

#include <cstdio>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

// Candidate nodes /dev/input/event0 to event5.
constexpr int INPUT_NODES = 6;

// Opens /dev/input/event<n> read-only; -1 when it cannot be opened or opens
// as a standard descriptor (0, 1 or 2: refused with a message).
inline int input_node_open(int n)
{
    char node[32];
    snprintf(node, sizeof node, "/dev/input/event%d", n);
    int fd = open(node, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fd <= 2) {
        printf("Critical error, illegal file-descriptor %d\n", fd);
        close(fd);
        return -1;
    }
    return fd;
}

// Axis events (codes 0, 1, 2 for x, y, z) set a working triple, a
// synchronisation event hands it to publish.
template <typename Publish>
void input_triple_decode(const input_event *ev, int n, float work[3], Publish publish)
{
    for (int i = 0; i < n; i++) {
        if (ev[i].type == EV_SYN)
            publish(static_cast<const float *>(work));
        else if (ev[i].code <= 2)
            work[ev[i].code] = static_cast<float>(ev[i].value);
    }
}

#endif
