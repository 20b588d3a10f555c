// Client library of the tiltd service: requests over /tmp/tiltd, values
// from the shared attitude record. One thread of a process at a time.
#include "tiltd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int g_socket = -1;

namespace {

tiltd_data *g_memp;

void drop_connection()
{
    if (g_socket != -1)
        close(g_socket);
    g_socket = -1;
}

// The record changes under a reader's feet (a restart refills it with 0xFF):
// each field is read once, word by word, into the caller's copy, and only
// the copy is looked at afterwards. Every field of the record starts on a
// word boundary, and the service stores each numeric field as one word.
template <typename T>
void load_copy(T *dst, const T *src)
{
    static_assert(sizeof(T) % sizeof(uint32_t) == 0, "whole words");
    const uint32_t *from = reinterpret_cast<const uint32_t *>(src);
    uint32_t words[sizeof(T) / sizeof(uint32_t)];
    for (size_t i = 0; i < sizeof(T) / sizeof(uint32_t); i++)
        words[i] = __atomic_load_n(from + i, __ATOMIC_RELAXED);
    memcpy(dst, words, sizeof(T));
}

float load_field(const float *f)
{
    float v;
    load_copy(&v, f);
    return v;
}

bool connected()
{
    return g_socket != -1 && g_memp != nullptr;
}

bool ensure_connected()
{
    return connected() || connect2tiltd() == 0;
}

// Copies a model field up to its terminator, never more than the field's
// size. Before the service has written it the field is all 0xFF without a
// terminator; then the name is empty and the result -1 (nothing published yet).
int copy_model(const char (*field)[sizeof(tiltd_ac::model)], char *name)
{
    char local[sizeof *field];
    load_copy(&local, field);
    const char *end = static_cast<const char *>(memchr(local, '\0', sizeof local));
    if (!end) {
        name[0] = '\0';
        return -1;
    }
    memcpy(name, local, static_cast<size_t>(end - local) + 1);
    return 0;
}

} // namespace

int connect2tiltd(void)
{
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        printf("%s Creat socket failed: %s\n", "connect2tiltd", strerror(errno));
        return -1;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", TILTD_SOCKET_PATH);
    if (connect(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        int e = errno;
        close(s);
        printf("%s connect socket failed: %s\n", "connect2tiltd", strerror(e));
        drop_connection();
        return -1;
    }
    drop_connection();
    g_socket = s;

    int id = shmget(TILTD_SHM_KEY, sizeof(tiltd_data), IPC_CREAT | 0666);
    if (id < 0) {
        printf("Create shared memory failed: %s\n", strerror(errno));
        drop_connection();
        return -1;
    }
    if (g_memp)
        shmdt(g_memp);
    void *p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        printf("Attach memory failed: %s\n", strerror(errno));
        g_memp = nullptr;
        drop_connection();
        return -1;
    }
    g_memp = static_cast<tiltd_data *>(p);
    return 0;
}

int is_socket_closed(int cs)
{
    struct pollfd pfd = {cs, POLLIN | POLLRDNORM | POLLHUP, 0};
    if (poll(&pfd, 1, 100) <= 0)
        return 0;
    char buf[1024];
    return recv(cs, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT) == 0 ? 1 : 0;
}

int tiltd_set(int req)
{
    if (!ensure_connected())
        return -1;
    tiltd_cmd cmd = {TILTD_VERIFY, req};
    if (is_socket_closed(g_socket)) {
        drop_connection();
        return -1;
    }
    if (send(g_socket, &cmd, sizeof cmd, MSG_NOSIGNAL) <= 0) {
        int e = errno;
        drop_connection();
        printf("%s write error: %s\n", "tiltd_set", strerror(e));
        return -1;
    }
    // A calibration holds the service for up to about a minute
    struct pollfd pfd = {g_socket, POLLIN, 0};
    if (poll(&pfd, 1, 180 * 1000) <= 0)
        return -1;
    unsigned char buf[2 * sizeof(tiltd_cmd)] = {};
    ssize_t n = read(g_socket, buf, sizeof buf);
    if (n <= 0) {
        drop_connection();
        return -1;
    }
    if (n < static_cast<ssize_t>(sizeof(tiltd_cmd)))
        return -1;
    tiltd_cmd reply;
    memcpy(&reply, buf + (n / sizeof(tiltd_cmd) - 1) * sizeof(tiltd_cmd), sizeof reply);
    return reply.verify == TILTD_VERIFY && reply.req == req ? 0 : -1;
}

int tiltd_sr_name(int type, char *name)
{
    if (!ensure_connected())
        return -1;
    switch (type) {
    case AC_DATA:
        return copy_model(&g_memp->ac.model, name);
    case MG_DATA:
        return copy_model(&g_memp->mg.model, name);
    case GY_DATA:
        return copy_model(&g_memp->gy.model, name);
    default:
        return -1;
    }
}

int tiltd_req_data(int type, float *d)
{
    if (!ensure_connected())
        return -1;
    const tiltd_data *r = g_memp;
    const float *src = nullptr;
    switch (type) {
    case AC_DATA:
        src = &r->ac.agl_x;
        break;
    case MG_DATA:
        src = &r->mg_comp.x;
        break;
    case MG_DATA_RAW:
        src = &r->mg.x;
        break;
    case GY_DATA:
        src = &r->gy.pitch;
        break;
    case ORIENTATION_DATA:
        d[0] = load_field(&r->orientation);
        return 0;
    default:
        d[0] = d[1] = d[2] = -1.0f;
        return -1;
    }
    // Copied as stored: an unwritten value is the all-ones pattern
    for (int i = 0; i < 3; i++)
        d[i] = load_field(src + i);
    return 0;
}

void tiltd_AccelParaToLocal(void)
{
    printf("accel writing parameter to attiny45\n");
    unsigned char para[1024];
    memset(para, 0, 4);
    char model[20] = "";
    tiltd_sr_name(AC_DATA, model);
    char path[64];
    snprintf(path, sizeof path, "/var/%s_coeff", model);
    // Nothing is transferred: the microcontroller side does not exist
    (void)para;
    (void)path;
}

void tiltd_LocalParaToAccel(void)
{
}
