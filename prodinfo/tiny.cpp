/*
 * Talks to a microcontroller over I2C in frames of at most 255 bytes, each closed by an XOR check
 * byte. An exchange builds its request, opens and locks the device node through a tiny_node,
 * sends, receives, and hands the bytes to a judging step that needs no bus. The node lives in an
 * inner block, so the lock is dropped before the reply is judged. No state is kept between calls:
 * retries and ranged transfers are repeated single exchanges, and another process may use the node
 * between two of them.
 */
#include "tiny.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const uint8_t TAG[3] = {'Q', 'V', 'M'};

// The system's error report: the text, ": " and the system error.
void report(const char *text)
{
    fprintf(stderr, "%s: %s\n", text, strerror(errno));
}

// When a signal cuts the sleep short, nanosleep leaves the remaining time in ts, so the loop
// sleeps just the rest. Whole seconds are split off because tv_nsec must stay below one billion:
// 200 ms gives 0 s and 200000000 ns.
void sleep_ms(unsigned ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// The node, opened and locked for one exchange; closing drops the lock.
class tiny_node {
public:
    tiny_node()
    {
        // The flock belongs to this one open of the device, so a second tiny_node in the same
        // process waits too. A thread must not create one while it still holds another, or it
        // waits for itself.
        fd_ = open(TINY_DEV, O_RDWR);
        if (fd_ < 0) {
            report("open /dev/i2c-2 error\n");
            return;
        }
        // Waits for any other process of the board that is mid-exchange.
        while (flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
        }
        // The driver counts this timeout in units of 10 ms.
        ioctl(fd_, I2C_TIMEOUT, 1);
        ioctl(fd_, I2C_RETRIES, 1);
    }
    ~tiny_node()
    {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
            close(fd_);
        }
    }
    // A copy would close the same descriptor a second time and drop the lock while the other
    // object still relies on it.
    tiny_node(const tiny_node &) = delete;
    tiny_node &operator=(const tiny_node &) = delete;

    bool ok() const { return fd_ >= 0; }

    // One I2C_RDWR call with one message; true when it went through.
    bool transfer(uint8_t *buf, size_t len, bool receive)
    {
        // The message carries the device address itself, so no I2C_SLAVE call has to come first.
        // Sending and receiving are separate calls, which lets an exchange pause between them with
        // the lock held.
        i2c_msg msg{};
        msg.addr = TINY_ADDR;
        msg.flags = receive ? I2C_M_RD : 0;
        msg.len = static_cast<__u16>(len);
        msg.buf = buf;
        i2c_rdwr_ioctl_data data{&msg, 1};
        return ioctl(fd_, I2C_RDWR, &data) >= 0;
    }

private:
    int fd_ = -1;
};

uint8_t *frame_bytes(tiny_frame *f)
{
    // All members are bytes and the header asserts the size, so there is no padding and the struct
    // can be sent, received and summed as it lies in memory.
    return reinterpret_cast<uint8_t *>(f);
}

void dump(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        printf("%x ", bytes[i]);
}

// ack or nak: only the first five bytes decide; the check byte of the
// answer is not looked at.
bool is_answer(const uint8_t *answer, uint8_t cmd)
{
    const uint8_t want[5] = {TAG[0], TAG[1], TAG[2], cmd, 0x00};
    return memcmp(answer, want, sizeof want) == 0;
}

// A lost answer leaves our own frame in the buffer: reported as it stands,
// and a failure even when that frame would read as an ack (command 0x94).
int judge_answer(const uint8_t *answer, bool answered, const char *fail_text, const char *error_text)
{
    if (answered)
        return tiny_accept_answer(answer, fail_text, error_text);
    printf("%s\n", error_text);
    dump(answer, TINY_OVERHEAD);
    return -1;
}

}  // namespace

uint8_t tiny_xor(const uint8_t *bytes, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i)
        x ^= bytes[i];
    return x;
}

// Command 0x9A without payload becomes 51 56 4D 9A 00 D0 in hex: the check byte is the XOR of the
// five before it, and the length returned is 6. The largest count, 249, puts the check byte at
// offset 254, the last byte of the frame. A null payload is fine when count is 0.
size_t tiny_frame_build(tiny_frame *f, uint8_t cmd, const uint8_t *payload, size_t count)
{
    if (count > TINY_FRAME_MAX - TINY_OVERHEAD)
        return 0;
    memcpy(f->tag, TAG, sizeof TAG);
    f->cmd = cmd;
    f->count = static_cast<uint8_t>(count);
    if (count)
        memcpy(f->payload, payload, count);
    f->payload[count] = tiny_xor(frame_bytes(f), TINY_HEAD + count);
    return count + TINY_OVERHEAD;
}

tiny_verdict tiny_judge_read_reply(const uint8_t *reply, size_t n)
{
    // The size test stands first because it keeps the check byte's offset, 5 + n, inside a largest
    // frame. The count must equal the n asked for, so a well-formed reply of another length is
    // refused as well.
    if (n > TINY_READ_MAX || memcmp(reply, TAG, sizeof TAG) != 0 || reply[3] != TINY_CMD_READ ||
        reply[4] != n)
        return TINY_BAD_FRAME;
    if (tiny_xor(reply, TINY_HEAD + n) != reply[TINY_HEAD + n])
        return TINY_BAD_CHECK;
    return TINY_OK;
}

