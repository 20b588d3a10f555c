// The three message queues of the receiver's programs and their record.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

constexpr key_t GNSS_MSQ_KEY = 0x0B0B;  // GNSS queue
constexpr key_t STOM_MSQ_KEY = 0xA0A0;  // slave-to-master queue
constexpr key_t MTOS_MSQ_KEY = 0x0A0A;  // master-to-slave queue

// Every receive takes at most this much text: the size of the whole record.
constexpr size_t MSQ_TEXT_MAX = 1072;

// The message record of all three queues (host byte order).
struct t_general_msq {
    long msgid;           // the System V message type
    int32_t subid;        // first word of the text
    char dummy[1056];
    char avoid_crash[5];
};

// What one receive may write: the type and up to MSQ_TEXT_MAX bytes of
// text, which is a little more than the record itself.
union msq_area {
    t_general_msq rec;
    struct {
        long mtype;
        char mtext[MSQ_TEXT_MAX];
    } raw;
};

static_assert(sizeof(msq_area) >= sizeof(long) + MSQ_TEXT_MAX, "receive area too small");

#if defined(__arm__)
// The board's 32-bit ABI: the layout the queues' other users share
static_assert(sizeof(long) == 4, "board long");
static_assert(sizeof(t_general_msq) == 1072, "t_general_msq size");
static_assert(offsetof(t_general_msq, msgid) == 0, "msgid offset");
static_assert(offsetof(t_general_msq, subid) == 4, "subid offset");
static_assert(offsetof(t_general_msq, dummy) == 8, "dummy offset");
static_assert(offsetof(t_general_msq, avoid_crash) == 1064, "avoid_crash offset");
static_assert(sizeof(msq_area) == 4 + MSQ_TEXT_MAX, "receive area size");
#endif

extern msq_area gmsq;

// One drain pass over queue `qid`: takes messages until three receives have
// failed, printing each message's id and sub-id and then "<name>: clean".
// Returns the number of messages taken.
int msq_drain(int qid, const char *name);
