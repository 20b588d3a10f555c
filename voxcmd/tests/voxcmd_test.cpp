// Host callbacks of the recognizer kit and the result handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "action.h"
#include "fakes.h"
#include "token_id.h"
#include "voxcmd.h"

namespace {

using Strings = std::vector<std::string>;

// a fresh working directory for the file callbacks
class Files : public ::testing::Test {
protected:
    // The callbacks are given relative names, so each test gets its own directory as the working
    // directory. The old one is saved first for the way back.
    void SetUp() override {
        char tmpl[] = "/tmp/voxcmd-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(getcwd(old, sizeof old), old);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        mkdir("Resource", 0755);
    }
    void TearDown() override {
        // Leaves the directory before deleting it, so that the process does not stay in a removed
        // one and later tests start from the usual place.
        ASSERT_EQ(chdir(old), 0);
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Replaces whatever the file held. The path is relative, so it lands in the test's own
    // directory.
    static void put(const char *path, const char *text) {
        FILE *f = fopen(path, "w");
        fputs(text, f);
        fclose(f);
    }
    std::string dir;
    char old[4096];
};

// Two files share one name but differ in content, so the text read back shows which folder was
// used.
TEST_F(Files, ResourceFilesComeFromTheResourceFolder) {
    put("Resource/ivCMNParam.irf", "resource");
    put("ivCMNParam.irf", "working dir");
    ivHandle f = CBOpenFile(nullptr, "ivCMNParam.irf", ivFileMode_Read, ivFileType_Resource);
    ASSERT_NE(f, nullptr);
    char buf[9] = {};
    // Arguments after the buffer are position and size; 1 means success. Eight bytes are read into
    // nine, which leaves the closing zero in place.
    EXPECT_EQ(CBReadFile(nullptr, f, buf, 0, 8), 1);
    EXPECT_STREQ(buf, "resource");
    EXPECT_EQ(CBCloseFile(nullptr, f), 1);
    EXPECT_EQ(CBOpenFile(nullptr, "missing", ivFileMode_Read, ivFileType_Resource), nullptr);
}

TEST_F(Files, WriteModeCreatesInTheWorkingDirectory) {
    ivHandle f = CBOpenFile(nullptr, "out.bin", ivFileMode_Write, ivFileType_Data);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CBWriteFile(nullptr, f, "abcdef", ivFilePos_Current, 6), 1);
    // The position counts from the start of the file: "abcdef" becomes "abXYef". The next write
    // continues at offset 4 and gives "abXY!f".
    EXPECT_EQ(CBWriteFile(nullptr, f, "XY", 2, 2), 1);          // at a position
    EXPECT_EQ(CBWriteFile(nullptr, f, "!", ivFilePos_Current, 1), 1);
    EXPECT_EQ(CBCloseFile(nullptr, f), 1);
    FILE *in = fopen("out.bin", "rb");
    ASSERT_NE(in, nullptr);
    char buf[16] = {};
    // Sixteen bytes are asked for and six come back, which shows that overwriting did not lengthen
    // the file.
    EXPECT_EQ(fread(buf, 1, sizeof buf, in), 6u);
    fclose(in);
    EXPECT_STREQ(buf, "abXY!f");
}

TEST_F(Files, ReadPositionsAndShortReads) {
    put("data", "0123456789");
    ivHandle f = CBOpenFile(nullptr, "data", ivFileMode_Read, ivFileType_Data);
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    // Reads offsets 2 to 4 and leaves the file at 5, where the next read goes on. Strings are
    // built with a length because the callback is asked for bytes, not for a closing zero.
    EXPECT_EQ(CBReadFile(nullptr, f, buf, 2, 3), 1);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(CBReadFile(nullptr, f, buf, ivFilePos_Current, 3), 1);   // goes on where it was
    EXPECT_EQ(std::string(buf, 3), "567");
    EXPECT_EQ(CBReadFile(nullptr, f, buf, 0, 2), 1);                   // rereads from the start
    EXPECT_EQ(std::string(buf, 2), "01");
    // Offset 8 of ten bytes leaves "89", so a request for four is answered with 0, not with a
    // partial success.
    EXPECT_EQ(CBReadFile(nullptr, f, buf, 8, 4), 0);                   // only 2 bytes left
    CBCloseFile(nullptr, f);
}

// No file matches the 5000 characters, whole or cut, so the open has to come back with a null
// handle.
TEST_F(Files, LongNamesAreCutAtTheBuffer) {
    std::string name(5000, 'n');
    EXPECT_EQ(CBOpenFile(nullptr, name.c_str(), ivFileMode_Read, ivFileType_Resource), nullptr);
}

// Starts each test with an empty record, the state that waits for a command, and a handle from the
// fake kit.
class Host : public ::testing::Test {
protected:
    void SetUp() override {
        fakes.reset();
        // This state belongs to the program and survives a test; a result moves it on to waiting
        // for confirmation.
        act_state = ACT_WAIT_CMD;
        EsrCreate(&h_esr_obj, nullptr);
    }
};

// Checks the answer to each message and that none of these touches prompts or LEDs. Only the
// response timeout ends the run, and it answers 13; an unknown number such as 9999 gets 0.
TEST_F(Host, MessageAnswers) {
    struct Case {
        ivUInt32 msg;
        ivStatus answer;
        int end_runs;
    } cases[] = {
        {ivMsg_Sleep, 0, 0},   {ivMsg_Yield, 1, 0},        {ivMsg_Lock, 1, 0},         {ivMsg_Unlock, 1, 0},
        {272, 1, 0},           {ivMsg_Created, 0, 0},      {ivMsg_Destroyed, 0, 0},    {ivMsg_SpeechFlushEnd, 0, 0},
        {ivMsg_NoSpeechDetected, 0, 0}, {ivMsg_ResponseTimeout, 13, 1}, {ivMsg_SpeechTimeout, 0, 0},
        {ivMsg_EndedByUser, 0, 0}, {ivMsg_AudioCUT, 0, 0}, {ivMsg_SpeechTooEarly, 0, 0}, {ivMsg_Trace, 0, 0},
        {9999, 0, 0},
    };
    for (const Case &c : cases) {
        fakes.reset();
        EXPECT_EQ(CBMsgProc(nullptr, h_esr_obj, c.msg, 1, nullptr), c.answer) << c.msg;
        EXPECT_EQ(fakes.end_runs, c.end_runs) << c.msg;
        EXPECT_TRUE(fakes.prompts.empty()) << c.msg;
        EXPECT_TRUE(fakes.leds.empty()) << c.msg;
    }
}

// Start makes the open and start calls, stop makes the stop and close calls, so after one of each
// all four counters stand at 1.
TEST_F(Host, CaptureMessagesDriveCaptureAndItsLed) {
    EXPECT_EQ(CBMsgProc(nullptr, h_esr_obj, ivMsg_ToStartAudioRec, 0, nullptr), 0);
    EXPECT_EQ(CBMsgProc(nullptr, h_esr_obj, ivMsg_ToStopAudioRec, 0, nullptr), 0);
    EXPECT_EQ(fakes.leds, (Strings{"gprs_signal_led/brightness=1", "gprs_signal_led/brightness=0"}));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(fakes.record_calls[i], 1);

    // a failing step answers 1 and skips what follows it
    struct Case {
        ivUInt32 msg;
        int failing;
        int calls[4];
    } cases[] = {
        {ivMsg_ToStartAudioRec, 0, {1, 0, 0, 0}},
        {ivMsg_ToStartAudioRec, 1, {1, 1, 0, 0}},
        {ivMsg_ToStopAudioRec, 2, {0, 0, 1, 0}},
        {ivMsg_ToStopAudioRec, 3, {0, 0, 1, 1}},
    };
    for (const Case &c : cases) {
        fakes.reset();
        // The index picks the step that fails: 0 open, 1 start, 2 stop, 3 close. With 0, open is
        // counted once and start stays at 0.
        fakes.record_result[c.failing] = -16;
        EXPECT_EQ(CBMsgProc(nullptr, h_esr_obj, c.msg, 0, nullptr), 1) << c.failing;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(fakes.record_calls[i], c.calls[i]) << c.failing << " " << i;
        // The LED changes only after both steps have succeeded, so a failed close leaves it alone
        // even though stop worked.
        EXPECT_TRUE(fakes.leds.empty());
    }
}

TEST_F(Host, SpeechMessagesDriveTheSpeechLed) {
    CBMsgProc(nullptr, h_esr_obj, ivMsg_SpeechStart, 0, nullptr);
    CBMsgProc(nullptr, h_esr_obj, ivMsg_SpeechEnd, 0, nullptr);
    EXPECT_EQ(fakes.leds, (Strings{"gprs_data_led/trigger=timer", "gprs_data_led/trigger=none",
                                   "gprs_data_led/brightness=0"}));
}

// crafted result records
struct Record {
    std::vector<TWordItem> items;
    std::vector<TSlotInfo> slots;
    TEsrResult results[3];

