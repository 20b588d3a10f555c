/*
 * Reads the options, sets up logging, the LEDs and the recognizer, then calls VoxcmdRunOnce in an
 * endless loop.
 */
#include <cstdio>
#include <unistd.h>

#include "action.h"
#include "idc_led.h"
#include "printu.h"
#include "voxcmd.h"

static const char *bnf_file;

static void disp_usage() { printf("Usage: voxcmd [-d] bnf-file\n\t-d debug\n\t-h help\n"); }

int main(int argc, char *argv[]) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printu_config config = {PRINTU_DST_STDERR, LOG_INFO};
    int opt;
    while ((opt = getopt(argc, argv, "df:h?")) != -1) {
        switch (opt) {
        case 'd':
            config.err_level = LOG_DEBUG;
            break;
        case 'f':
            bnf_file = optarg;
            break;
        default:   // 'h', '?' and whatever the parser refused
            disp_usage();
            return 0;
        }
    }
    // Until this call printu writes nothing, so it comes before the set-up calls.
    printu_set_config(&config);
    if (!bnf_file) {
        printf("option error : no bnf file\n");
        return 0;
    }
    IdcInit();
    VoxcmdInit();
    // act_state is read afresh each turn, so a stored command awaiting its answer switches the
    // next run to "confirm".
    for (;;)
        VoxcmdRunOnce(act_state == ACT_WAIT_CONFIRM ? "confirm" : "cmd");
}
