/*
 * Runs msq_drain against real System V queues and compares the captured output and the returned
 * count with what was sent; some tests also check how many messages are left. Messages are
 * assembled byte by byte, so a text can be shorter than the sub-id or longer than the receive
 * limit.
 */
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msq.h"

namespace {

// A private queue, removed again whatever the test does.
struct PrivateQueue {
    int id = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    ~PrivateQueue() { msgctl(id, IPC_RMID, nullptr); }

    void send(long type, int32_t subid, size_t textlen)
    {
        // msgsnd takes the text length without the leading type. Only min(textlen, 4) bytes of the
        // sub-id are copied, so a 2-byte text carries half of it.
        std::vector<char> buf(sizeof(long) + textlen + sizeof subid, 0);
        memcpy(buf.data(), &type, sizeof type);
        memcpy(buf.data() + sizeof(long), &subid, std::min(textlen, sizeof subid));
        ASSERT_EQ(msgsnd(id, buf.data(), textlen, IPC_NOWAIT), 0) << strerror(errno);
    }
    unsigned long waiting() const
    {
        msqid_ds ds{};
        msgctl(id, IPC_STAT, &ds);
        return ds.msg_qnum;
    }
};

std::string drain(int qid, int *taken)
{
    testing::internal::CaptureStdout();
    *taken = msq_drain(qid, "q");
    return testing::internal::GetCapturedStdout();
}

TEST(MsqDrain, TakesMessagesOldestFirstUpToTheFullTextSize)
{
    PrivateQueue q;
    ASSERT_GE(q.id, 0);
    q.send(7, 11, 4);
    q.send(8, 12, MSQ_TEXT_MAX);  // fills the room past the record
    int taken = 0;
    EXPECT_EQ(drain(q.id, &taken),
              "q: message id:7\nq: message sub-id:11\n"
              "q: message id:8\nq: message sub-id:12\n"
              "q: clean\n");
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(q.waiting(), 0u);
}

TEST(MsqDrain, TextLongerThanTheLimitStaysInTheQueue)
{
    PrivateQueue q;
    // The oversized message is at the head, and each receive asks for the oldest one. It fails
    // there three times, so the short message behind it is not reached either.
    q.send(5, 1, MSQ_TEXT_MAX + 1);
    q.send(6, 2, 4);
    int taken = 0;
    EXPECT_EQ(drain(q.id, &taken), "q: clean\n");
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(q.waiting(), 2u);
}

TEST(MsqDrain, ShortTextsShowNoBytesOfTheMessageBefore)
{
    struct {
        size_t textlen;
        int32_t expected_subid;
    } const cases[] = {
        {0, 0},
        {1, 0x44},
        {2, 0x3344},
        {4, 0x11223344},
    };
    for (auto const &c : cases) {
        PrivateQueue q;
        // The sub-id of -1 fills the shared receive area with FF bytes. Without clearing, the
        // 1-byte text would show 0xFFFFFF44 instead of 0x44; the expected values assume
        // little-endian order.
        q.send(1, -1, 8);
        q.send(2, 0x11223344, c.textlen);
        int taken = 0;
        std::string out = drain(q.id, &taken);
        EXPECT_EQ(taken, 2);
        EXPECT_NE(out.find("q: message id:2\nq: message sub-id:" + std::to_string(c.expected_subid) + "\n"),
                  std::string::npos)
            << "text of " << c.textlen << " bytes: " << out;
    }
}

TEST(MsqDrain, QueueThatIsNotThereIsCleanAfterThreeFailures)
{
    int taken = 0;
    EXPECT_EQ(drain(-1, &taken), "q: clean\n");
    EXPECT_EQ(taken, 0);
}

}  // namespace