    explicit Record(std::vector<std::vector<ivUInt32>> slot_ids) {
        // Slots keep pointers into this vector, so it must not reallocate while it is filled. A
        // record may therefore hold at most 64 words in total.
        items.reserve(64);
        slots.resize(slot_ids.size());
        for (size_t i = 0; i < slot_ids.size(); i++) {
            memset(&slots[i], 0, sizeof slots[i]);
            slots[i].nItem = (ivUInt32)slot_ids[i].size();
            // Marks where this slot's words begin; the loop below puts them there. An empty slot
            // gets a null pointer and a count of 0.
            slots[i].pItems = slot_ids[i].empty() ? nullptr : &items[items.size()];
            for (ivUInt32 id : slot_ids[i])
                items.push_back({id, nullptr});
        }
        results[0] = {0, 0, (ivUInt32)slots.size(), slots.empty() ? nullptr : slots.data()};
        // results after the first are never read: make reading them crash
        for (int r = 1; r < 3; r++)
            results[r] = {1, 0, 1000000, reinterpret_cast<TSlotInfo *>(16)};
    }
};

// Three results are announced but only the first counts. Its slots give 102, 4 and 1;
// ID_MODE_STATIC, the second word of the first slot, is dropped.
TEST_F(Host, ResultTakesTheFirstWordOfEverySlotOfTheFirstResult) {
    Record rec({{ID_MODE_BASE, ID_MODE_STATIC}, {ID_2}, {ID_POINT}});
    EXPECT_EQ(CBMsgProc(nullptr, h_esr_obj, ivMsg_Result, 3, rec.results), 0);
    EXPECT_EQ(fakes.prompts, (Strings{"alarm", "confirm:102,4,1"}));
    EXPECT_EQ(act_state, ACT_WAIT_CONFIRM);
    EXPECT_EQ(fakes.end_runs, 1);
}

// No result leaves prompts and state untouched. A result without slots still sounds the alarm and
// waits for confirmation with an empty list, and a slot without words keeps its place as id 0, as
// in "108,0".
TEST_F(Host, ResultEdgeRecords) {
    struct Case {
        const char *name;
        ivUInt32 count;
        std::vector<std::vector<ivUInt32>> slots;
        Strings prompts;
        t_ActionState state;
    } cases[] = {
        {"no result", 0, {{ID_MODE_BASE}}, {}, ACT_WAIT_CMD},
        {"no slots", 1, {}, {"alarm", "confirm:"}, ACT_WAIT_CONFIRM},
        {"slot without words", 1, {{ID_LINK_EXT}, {}}, {"alarm", "confirm:108,0"}, ACT_WAIT_CONFIRM},
    };
    for (const Case &c : cases) {
        // Called again for each case because the one before may have left the state at
        // ACT_WAIT_CONFIRM and prompts in the record.
        SetUp();
        Record rec(c.slots);
        OnResult(c.count, c.count ? rec.results : nullptr);
        EXPECT_EQ(fakes.prompts, c.prompts) << c.name;
        EXPECT_EQ(act_state, c.state) << c.name;
        EXPECT_EQ(fakes.end_runs, 1) << c.name;   // the cycle ends after every result message
    }
}

// Lengths come in as bytes and go on as 16-bit samples: 4096 and 4097 both give 2048, and 2 gives
// 1.
TEST_F(Host, AudioIsPassedAsSamples) {
    static char block[4097];
    OnRecordHandle(block, 4096);
    OnRecordHandle(block, 4097);   // an odd last byte is not passed
    // The fake notes the block before it returns this status, so the refused call still appears as
    // the third entry.
    fakes.append_status = ivErr_BufferFull;
    OnRecordHandle(block, 2);      // a refusal is only logged
    // Stops the test here if a block is missing, since the lines below index all three entries.
    ASSERT_EQ(fakes.appended.size(), 3u);
    EXPECT_EQ(fakes.appended[0][0], 2048u);
    EXPECT_EQ(fakes.appended[1][0], 2048u);
    EXPECT_EQ(fakes.appended[2][0], 1u);
}

}  // namespace
