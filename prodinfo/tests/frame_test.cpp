// The frame of the microcontroller link and the judging of what comes back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "infomem.h"
#include "tiny.h"

namespace {

using bytes = std::vector<uint8_t>;

// Returns just the bytes the builder reports as used, so a refused payload, reported as 0, would
// come back as an empty vector.
bytes frame(uint8_t cmd, const bytes &payload)
{
    tiny_frame f;
    size_t len = tiny_frame_build(&f, cmd, payload.data(), payload.size());
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&f);
    return bytes(p, p + len);
}

TEST(Frame, ReadRequestIsTagCommandCountPayloadAndXorOfAll)
{
    bytes req = frame(TINY_CMD_READ, {137, 2});
    // The count byte is 2 for the two payload bytes, and the XOR of the seven bytes comes to 0x51.
    uint8_t check = 'Q' ^ 'V' ^ 'M' ^ 0x92 ^ 0x02 ^ 137 ^ 2;
    EXPECT_EQ(req, (bytes{'Q', 'V', 'M', 0x92, 0x02, 137, 2, check}));
}

TEST(Frame, SizesUpToTheLargestFrame)
{
    tiny_frame f;
    bytes big(TINY_READ_MAX, 0xA5);
    EXPECT_EQ(tiny_frame_build(&f, TINY_CMD_READ, big.data(), big.size()), TINY_FRAME_MAX);
    // The check byte equals the XOR of the bytes before it, so the XOR over a whole frame cancels
    // to 0.
    EXPECT_EQ(tiny_xor(reinterpret_cast<uint8_t *>(&f), TINY_FRAME_MAX), 0);
    // One byte over TINY_READ_MAX makes the builder return 0 instead of a length; an empty
    // payload, in contrast, gives a frame of six bytes.
    big.push_back(0);
    EXPECT_EQ(tiny_frame_build(&f, TINY_CMD_READ, big.data(), big.size()), 0u);
    EXPECT_EQ(frame(0x9A, {}), (bytes{'Q', 'V', 'M', 0x9A, 0, 'Q' ^ 'V' ^ 'M' ^ 0x9A}));
}

TEST(Frame, ReadReplyVerdicts)
{
    bytes good = frame(TINY_CMD_READ, {0x55, 0xAA});
    EXPECT_EQ(tiny_judge_read_reply(good.data(), 2), TINY_OK);
    struct {
        size_t at;
        uint8_t value;
        tiny_verdict verdict;
    } cases[] = {
        {0, 'X', TINY_BAD_FRAME},   // tag
        {2, 'N', TINY_BAD_FRAME},
        {3, 0x93, TINY_BAD_FRAME},  // command
        {4, 3, TINY_BAD_FRAME},     // count
        {5, 0x54, TINY_BAD_CHECK},  // payload changed under its check
        {7, 0x00, TINY_BAD_CHECK},  // check byte
    };
    // Each case changes one byte of a fresh copy. Changes to tag, command or count also upset the
    // XOR, yet they must be reported as a bad frame, so the head is judged ahead of the check
    // byte.
    for (const auto &c : cases) {
        bytes r = good;
        r[c.at] = c.value;
        EXPECT_EQ(tiny_judge_read_reply(r.data(), 2), c.verdict) << "byte " << c.at;
    }
    // Eight zeros have a matching XOR of 0, so only the head can give them away.
    bytes zeros(8, 0);
    EXPECT_EQ(tiny_judge_read_reply(zeros.data(), 2), TINY_BAD_FRAME);
}

TEST(Frame, AnswerIsDecidedByItsFirstFiveBytes)
{
    // The sixth byte takes values that cannot all be the right XOR, and the verdict must stay the
    // same for each.
    for (int sixth : {0x00, 0x01, 0xFF}) {
        bytes ack = {'Q', 'V', 'M', 0x94, 0x00, static_cast<uint8_t>(sixth)};
        bytes nak = {'Q', 'V', 'M', 0x95, 0x00, static_cast<uint8_t>(sixth)};
        EXPECT_EQ(tiny_judge_answer(ack.data()), TINY_OK);
        EXPECT_EQ(tiny_judge_answer(nak.data()), TINY_NAK);
    }
    bytes counted = {'Q', 'V', 'M', 0x94, 0x01, 0x00};
    bytes tagless = {'Q', 'V', 'X', 0x94, 0x00, 0x00};
    // A well-formed frame with the right tag is still no answer, because its command is neither
    // 0x94 nor 0x95.
    bytes request = frame(TINY_CMD_WRITE, {116, 1, 5});
    EXPECT_EQ(tiny_judge_answer(counted.data()), TINY_BAD_FRAME);
    EXPECT_EQ(tiny_judge_answer(tagless.data()), TINY_BAD_FRAME);
    EXPECT_EQ(tiny_judge_answer(request.data()), TINY_BAD_FRAME);
}

