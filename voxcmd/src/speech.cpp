/*
 * Plays recorded prompts by running aplay, one file after another. Token ids become file names
 * through two tables, and ids outside both ranges are passed over. A prompt holds the caller until
 * aplay has ended and a further second has gone by, so a list of ids blocks for all its files
 * together plus a second for each.
 */
#include "speech.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "printu.h"
#include "token_id.h"

static const char *const id_num_speech[] = {
    "051.wav", "021.wav", "022.wav", "023.wav", "024.wav", "025.wav",
    "026.wav", "027.wav", "028.wav", "029.wav", "030.wav", "031.wav",
};
static const char *const id_cmd_speech[] = {
    "106.wav", "107.wav", "108.wav", "118.wav", "119.wav", "110.wav", "111.wav", "112.wav",
};

// The tables are indexed by distance from the first id, so an id added inside either range without
// its file name stops the build here.
static_assert(sizeof id_num_speech / sizeof *id_num_speech == ID_100 - ID_POINT + 1);
static_assert(sizeof id_cmd_speech / sizeof *id_cmd_speech == ID_LINK_EXT - ID_MODE_MOBLIE + 1);

const char *id2speech(ivUInt32 id) {
    // ID_POINT gives entry 0, "051.wav", and ID_100 the last, "031.wav".
    if (id >= ID_POINT && id <= ID_100)
        return id_num_speech[id - ID_POINT];
    if (id >= ID_MODE_MOBLIE && id <= ID_LINK_EXT)
        return id_cmd_speech[id - ID_MODE_MOBLIE];
    return nullptr;
}

// the prompt's exit status is not looked at: a missing file costs only the pause
static void play(const char *cmd) {
    int rc = system(cmd);
    (void)rc;
    sleep(1);
}

static int PlayIds(const ivUInt32 *id, ivUInt32 cnt) {
    printu(LOG_INFO, "confirm speech start\n");
    for (ivUInt32 i = 0; i < cnt; i++) {
        const char *name = id2speech(id[i]);
        if (!name)
            continue;
        printu(LOG_INFO, "%s\n", name);
        char cmd[1024];
        snprintf(cmd, sizeof cmd, "aplay putong/%s", name);
        play(cmd);
    }
    printu(LOG_INFO, "confirm speech stop\n");
    return 0;
}

int ConfirmSpeech(const ivUInt32 *id, ivUInt32 cnt) { return PlayIds(id, cnt); }

int HandleSpeech(const ivUInt32 *id, ivUInt32 cnt) { return PlayIds(id, cnt); }

int AlarmSpeech() {
    play("aplay putong/003.wav");
    return 0;
}

int ErrSpeech() {
    play("aplay putong/005.wav");
    return 0;
}
