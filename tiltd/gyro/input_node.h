// Decoding of a three-axis input device's events: axis events (codes 0, 1,
// 2 for x, y, z) set a working triple, a synchronisation event publishes it.
#ifndef TILTD_GYRO_INPUT_TRIPLE_H
#define TILTD_GYRO_INPUT_TRIPLE_H

#include <linux/input.h>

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
