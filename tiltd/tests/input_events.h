// Input events for the tests of the event decoders.
#ifndef TILTD_TESTS_INPUT_EVENTS_H
#define TILTD_TESTS_INPUT_EVENTS_H

#include <linux/input.h>

inline input_event ev(int type, int code, int value)
{
    input_event e{};
    e.type = static_cast<__u16>(type);
    e.code = static_cast<__u16>(code);
    e.value = value;
    return e;
}

#endif
