// Prompt names of the word ids, their playback, and the LED files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "libvorta_led.h"
#include "speech.h"
#include "token_id.h"

namespace {

// Covers ids with a prompt, and ids that must give a null pointer: range markers, system words and
// numbers such as 50.
TEST(Speech, PromptOfEachId) {
    struct Case {
        ivUInt32 id;
        const char *prompt;
    } cases[] = {
        {ID_POINT, "051.wav"}, {ID_0, "021.wav"},  {ID_3, "024.wav"},  {ID_5, "025.wav"},
        {ID_9, "029.wav"},     {ID_10, "030.wav"}, {ID_100, "031.wav"}, {ID_MODE_MOBLIE, "106.wav"},
        {ID_MODE_STATIC, "108.wav"}, {ID_STATIC_ELEV_CUT, "118.wav"}, {ID_STATIC_LOG_PERIOD, "119.wav"},
        {ID_LINK_UHF, "110.wav"}, {ID_LINK_EXT, "112.wav"},
        {ID_NUM_BEGIN, nullptr}, {ID_NUM_END, nullptr}, {ID_CMD_BEGIN, nullptr}, {ID_CMD_END, nullptr},
        {ID_SYS_BEGIN, nullptr}, {ID_SYS_OK, nullptr}, {ID_SYS_CANCLE, nullptr}, {ID_SYS_END, nullptr},
        {50, nullptr}, {0xFFFFFFFFu, nullptr},
    };
    for (const Case &c : cases) {
        const char *got = id2speech(c.id);
        if (c.prompt)
            EXPECT_STREQ(got, c.prompt) << c.id;
        else
            EXPECT_EQ(got, nullptr) << c.id;
    }
}

// ConfirmSpeech runs aplay through the shell: a stand-in on PATH notes each call
TEST(Speech, PromptsPlayInOrderAndIdsWithoutOneAreSkipped) {
    // mkdtemp fills in the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/voxcmd-aplay-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir, log = d + "/log";
    FILE *f = fopen((d + "/aplay").c_str(), "w");
    // Appends one line of arguments per call, so the log shows both the number of calls and their
    // order.
    fprintf(f, "#!/bin/sh\necho \"$@\" >> %s\n", log.c_str());
    fclose(f);
    // fopen creates the file without execute permission, and the shell would then not run it.
    chmod((d + "/aplay").c_str(), 0755);
    // Placed first so that this aplay is found ahead of an installed one; the rest of PATH stays
    // for the shell's other commands.
    std::string path = d + ":" + getenv("PATH");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string old = getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    ivUInt32 ids[] = {ID_100, ID_SYS_OK, 0, ID_5};
    EXPECT_EQ(ConfirmSpeech(ids, 4), 0);
    setenv("PATH", old.c_str(), 1);
    FILE *in = fopen(log.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, in);
    fclose(in);
    // Four ids give two lines: ID_SYS_OK and 0 have no prompt and leave no trace. The log is read
    // right after the call, so playback has to be finished by then.
    EXPECT_EQ(std::string(buf, n), "putong/031.wav\nputong/025.wav\n");
    std::string rm = "rm -rf " + d;
    ASSERT_EQ(system(rm.c_str()), 0);
}

// The count includes the dot entries and the descriptor of the listing itself. These extras are
// the same each time, so only the difference between two counts means anything.
int open_fds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

// Runs the failing path 200 times, so a descriptor left open on either setter would raise the
// count.
TEST(Led, MissingLedFailsAndLeavesNoFileOpen) {
    int before = open_fds();
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(LEDSetTrigger("no_such_led", "none"), -1);
        EXPECT_EQ(LEDSetNone("no_such_led", "0"), -1);
    }
    EXPECT_EQ(open_fds(), before);
    char value[8];
    int on, off;
    // These three answer 0 even for a name the setters above refuse, so their return value does
    // not tell whether the LED exists.
    EXPECT_EQ(LEDGetNone("no_such_led", value), 0);
    EXPECT_EQ(LEDSetTimer("no_such_led", 1, 1), 0);
    EXPECT_EQ(LEDGetTimer("no_such_led", &on, &off), 0);
}

}  // namespace