TEST(Frame, BadReadReplyIsDumpedAndLeavesTheBufferAlone)
{
    bytes r = frame(TINY_CMD_READ, {1, 2});
    // The count now disagrees with the two bytes asked for. The check byte was computed before
    // this change and is printed as it stands in the dump.
    r[4] = 3;
    uint8_t buf[2] = {0xEE, 0xEE};
    testing::internal::CaptureStdout();
    EXPECT_EQ(tiny_accept_read_reply(r.data(), buf, 2), -1);
    std::string out = testing::internal::GetCapturedStdout();
    char want[64];
    snprintf(want, sizeof want, "readtiny is error\n 51 56 4d 92 3 1 2 %x \n", r[7]);
    EXPECT_EQ(out, want);
    EXPECT_EQ(buf[0], 0xEE);

    r = frame(TINY_CMD_READ, {1, 2});
    // Flipping one bit leaves the head intact and spoils only the check, which gives the short
    // text without a dump. The same flip further down restores the frame, and only then is the
    // buffer filled.
    r[7] ^= 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tiny_accept_read_reply(r.data(), buf, 2), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "the check is error\n ");
    EXPECT_EQ(buf[1], 0xEE);

    r[7] ^= 1;
    EXPECT_EQ(tiny_accept_read_reply(r.data(), buf, 2), 1);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 2);
}

TEST(Frame, AnswerTexts)
{
    bytes nak = {'Q', 'V', 'M', 0x95, 0x00, 0x00};
    bytes junk = {1, 2, 3, 4, 5, 0xab};
    testing::internal::CaptureStdout();
    // The second argument is the text for a refusal and the third the text for an unreadable
    // answer; only the latter is followed by the received bytes.
    EXPECT_EQ(tiny_accept_answer(nak.data(), "writetiny return fail", "x"), -1);
    EXPECT_EQ(tiny_accept_answer(junk.data(), "y", "writetiny return error\n the return data ="), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "writetiny return fail\nwritetiny return error\n the return data =\n1 2 3 4 5 ab ");
}

TEST(Triplet, PiecesBetweenColonsFillTheOutputsThatAreThere)
{
    // Empty pieces are skipped, so "::3::4" gives 3 and 4. The second and third outputs hold one
    // byte, so 300 becomes 44, and a fourth piece is ignored.
    struct {
        const char *text;
        int a;
        int b;
        int c;
    } cases[] = {
        {"12:4:15:", 12, 4, 15},
        {"7", 7, -1, -1},
        {"::3::4", 3, 4, -1},
        {"-5:300:1:9:", -5, 300 & 0xFF, 1},
        {"", -1, -1, -1},
        {"123456789012", 2147483647, -1, -1},  // no terminator in the field
    };
    for (const auto &c : cases) {
        uint8_t field[TINY_TRIPLET_LEN] = {};
        // strnlen keeps the copy inside the field, so a text that fills it arrives without a
        // terminator.
        memcpy(field, c.text, strnlen(c.text, sizeof field));
        int a = -1;
        // These start values stand for "not written": a -1 in the table turns into 0xFF in the
        // byte comparisons below.
        uint8_t b = 0xFF, cc = 0xFF;
        tiny_parse_triplet(field, &a, &b, &cc);
        EXPECT_EQ(a, c.a) << c.text;
        EXPECT_EQ(b, static_cast<uint8_t>(c.b)) << c.text;
        EXPECT_EQ(cc, static_cast<uint8_t>(c.c)) << c.text;
    }
}

TEST(InfoMem, LowestSetBit)
{
    // Zero has no set bit, which needs a result outside 0 to 31.
    EXPECT_EQ(lowest_set_bit(0), -1);
    EXPECT_EQ(lowest_set_bit(1), 0);
    EXPECT_EQ(lowest_set_bit(0x40), 6);
    EXPECT_EQ(lowest_set_bit(0x80000000u), 31);
    EXPECT_EQ(lowest_set_bit(0xFFFF0000u), 16);
}

}  // namespace
