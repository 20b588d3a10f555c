// What the fakes of the kit, the capture, the prompts and the LED files saw.
#ifndef VOXCMD_FAKES_H
#define VOXCMD_FAKES_H

#include <string>
#include <vector>

#include "esr_kit.h"

struct Fakes {
    std::vector<std::string> prompts;      // "alarm", "err", "confirm:<ids>", "handle:<ids>"
    std::vector<std::string> leds;         // "<name>/<attr>=<value>"
    std::vector<std::vector<ivUInt32>> appended;   // sample counts in [0]
    int end_runs = 0;
    ivStatus append_status = 0;
    int record_calls[4] = {0, 0, 0, 0};    // open, start, stop, close
    int record_result[4] = {0, 0, 0, 0};
    void reset() { *this = Fakes(); }
};
extern Fakes fakes;

#endif