tiny_verdict tiny_judge_answer(const uint8_t *answer)
{
    if (is_answer(answer, TINY_CMD_ACK))
        return TINY_OK;
    if (is_answer(answer, TINY_CMD_NAK))
        return TINY_NAK;
    return TINY_BAD_FRAME;
}

// The buffer is written only after both the header and the check byte have passed, so a failure
// leaves the caller's bytes as they were.
int tiny_accept_read_reply(const uint8_t *reply, uint8_t *buffer, size_t n)
{
    switch (tiny_judge_read_reply(reply, n)) {
    case TINY_OK:
        memcpy(buffer, reply + TINY_HEAD, n);
        return 1;
    case TINY_BAD_CHECK:
        printf("the check is error\n ");
        return -1;
    default:
        printf("readtiny is error\n ");
        dump(reply, n + TINY_OVERHEAD);
        printf("\n");
        return -1;
    }
}

int tiny_accept_answer(const uint8_t *answer, const char *fail_text, const char *error_text)
{
    switch (tiny_judge_answer(answer)) {
    case TINY_OK:
        return 0;
    case TINY_NAK:
        printf("%s\n", fail_text);
        return -1;
    default:
        printf("%s\n", error_text);
        dump(answer, TINY_OVERHEAD);
        return -1;
    }
}

// For id 16 and n = 20 the request has the two payload bytes 16 and 20 and is 8 bytes long; the
// reply must be 26 bytes with a count of 20.
int tiny_read(uint8_t id, uint8_t *buffer, size_t n)
{
    if (n > TINY_READ_MAX)
        return -1;
    tiny_frame request;
    const uint8_t what[2] = {id, static_cast<uint8_t>(n)};
    size_t len = tiny_frame_build(&request, TINY_CMD_READ, what, sizeof what);
    uint8_t reply[TINY_FRAME_MAX] = {};
    {
        tiny_node node;
        if (!node.ok())
            return -1;
        // A lost request still gets its reply read: the checks tell.
        if (!node.transfer(frame_bytes(&request), len, false))
            report("I2C send command to tiny error\n");
        sleep_ms(TINY_REPLY_PAUSE_MS);
        if (!node.transfer(reply, n + TINY_OVERHEAD, true)) {
            report("I2C read tiny data error\n");
            // Zeros carry no tag, so whatever a failed receive left behind cannot be accepted and
            // the call ends in -1 through the usual judging.
            memset(reply, 0, sizeof reply);
        }
    }
    return tiny_accept_read_reply(reply, buffer, n);
}

// The id and the length travel inside the payload ahead of the data, which is why the limit is two
// bytes below that of a read: 20 data bytes make a count of 22 and a frame of 28.
int tiny_write(uint8_t id, const uint8_t *data, size_t n)
{
    if (n > TINY_WRITE_MAX)
        return -1;
    tiny_frame request;
    uint8_t payload[TINY_WRITE_MAX + 2];
    payload[0] = id;
    payload[1] = static_cast<uint8_t>(n);
    if (n)
        memcpy(payload + 2, data, n);
    size_t len = tiny_frame_build(&request, TINY_CMD_WRITE, payload, n + 2);
    bool answered;
    {
        tiny_node node;
        if (!node.ok())
            return -1;
        if (!node.transfer(frame_bytes(&request), len, false))
            report("writetiny send command  i2c_ioctl error\n");
        sleep_ms(TINY_REPLY_PAUSE_MS);
        // The answer lands on the request's own first 6 bytes.
        answered = node.transfer(frame_bytes(&request), TINY_OVERHEAD, true);
        // Reported while the node is still open, since unlocking and closing it could change
        // errno.
        if (!answered)
            report(" writetiny  return i2c_ioctl error\n");
    }
    return judge_answer(frame_bytes(&request), answered, "writetiny return fail",
                        "writetiny return error\n the return data =");
}

// With no payload the request is 6 bytes, just like the answer, so a received answer replaces it
// completely. The answer is read right after the send, without the pause of tiny_read and
// tiny_write.
int tiny_send_command(uint8_t code)
{
    tiny_frame frame;
    size_t len = tiny_frame_build(&frame, code, nullptr, 0);
    bool answered;
    {
        tiny_node node;
        if (!node.ok())
            return -1;
        if (!node.transfer(frame_bytes(&frame), len, false))
            report("ioctl error1\n");
        answered = node.transfer(frame_bytes(&frame), TINY_OVERHEAD, true);
        if (!answered)
            report(" sendcmp  return i2c_ioctl error\n");
    }
    return judge_answer(frame_bytes(&frame), answered, "sendcmp return fail",
                        "sendcmp return error\n the return data =");
}

