// prodinfo: tells by the microcontroller's boot marker whether the board
// runs the product firmware (status 0) or a test program (status 1).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "infomem.h"

namespace {

constexpr const char *STARS = "********************************************";

void banner(const char *words)
{
    printf("\n%s\n***********%s***********\n%s\n", STARS, words, STARS);
}

}  // namespace

int main()
{
    uint8_t marker[INFO_BOOT_MARKER_LEN];
    memset(marker, 0, sizeof marker);
    if (get_boot_marker(marker) == 0 && memcmp(marker, BOOT_MARKER, sizeof marker) == 0) {
        banner("Running Taviro firmware");
        return 0;
    }
    banner("Running test program");
    return 1;
}
