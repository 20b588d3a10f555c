/*
 * Tests the controller tool's rate and device tables, version decoding, start banner and event
 * reader. The table tests run through lists of cases and attach the input to each check, so a
 * failure names its case. The reader is tested on real descriptors: Line holds a fixed run of
 * bytes, Babbler keeps sending from a thread, and a pseudo-terminal stands in for a serial line
 * that hangs up. The reader's time limit is a global, which the timeout test lowers and puts back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "build_time.h"
#include "texas.h"
#include "uart.h"

TEST(UartSpeed, KnownRatesMapToTheirConstantsAndTheRestTo57600)
{
    const std::pair<int, speed_t> known[] = {
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {115200, B115200},
        {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
        {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
        {4000000, B4000000},
    };
    for (auto [baud, constant] : known)
        EXPECT_EQ(uart_speed(baud), constant) << baud;
    // 115201 and 4000001 lie one above known rates, which shows that nothing is rounded to the
    // nearest rate.
    for (int baud : {57600, 4800, 0, -1, 115201, 4000001})
        EXPECT_EQ(uart_speed(baud), (speed_t)B57600) << baud;
}

TEST(UartTable, TexasIsTheOnlyTypeAndMatchesExactly)
{
    struct uart_entry *u = get_by_type("texas");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->initial_speed, 115200);
    EXPECT_EQ(u->line_protocol, 4);
    EXPECT_EQ(u->flags & FLOW_CTL, FLOW_CTL);
    EXPECT_EQ(u->init_op, texas);
    EXPECT_EQ(u->post_op, texas2);
    // Other case, a trailing space, a mere prefix and an empty name must all miss.
    for (const char *name : {"TEXAS", "texas ", "tex", "", "csr"})
        EXPECT_EQ(get_by_type(name), nullptr) << name;
}

TEST(LmpSubversion, DecodesChipAndVersionAndFindsTheModule)
{
    struct Case {
        uint16_t subversion;
        int chip, maj, min, module;
    };
    // Worked example: 0xAC20 has 0x20 = 32 in its low seven bits, 0 in the next three and 11 in
    // the five above. Bit 15 is set and adds 8 to the major number, giving 11, 8, 32. The last row
    // differs from the first by one in the minor number and must find no module.
    const Case cases[] = {
        {0x1F0F, 7, 6, 15, 0},
        {0xAC20, 11, 8, 32, 1},
        {0x2C20, 11, 0, 32, -1},   // bit 15 clear: major 0
        {0x8000, 0, 8, 0, -1},
        {0xFFFF, 31, 15, 127, -1},
        {0x0000, 0, 0, 0, -1},
        {0x1F0E, 7, 6, 14, -1},
    };
    for (const Case &c : cases) {
        struct bt_version v = decode_lmp_subversion(c.subversion);
        EXPECT_EQ(v.chip, c.chip) << std::hex << c.subversion;
        EXPECT_EQ(v.maj_ver, c.maj) << std::hex << c.subversion;
        EXPECT_EQ(v.min_ver, c.min) << std::hex << c.subversion;
        EXPECT_EQ(module_lookup(&v), c.module) << std::hex << c.subversion;
    }
}

TEST(LmpSubversion, VersionReplyIsReadFromItsBytes)
{
    // Two-byte fields come low byte first: bytes 11 and 12 hold manufacturer 0x000D, bytes 13 and
    // 14 subversion 0xAC20. The length 0x0C counts the twelve bytes after it.
    unsigned char reply[100] = {0x04, 0x0E, 0x0C, 0x01, 0x01, 0x10, 0x00, 0x06, 0x00, 0x00, 0x06, 0x0D, 0x00, 0x20, 0xAC};
    EXPECT_EQ(is_it_texas(reply), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_bluetooth_version(reply), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "chip:[11],maj_ver[8],min_ver:[32]\n");
    // Only the high byte changes, so a check of the low byte alone would not pass this test.
    reply[12] = 0x01;   // manufacturer 0x010D
    EXPECT_EQ(is_it_texas(reply), 0);
}

static std::string banner(const char *date, const char *time)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    print_build_time(out, "hciver", "1.0", date, time);
    // The text and its length are final only once the stream is closed, so the string is built
    // afterwards. The buffer is then the caller's to free.
    fclose(out);
    std::string s(text, len);
    free(text);
    return s;
}

TEST(BuildTime, DateBecomesYearMonthDay)
{
    // The compiler pads a one-digit day with a space, and the number scan skips it. Of the two
    // spaces before the line end, one follows the time and one comes from the banner's format.
    EXPECT_EQ(banner("May  6 2019", "10:20:33"), "hciver Ver 1.0 Build Time : 2019-5-6 10:20:33  \r\n");
    EXPECT_EQ(banner("Dec 31 2026", "23:59:59"), "hciver Ver 1.0 Build Time : 2026-12-31 23:59:59  \r\n");
    EXPECT_EQ(banner("Jan  1 2000", "00:00:00"), "hciver Ver 1.0 Build Time : 2000-1-1 00:00:00  \r\n");
}

TEST(BuildTime, UnreadableDatesAreShownAsTheyCame)
{
    EXPECT_EQ(banner("Foo  6 2019", "10:20:33"),
              "unsporrt [Foo] process!!!\r\nhciver Ver 1.0 Build Time : Foo  6 201910:20:33  \r\n");
    // Here 2019 is read as the day and nothing is left for the year, hence 2 values.
    EXPECT_EQ(banner("May 2019", "10:20:33"),
              "kro:err format  __DATE__ err you want to sscanf 3 num but only sscanf 2 num \n"
              "hciver Ver 1.0 Build Time : May 201910:20:33  \r\n");
    // a month text longer than the buffer is cut, never written past it
    EXPECT_EQ(banner("Septembers 6 2019", "10:20:33"),
              "kro:err format  __DATE__ err you want to sscanf 3 num but only sscanf 1 num \n"
              "hciver Ver 1.0 Build Time : Septembers 6 201910:20:33  \r\n");
}

TEST(BuildTime, TheWholeTextStaysWithinItsBuffer)
{
    // The date is cut to 59 characters plus the terminator in the 60-byte buffer. That leaves room
    // for no part of the time, so only the banner's own ending follows.
    std::string date(100, 'x');
    std::string out = banner(date.c_str(), "10:20:33");
    // 13 is the length of the label being searched for.
    std::string shown = out.substr(out.find("Build Time : ") + 13);
    EXPECT_EQ(shown, std::string(59, 'x') + " \r\n");
}

// A line that delivers `bytes` and then closes (or stays open and silent).
class Line {
public:
    // Everything is written before anyone reads, so the bytes must fit in the pipe's buffer.
    // Closing the write end makes the reader see end of file after the last byte; with stay_open
    // it would wait instead.
    explicit Line(const std::vector<unsigned char> &bytes, bool stay_open = false)
    {
        if (pipe(fds_) < 0)
            abort();
        if (!bytes.empty() && write(fds_[1], bytes.data(), bytes.size()) != (ssize_t)bytes.size())
            abort();
        if (!stay_open) {
            close(fds_[1]);
            fds_[1] = -1;
        }
    }
    ~Line()
    {
        close(fds_[0]);
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    int fd() const { return fds_[0]; }
    std::vector<unsigned char> rest()
    {
        std::vector<unsigned char> out;
        unsigned char c;
        // Without closing the write end, the loop below would block once the pipe is empty. The -1
        // keeps the destructor from closing it a second time.
        if (fds_[1] >= 0) {
            close(fds_[1]);
            fds_[1] = -1;
        }
        while (read(fds_[0], &c, 1) == 1)
            out.push_back(c);
        return out;
    }

private:
    int fds_[2];
};

TEST(ReadHciEvent, SkipsNoiseAndStoresOneEvent)
{
    // Three noise bytes come before the 0x04 indicator. The length byte 4 makes an event of 3 + 4
    // = 7 bytes, and the last two bytes must remain unread for the next call.
    Line line({0xFF, 0x00, 0x0E, 0x04, 0x0E, 0x04, 0x01, 0x01, 0x10, 0x00, 0x04, 0x0E});
    unsigned char buf[100] = {};
    EXPECT_EQ(read_hci_event(line.fd(), buf, sizeof(buf)), 7);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 7),
              (std::vector<unsigned char>{0x04, 0x0E, 0x04, 0x01, 0x01, 0x10, 0x00}));
    EXPECT_EQ(line.rest(), (std::vector<unsigned char>{0x04, 0x0E}));
}

TEST(ReadHciEvent, ParametersBeyondTheBufferStayOnTheLine)
{
    // Five parameters are announced, but a 6-byte buffer has room for three after the 3-byte
    // header, so 4 and 5 stay in the pipe.
    Line line({0x04, 0x0E, 0x05, 1, 2, 3, 4, 5});
    unsigned char buf[6] = {};
    EXPECT_EQ(read_hci_event(line.fd(), buf, sizeof(buf)), 6);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 6), (std::vector<unsigned char>{0x04, 0x0E, 0x05, 1, 2, 3}));
    EXPECT_EQ(line.rest(), (std::vector<unsigned char>{4, 5}));
}

TEST(ReadHciEvent, EmptyEventAndExactFit)
{
    // A length of 0 makes the header the whole event, so a 3-byte buffer is enough.
    Line empty({0x04, 0xFF, 0x00});
    unsigned char buf[3];
    EXPECT_EQ(read_hci_event(empty.fd(), buf, 3), 3);
    Line exact({0x04, 0x0E, 0x02, 0xAA, 0xBB});
    unsigned char buf5[5];
    EXPECT_EQ(read_hci_event(exact.fd(), buf5, 5), 5);
    EXPECT_EQ(buf5[4], 0xBB);
}

TEST(ReadHciEvent, FailsWhenTheLineEndsOrTheBufferIsTooSmall)
{
    // The line ends in turn before any byte, after noise only, after the indicator, before the
    // length, and two parameters into three.
    const std::vector<std::vector<unsigned char>> cut = {
        {}, {0x01, 0x02}, {0x04}, {0x04, 0x0E}, {0x04, 0x0E, 0x03, 0x01, 0x01},
    };
    for (const auto &bytes : cut) {
        Line line(bytes);
        unsigned char buf[100];
        EXPECT_EQ(read_hci_event(line.fd(), buf, sizeof(buf)), -1) << bytes.size();
    }
    // Sizes that cannot hold the 3-byte header must fail, zero and negative ones included.
    for (int size : {2, 1, 0, -1}) {
        Line line({0x04, 0x0E, 0x00});
        unsigned char buf[2];
        EXPECT_EQ(read_hci_event(line.fd(), buf, size), -1) << size;
    }
}

// A terminal whose far end has gone fails a read with EIO (as a pseudo-
// terminal's master does at once, a serial line while it hangs up) where a
// pipe reads as end of file: both are the line closing, and say so alike.
TEST(ReadHciEvent, AHungUpTerminalIsAClosedLine)
{
    const std::vector<std::vector<unsigned char>> cut = {{}, {0x04, 0x0E}};
    for (const auto &bytes : cut) {
        int line = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(line, 0);
        ASSERT_EQ(grantpt(line), 0);
        ASSERT_EQ(unlockpt(line), 0);
        int far = open(ptsname(line), O_RDWR | O_NOCTTY);
        ASSERT_GE(far, 0);
        struct termios t;
        ASSERT_EQ(tcgetattr(far, &t), 0);
        // Raw mode keeps the terminal from altering the bytes on their way through.
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(far, TCSANOW, &t), 0);
        if (!bytes.empty()) {
            ASSERT_EQ(write(far, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        }
        // This was the only open descriptor of the far end, so closing it is the hang-up.
        close(far);
        unsigned char buf[100];
        // Cleared first, so that a value left by an earlier call cannot satisfy the check below.
        errno = 0;
        EXPECT_EQ(read_hci_event(line, buf, sizeof(buf)), -1) << bytes.size();
        EXPECT_EQ(errno, EPIPE) << bytes.size() << ": " << strerror(errno);
        close(line);
    }
}

// Writes `pattern` one byte every `period_ms` into a pipe until stopped.
class Babbler {
public:
    Babbler(std::vector<unsigned char> pattern, int period_ms) : pattern_(std::move(pattern))
    {
        if (pipe(fds_) < 0)
            abort();
        // Started in the constructor's body, when the pipe and all members the thread uses are
        // ready.
        thread_ = std::thread([this, period_ms] {
            for (size_t i = 0; !stop_; i = (i + 1) % pattern_.size()) {
                if (write(fds_[1], &pattern_[i], 1) != 1)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
            }
        });
    }
    ~Babbler()
    {
        // The thread must have ended before the descriptors are closed, or it could write to a
        // closed one. The join waits for about one period at most.
        stop_ = true;
        thread_.join();
        close(fds_[0]);
        close(fds_[1]);
    }
    int fd() const { return fds_[0]; }

private:
    std::vector<unsigned char> pattern_;
    int fds_[2];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The wait bounds the whole event: bytes that keep coming do not extend it.
TEST(ReadHciEvent, SilentOrBabblingLineTimesOut)
{
    // Other tests share this limit. The checks below are all EXPECTs, which do not leave the test
    // early, so the restoring line at the end is reached.
    int saved = hci_reply_timeout_ms;
    hci_reply_timeout_ms = 300;
    // One line is silent from the start; the other announces six parameters and delivers one.
    for (const auto &bytes : std::vector<std::vector<unsigned char>>{{}, {0x04, 0x0E, 0x06, 0x01}}) {
        Line line(bytes, true);
        unsigned char buf[100];
        errno = 0;
        EXPECT_EQ(read_hci_event(line.fd(), buf, sizeof(buf)), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
    }
    const std::vector<std::vector<unsigned char>> babble = {
        {0x00},                     // never an indicator
        {0x04, 0x0E, 0xFF, 0x00},   // a long event that trickles in
    };
    for (const auto &pattern : babble) {
        Babbler line(pattern, 5);
        unsigned char buf[100];
        auto start = std::chrono::steady_clock::now();
        errno = 0;
        EXPECT_EQ(read_hci_event(line.fd(), buf, sizeof(buf)), -1) << (int)pattern[0];
        EXPECT_EQ(errno, ETIMEDOUT) << (int)pattern[0];
        // The bound is far above 300 ms so that a slow machine passes, while a reader that never
        // gives up does not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << (int)pattern[0];
    }
    hci_reply_timeout_ms = saved;
}
