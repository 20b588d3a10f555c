#include "comm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "accel/accel.h"
#include "magn/magn.h"
#include "mgacattitude.h"

namespace {

// Per-slot state beside the table. The partial record belongs to the request
// thread; busy and close_after are guarded by gs_state_mutex.
struct slot_state {
    unsigned char buf[sizeof(tiltd_cmd)];
    size_t have;
    bool busy;         // the request thread is serving this client
    bool close_after;  // the listener ended meanwhile: close after the reply
};
slot_state g_slot[TILTD_MAX_CLIENTS];

// What a forked child must not keep: the parameter test's child lingers, and
// with the listening socket open it would take connections meant for a
// restarted service.
std::atomic<int> g_listen_fd{-1};
std::atomic<clients *> g_table{nullptr};

void close_sockets_in_child()
{
    int s = g_listen_fd.load();
    if (s >= 0)
        close(s);
    clients *tab = g_table.load();
    if (tab) {
        for (int i = 0; i < TILTD_MAX_CLIENTS; i++)
            if (tab[i].fd >= 0)
                close(tab[i].fd);
    }
}

void forget_sockets_at_fork(clients *tab)
{
    static std::once_flag once;
    g_table.store(tab);
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, close_sockets_in_child); });
}

// Closes and frees a slot; caller holds gs_state_mutex.
void free_slot(clients *tab, int i)
{
    close(tab[i].fd);
    tab[i].fd = -1;
    g_slot[i].have = 0;
    g_slot[i].close_after = false;
}

} // namespace

int isSocketValid(int socket)
{
    int err = -1;
    socklen_t len = sizeof err;
    getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0)
        return 1;
    printf("Socket error: %s\n", strerror(errno));
    return 0;
}

void *pthread_comm(void *var)
{
    clients *tab = static_cast<clients *>(var);
    forget_sockets_at_fork(tab);
    unlink(TILTD_SOCKET_PATH);

    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", TILTD_SOCKET_PATH);
    if (bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        printf("bind socket %s failed: %s\n", TILTD_SOCKET_PATH, strerror(errno));
        if (s >= 0)
            close(s);
        return nullptr;
    }
    g_listen_fd.store(s);
    listen(s, TILTD_MAX_CLIENTS);
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);

    for (;;) {
        usleep(50 * 1000);
        if (!isSocketValid(s))
            break;
        // non-blocking: a client that does not read must not hold the
        // request thread in a write
        int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0)
            continue;
        if (c >= FD_SETSIZE) {
            close(c);  // the request thread's select cannot watch it
            continue;
        }
        bool taken = false;
        {
            std::lock_guard<std::mutex> hold(gs_state_mutex);
            for (int i = 0; i < TILTD_MAX_CLIENTS; i++) {
                if (tab[i].fd == -1) {
                    tab[i].fd = c;
                    g_slot[i].have = 0;
                    taken = true;
                    break;
                }
            }
            if (!taken)
                close(c);
        }
        if (taken)
            printf("%s accept new client!\n", "pthread_comm");
    }

    {
        std::lock_guard<std::mutex> hold(gs_state_mutex);
        for (int i = 0; i < TILTD_MAX_CLIENTS; i++) {
            if (tab[i].fd == -1)
                continue;
            if (g_slot[i].busy)
                g_slot[i].close_after = true;
            else
                free_slot(tab, i);
        }
    }
    g_listen_fd.store(-1);
    close(s);
    return nullptr;
}

void handle_req(int req, tiltd_cmd *resp)
{
    printf("%s received req %d\n", "handle_req", req);
    resp->verify = TILTD_VERIFY;
    int r;
    switch (req) {
    case REQ_CALIBRATE_AC:
        r = accel_levelCalibrate('w', nullptr);
        break;
    case REQ_CALIBRATE_AC_R:
        r = accel_levelCalibrate('r', nullptr);
        break;
    case REQ_CALIBRATE_MG:
        magn_setfilterlevel(0);
        r = magn_ellipsoid_calibration('w');
        magn_setfilterlevel(2);
        break;
    case REQ_CALIBRATE_MGAC_ATTITUDE:
        r = MGACAttitudeCalibrate(&gs_mgacattitude_f_x, &gs_mgacattitude_f_y);
        break;
    case REQ_CALIBRATE_GY:
        r = 0;
        break;
    default:
        r = -1;
        break;
    }
    // Only -1 is failure: the mounting calibration's -2 and -3 still answer 4
    resp->req = r == -1 ? IDLE : req;
}