int tiny_send_cmd_9a() { return tiny_send_command(0x9A); }
int tiny_send_cmd_9b() { return tiny_send_command(0x9B); }
int tiny_send_cmd_9c() { return tiny_send_command(0x9C); }
int tiny_send_cmd_9d() { return tiny_send_command(0x9D); }

int tiny_read_retry(uint8_t id, uint8_t *buffer, size_t n)
{
    for (int i = 0; i < TINY_TRIES; ++i) {
        // tiny_read succeeds with 1, which becomes 0 here. Each try takes and drops the lock
        // itself, so others may use the node during the pause.
        if (tiny_read(id, buffer, n) != -1)
            return 0;
        sleep_ms(TINY_RETRY_PAUSE_MS);
    }
    return -1;
}

// A lost answer counts as a failure even if the data arrived, so a retry may send the same bytes
// to the same id again.
int tiny_write_retry(uint8_t id, const uint8_t *data, size_t n)
{
    for (int i = 0; i < TINY_TRIES; ++i) {
        if (tiny_write(id, data, n) != -1)
            return 0;
        sleep_ms(TINY_RETRY_PAUSE_MS);
    }
    return -1;
}

// Seventy bytes from id 240 go as 32, 32 and 6 bytes at ids 240, 16 and 48. On failure the chunks
// already read stay in the buffer; n = 0 succeeds without any exchange.
int tiny_read_range(uint8_t id, uint8_t *buffer, size_t n)
{
    for (size_t done = 0; done < n; done += TINY_CHUNK) {
        size_t len = n - done < TINY_CHUNK ? n - done : TINY_CHUNK;
        if (tiny_read_retry(static_cast<uint8_t>(id + done), buffer + done, len) < 0)
            return -1;
    }
    return 0;
}

int tiny_write_range(uint8_t id, const uint8_t *data, size_t n)
{
    // The length is also the return value, so it has to fit an int. After a failed chunk the
    // earlier ones stay written, and -1 does not tell how many.
    if (n > INT_MAX)
        return -1;
    for (size_t done = 0; done < n; done += TINY_CHUNK) {
        size_t len = n - done < TINY_CHUNK ? n - done : TINY_CHUNK;
        if (tiny_write_retry(static_cast<uint8_t>(id + done), data + done, len) < 0)
            return -1;
    }
    return static_cast<int>(n);
}

int tiny_read_area16(uint8_t *buffer) { return tiny_read(TINY_AREA16_ID, buffer, TINY_AREA16_LEN); }
int tiny_write_area16(const uint8_t *data) { return tiny_write(TINY_AREA16_ID, data, TINY_AREA16_LEN); }
int tiny_read_area48(uint8_t *buffer) { return tiny_read(TINY_AREA48_ID, buffer, TINY_AREA48_LEN); }
int tiny_write_area48(const uint8_t *data) { return tiny_write(TINY_AREA48_ID, data, TINY_AREA48_LEN); }

// The numbers 1000, 20 and 30 give "1000:20:30:", 11 characters, the longest text that fits. All
// 12 bytes are sent, zeros after the text, so nothing of a longer earlier text remains.
int tiny_write_triplet(int a, int b, int c)
{
    char text[TINY_TRIPLET_LEN] = {};
    // A text that would not leave room for its terminator is not written
    // at all: cut, it would store other numbers.
    int len = snprintf(text, sizeof text, "%d:%d:%d:", a, b, c);
    if (len < 0 || static_cast<size_t>(len) >= sizeof text)
        return -1;
    return tiny_write(TINY_TRIPLET_ID, reinterpret_cast<const uint8_t *>(text), sizeof text);
}

void tiny_parse_triplet(const uint8_t *field, int *a, uint8_t *b, uint8_t *c)
{
    // strtok_r writes into its input, and the field may fill all 12 bytes without a terminator,
    // hence a copy with one byte more.
    char text[TINY_TRIPLET_LEN + 1];
    memcpy(text, field, TINY_TRIPLET_LEN);
    text[TINY_TRIPLET_LEN] = '\0';
    char *save = nullptr;
    int piece = 0;
    // strtok_r skips empty pieces, so "5::7:" sets a to 5 and b to 7 and leaves c alone.
    for (char *p = strtok_r(text, ":", &save); p && piece < 3; p = strtok_r(nullptr, ":", &save), ++piece) {
        long v = strtol(p, nullptr, 10);
        if (v > INT_MAX)
            v = INT_MAX;
        if (v < INT_MIN)
            v = INT_MIN;
        if (piece == 0)
            *a = static_cast<int>(v);
        else if (piece == 1)
            *b = static_cast<uint8_t>(v);
        else
            *c = static_cast<uint8_t>(v);
    }
}

// A result of 1 means that the field was read, not that it held three numbers. Give the outputs
// their defaults before the call, as missing pieces leave them unchanged.
int tiny_read_triplet(int *a, uint8_t *b, uint8_t *c)
{
    uint8_t field[TINY_TRIPLET_LEN];
    int r = tiny_read(TINY_TRIPLET_ID, field, sizeof field);
    if (r == 1)
        tiny_parse_triplet(field, a, b, c);
    return r;
}
