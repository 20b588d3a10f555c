// The prompt ring and the MP3 header arithmetic of the prompt player.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "prompt.h"

namespace {

// The queue state is global and would carry over from one test to the next, so each test starts
// with an empty ring, an idle player and mode 0.
class PromptRing : public testing::Test {
protected:
    void SetUp() override
    {
        memset(prompt_ring, 0, sizeof prompt_ring);
        prompt_write_index = prompt_read_index = 0;
        prompt_busy = prompt_queue_mode = prompt_priority_count = 0;
    }

    // The names waiting, oldest first
    static std::vector<std::string> pending()
    {
        std::vector<std::string> out;
        // Starts one past the read index, the entry taken last, and includes the write index, the
        // entry written last. Equal indices give an empty list.
        for (int i = prompt_read_index; i != prompt_write_index;) {
            i = (i + 1) % PROMPT_RING_LEN;
            out.emplace_back(prompt_ring[i]);
        }
        return out;
    }
};

TEST_F(PromptRing, OrdinaryEnqueueStoresNamesAfterTheReadIndex)
{
    // Mode 0 makes prompt_enqueue call prompt_stop, which returns at once because nothing is busy.
    // The first name goes to slot 1, since the index moves before the write.
    prompt_enqueue("  go home  ", 0);
    EXPECT_STREQ(prompt_ring[1], "go");
    EXPECT_STREQ(prompt_ring[2], "home");
    EXPECT_EQ(prompt_write_index, 2);
    EXPECT_EQ(prompt_read_index, 0);
    EXPECT_EQ(prompt_queue_pending(), 1);
    EXPECT_EQ(prompt_busy, 1);
}

TEST_F(PromptRing, NamesAreCutToSevenAndOnlyBlanksSeparate)
{
    // The ten letters are cut to seven and the remaining three do not form a name. The tab counts
    // as an ordinary character, so the second name has eight and loses its last.
    prompt_enqueue("abcdefghij tab\there", 0);
    EXPECT_EQ(pending(), (std::vector<std::string>{"abcdefg", "tab\ther"}));
    prompt_enqueue("     ", 0);
    EXPECT_EQ(pending().size(), 2u);
}

TEST_F(PromptRing, BlankTextStillWakesAnIdleConsumer)
{
    // A consumer waiting on the condition sees the signal of an enqueue
    // that added nothing.
    pthread_mutex_lock(&prompt_mutex);
    bool woken = false;
    // The mutex is already held here, so the producer blocks in prompt_enqueue until the wait
    // below releases it. The signal therefore cannot come before the wait.
    std::thread producer([] { prompt_enqueue("   ", 0); });
    timespec until;
    // A condition variable with default attributes measures its deadline on CLOCK_REALTIME. Ten
    // seconds bound the test if no signal comes.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    woken = pthread_cond_timedwait(&prompt_cond, &prompt_mutex, &until) == 0;
    // The mutex is unlocked before the join, so the producer can always finish its own locked
    // part.
    pthread_mutex_unlock(&prompt_mutex);
    producer.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(prompt_queue_pending(), 0);
}

TEST_F(PromptRing, PriorityNamesGoRightAfterPendingPriorityNames)
{
    // A mode other than 0 keeps prompt_enqueue from calling prompt_stop, so only the placing of
    // names is tested.
    prompt_queue_mode = 2;
    prompt_enqueue("p1 p2", PROMPT_PRIORITY);
    prompt_enqueue("o1 o2 o3", 0);
    EXPECT_EQ(pending(), (std::vector<std::string>{"p1", "p2", "o1", "o2", "o3"}));
    // p1 and p2 sit in slots 1 and 2 with a count of 2, so the write index goes back from 5 to 2
    // and p3 lands in slot 3. The ordinary names then lie beyond the write index and are no longer
    // pending.
    prompt_enqueue("p3", PROMPT_PRIORITY);
    EXPECT_EQ(pending(), (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_EQ(prompt_priority_count, 3);
}

TEST_F(PromptRing, PriorityPositionWrapsAroundTheRing)
{
    prompt_queue_mode = 1;
    prompt_read_index = prompt_write_index = 28;
    prompt_priority_count = 3;
    prompt_enqueue("x", PROMPT_PRIORITY);
    EXPECT_EQ(prompt_write_index, 2);  // (28 + 3) % 30, then one more
    EXPECT_STREQ(prompt_ring[2], "x");
}

TEST_F(PromptRing, ThirtyNamesBringTheWriterBackOntoTheReader)
{
    prompt_queue_mode = 2;
    std::string text;
    // 29 names are the most the ring can show as pending: they fill slots 1 to 29. The next one
    // goes to slot 0, where the write index meets the read index, and equal indices read as empty.
    for (int i = 0; i < 29; ++i)
        text += "n" + std::to_string(i) + " ";
    prompt_enqueue(text.c_str(), 0);
    EXPECT_EQ(pending().size(), 29u);
    EXPECT_EQ(prompt_write_index, 29);
    prompt_enqueue("n29", 0);
    EXPECT_EQ(prompt_write_index, 0);
    EXPECT_EQ(prompt_queue_pending(), 0);
    EXPECT_STREQ(prompt_ring[0], "n29");
}

// A fake pkill on PATH that notes its arguments
class PromptStop : public PromptRing {
protected:
    void SetUp() override
    {
        PromptRing::SetUp();
        char tmpl[] = "/tmp/prompt_test.XXXXXX";
        dir_ = mkdtemp(tmpl);
        // The script appends its arguments as one line per call, so the log shows both how often
        // and for what pkill was run.
        std::ofstream(dir_ + "/pkill") << "#!/bin/sh\necho \"$*\" >> " << dir_ << "/log\n";
        chmod((dir_ + "/pkill").c_str(), 0755);
        old_path_ = getenv("PATH") ? getenv("PATH") : "";
        // The directory goes to the front of PATH, where the spawn in prompt_stop finds this pkill
        // before the system's own.
        setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override
    {
        // PATH is put back for later tests. The files go before the directory, because rmdir
        // removes only an empty one.
        setenv("PATH", old_path_.c_str(), 1);
        unlink((dir_ + "/pkill").c_str());
        unlink((dir_ + "/log").c_str());
        rmdir(dir_.c_str());
    }
    std::string log() const
    {
        // A log that was never created reads as an empty text, which is how a test sees that pkill
        // did not run.
        std::ifstream f(dir_ + "/log");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string dir_, old_path_;
};

TEST_F(PromptStop, IdleStopRunsNothingAndKeepsTheNames)
{
    prompt_queue_mode = 2;
    prompt_enqueue("a b", 0);
    prompt_stop();
    EXPECT_EQ(log(), "");
    EXPECT_EQ(pending().size(), 2u);
}

TEST_F(PromptStop, BusyStopKillsTheDecoderAndDropsPendingNames)
{
    prompt_queue_mode = 2;
    prompt_enqueue("a b", 0);
    // Set by hand in place of the consumer's call to prompt_queue_pending. prompt_stop empties the
    // ring but leaves this flag at 1.
    prompt_busy = 1;
    prompt_stop();
    EXPECT_EQ(log(), "madplay\n");
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(prompt_busy, 1);
}

TEST_F(PromptStop, WhileModeIsZeroEveryEnqueueInterruptsThePlayer)
{
    prompt_enqueue("a b", 0);  // mode stays 0
    prompt_busy = 1;
    // The stored mode is still 0 and the player counts as busy, so "a b" is dropped before "c" is
    // stored.
    prompt_enqueue("c", 0);
    EXPECT_EQ(log(), "madplay\n");
    EXPECT_EQ(pending(), (std::vector<std::string>{"c"}));
    prompt_enqueue("d", 2);   // interrupts once more, then the mode is 2
    // The stored mode is now 2, so "e" joins "d" without another kill, and the log stays at two
    // lines.
    prompt_enqueue("e", 0);
    EXPECT_EQ(log(), "madplay\nmadplay\n");
    EXPECT_EQ(pending(), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(prompt_queue_mode, 2);
}

TEST(Mp3, BitrateRows)
{
    // Layer and version are the raw header codes, so layer 1 means Layer III and version 3 means
    // MPEG-1. Indices outside 1 to 14 must give -1 in whichever row they fall.
    struct {
        int index, layer, version, kbps;
    } cases[] = {
        {9, 1, 3, 128}, {14, 1, 3, 320}, {1, 1, 3, 32},   // MPEG-1 Layer III
        {14, 2, 3, 384}, {5, 2, 3, 80},                    // MPEG-1 Layer II
        {14, 3, 3, 448}, {3, 3, 3, 96},                    // MPEG-1 Layer I
        {14, 3, 2, 256}, {9, 3, 2, 144},                   // MPEG-2 Layer I
        {8, 1, 2, 64}, {1, 2, 2, 8}, {14, 1, 2, 160},      // MPEG-2 Layers II and III
        {14, 1, 0, 448}, {2, 0, 3, 64},                    // others: MPEG-1 Layer I
        {0, 1, 3, -1}, {15, 1, 3, -1}, {0, 3, 2, -1}, {15, 2, 2, -1}, {16, 1, 3, -1}, {-1, 1, 3, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mp3_bitrate_kbps(c.index, c.layer, c.version), c.kbps)
            << c.index << " " << c.layer << " " << c.version;
}

// Writes a file of the given size that starts with head and is zero after it, and returns its
// path; the caller removes it.
std::string crafted(const std::vector<uint8_t> &head, size_t size)
{
    char tmpl[] = "/tmp/mp3_test.XXXXXX";
    int fd = mkstemp(tmpl);
    std::vector<uint8_t> data(size, 0);
    // A size below that of head cuts the header short, which the three-byte case relies on.
    std::copy(head.begin(), head.begin() + std::min(head.size(), size), data.begin());
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    return tmpl;
}

TEST(Mp3, DurationFromSizeAndTheFirstHeader)
{
    struct {
        std::vector<uint8_t> head;
        size_t size;
        int ms;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 160000, 10000},  // MPEG-1 Layer III, 128 kbit/s
        {{0xFF, 0xF3, 0x80, 0x00}, 8000, 1000},     // MPEG-2 Layer III, 64 kbit/s
        {{0xFF, 0xF7, 0xE0, 0x00}, 3200, 100},      // MPEG-2 Layer I, 256 kbit/s
        {{0xFF, 0xFB, 0x00, 0x00}, 1000, -1},       // free format
        {{0xFF, 0xFB, 0xF0, 0x00}, 1000, -1},       // forbidden index
        {{0xFF, 0xFB, 0x90}, 3, -1},                // too short for a header
        {{'I', 'D', '3', 0x04}, 1000, 1000 * 8 / 96},  // no tag skipping: whatever the bytes say
    };
    for (const auto &c : cases) {
        std::string path = crafted(c.head, c.size);
        EXPECT_EQ(mp3_duration_ms(path.c_str()), c.ms) << c.size;
        unlink(path.c_str());
    }
}

TEST(Mp3, MissingFileIsReported)
{
    // The message goes to standard output, so it is captured there along with the -1.
    testing::internal::CaptureStdout();
    EXPECT_EQ(mp3_duration_ms("/nonexistent/beep.mp3"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open Mp3file /nonexistent/beep.mp3 fail\n");
}

}  // namespace