namespace {

// How long a reply may wait for room in a client's socket before the client
// counts as one whose reply cannot be written.
constexpr int reply_wait_ms = 100;

// Writes the whole reply within reply_wait_ms; false when it could not.
bool send_reply(int fd, const tiltd_cmd &resp)
{
    const char *p = reinterpret_cast<const char *>(&resp);
    size_t left = sizeof resp;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (left > 0) {
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= reply_wait_ms)
            return false;
        struct pollfd pfd = {fd, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(reply_wait_ms - spent));
    }
    return true;
}

// Length of the longest tail of buf[0, have) from offset 1 on that can
// still begin a record: the verification value, or a beginning of it, at
// its start.
size_t framed_tail(const unsigned char *buf, size_t have)
{
    const int32_t v = TILTD_VERIFY;
    unsigned char verify[sizeof v];
    memcpy(verify, &v, sizeof v);
    for (size_t k = 1; k < have; k++) {
        size_t n = std::min(have - k, sizeof verify);
        if (memcmp(buf + k, verify, n) == 0)
            return have - k;
    }
    return 0;
}

// Reads what the client sent and serves a complete record. Returns false
// when the client is to be closed.
bool serve_client(int i, int fd)
{
    slot_state &st = g_slot[i];
    ssize_t n = read(fd, st.buf + st.have, sizeof st.buf - st.have);
    if (n == 0) {
        printf("client is no longer with us.\n");
        return false;
    }
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        printf("read error: %s\n", strerror(errno));
        return false;
    }
    // A record split over several reads is gathered; nothing acts on bytes
    // that have not arrived.
    st.have += static_cast<size_t>(n);
    if (st.have < sizeof st.buf)
        return true;
    tiltd_cmd cmd;
    memcpy(&cmd, st.buf, sizeof cmd);
    if (cmd.verify != TILTD_VERIFY) {
        // Not one of ours: ignored, connection kept. Stray bytes before a
        // record would shift every later one, so gathering goes on from
        // where the verification value may begin.
        size_t keep = framed_tail(st.buf, st.have);
        memmove(st.buf, st.buf + st.have - keep, keep);
        st.have = keep;
        return true;
    }
    st.have = 0;
    tiltd_cmd resp;
    handle_req(cmd.req, &resp);
    return send_reply(fd, resp);
}

} // namespace

void *pthread_distribute(void *var)
{
    clients *tab = static_cast<clients *>(var);
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        int fds[TILTD_MAX_CLIENTS];
        int maxfd = -1;
        {
            std::lock_guard<std::mutex> hold(gs_state_mutex);
            for (int i = 0; i < TILTD_MAX_CLIENTS; i++) {
                fds[i] = tab[i].fd;
                if (fds[i] >= 0) {
                    FD_SET(fds[i], &set);
                    if (fds[i] > maxfd)
                        maxfd = fds[i];
                }
            }
        }
        struct timeval tv = {0, 50 * 1000};
        if (select(maxfd + 1, &set, nullptr, nullptr, &tv) <= 0)
            continue;
        for (int i = 0; i < TILTD_MAX_CLIENTS; i++) {
            if (fds[i] < 0 || !FD_ISSET(fds[i], &set))
                continue;
            int fd;
            {
                std::lock_guard<std::mutex> hold(gs_state_mutex);
                fd = tab[i].fd;
                if (fd != fds[i])
                    continue;  // freed by the listener meanwhile
                g_slot[i].busy = true;
            }
            bool keep = serve_client(i, fd);
            std::lock_guard<std::mutex> hold(gs_state_mutex);
            g_slot[i].busy = false;
            if (!keep || g_slot[i].close_after)
                free_slot(tab, i);
        }
    }
    return nullptr;
}
