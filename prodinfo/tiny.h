// Link to the product-information microcontroller ("tiny") on I2C bus 2:
// the frame both sides speak, the read, write and command exchanges, their
// retrying wrappers, the ranged transfers and the single-frame accessors.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char *TINY_DEV = "/dev/i2c-2";
constexpr uint16_t TINY_ADDR = 0x45;

constexpr uint8_t TINY_CMD_READ = 0x92;   // read request, and its reply
constexpr uint8_t TINY_CMD_WRITE = 0x93;  // write request
constexpr uint8_t TINY_CMD_ACK = 0x94;    // write or command accepted
constexpr uint8_t TINY_CMD_NAK = 0x95;    // write or command refused

constexpr size_t TINY_HEAD = 5;           // tag, command, count
constexpr size_t TINY_OVERHEAD = TINY_HEAD + 1;  // and the check byte
constexpr size_t TINY_FRAME_MAX = 255;
constexpr size_t TINY_READ_MAX = TINY_FRAME_MAX - TINY_OVERHEAD;       // 249
constexpr size_t TINY_WRITE_MAX = TINY_FRAME_MAX - TINY_OVERHEAD - 2;  // 247
constexpr size_t TINY_CHUNK = 32;         // data bytes per frame of a ranged transfer
constexpr unsigned TINY_REPLY_PAUSE_MS = 200;
constexpr unsigned TINY_RETRY_PAUSE_MS = 300;
constexpr int TINY_TRIES = 3;

// One frame, the same layout in both directions. payload[count] is the
// check byte: the XOR of every byte before it, tag included.
struct tiny_frame {
    uint8_t tag[3];
    uint8_t cmd;
    uint8_t count;
    uint8_t payload[TINY_FRAME_MAX - TINY_HEAD];
};
static_assert(sizeof(tiny_frame) == TINY_FRAME_MAX, "tiny_frame is one largest frame");

// XOR of n bytes
uint8_t tiny_xor(const uint8_t *bytes, size_t n);

// Fills `f` with tag, cmd, count bytes of payload and the check byte.
// Returns the frame's length (count + 6), or 0 when count does not fit.
size_t tiny_frame_build(tiny_frame *f, uint8_t cmd, const uint8_t *payload, size_t count);

// How a received frame is judged.
enum tiny_verdict {
    TINY_OK,         // read reply accepted / ack
    TINY_BAD_FRAME,  // wrong tag, command or count / neither ack nor nak
    TINY_BAD_CHECK,  // read reply with a wrong check byte
    TINY_NAK,        // nak
};

// A read reply of n + 6 bytes for a request of n bytes.
tiny_verdict tiny_judge_read_reply(const uint8_t *reply, size_t n);
// The 6-byte answer to a write or a command.
tiny_verdict tiny_judge_answer(const uint8_t *answer);

// The parts of the exchanges that look at what came back: report a bad
// reply with the exchange's texts and, for a read, copy the payload.
// `reply` holds n + 6 bytes (read) or 6 bytes (answer).
int tiny_accept_read_reply(const uint8_t *reply, uint8_t *buffer, size_t n);
int tiny_accept_answer(const uint8_t *answer, const char *fail_text, const char *error_text);

// Exchanges: one request and its reply under one lock on the node.
int tiny_read(uint8_t id, uint8_t *buffer, size_t n);        // 1, or -1
int tiny_write(uint8_t id, const uint8_t *data, size_t n);   // 0 on ack, or -1
int tiny_send_command(uint8_t code);                         // 0 on ack, or -1
int tiny_send_cmd_9a();
int tiny_send_cmd_9b();
int tiny_send_cmd_9c();
int tiny_send_cmd_9d();

// Up to three tries, 300 ms apart: 0, or -1.
int tiny_read_retry(uint8_t id, uint8_t *buffer, size_t n);
int tiny_write_retry(uint8_t id, const uint8_t *data, size_t n);

// Any length, in chunks of 32 bytes at ids that wrap at 256.
int tiny_read_range(uint8_t id, uint8_t *buffer, size_t n);        // 0, or -1
int tiny_write_range(uint8_t id, const uint8_t *data, size_t n);   // n, or -1

// Single exchanges, no retry.
constexpr uint8_t TINY_AREA16_ID = 16;
constexpr size_t TINY_AREA16_LEN = 20;
constexpr uint8_t TINY_AREA48_ID = 48;
constexpr size_t TINY_AREA48_LEN = 2;
constexpr uint8_t TINY_TRIPLET_ID = 80;
constexpr size_t TINY_TRIPLET_LEN = 12;
int tiny_read_area16(uint8_t *buffer);
int tiny_write_area16(const uint8_t *data);
int tiny_read_area48(uint8_t *buffer);
int tiny_write_area48(const uint8_t *data);
int tiny_write_triplet(int a, int b, int c);
int tiny_read_triplet(int *a, uint8_t *b, uint8_t *c);

// The triplet text "%d:%d:%d:" of a 12-byte field: sets the outputs whose
// piece is there.
void tiny_parse_triplet(const uint8_t *field, int *a, uint8_t *b, uint8_t *c);
