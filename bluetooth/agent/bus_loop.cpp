#include "bus_loop.h"

#include <ctime>

// A call sent without waiting gets its reply timeout as a DBusTimeout that
// only a main loop runs; the library's own read-write-dispatch step never
// does, so without this a reply that never comes is awaited for ever.

#define MAX_TIMEOUTS 8

struct armed_timeout {
    DBusTimeout *timeout;
    long long due_ms;   // CLOCK_MONOTONIC
};

static struct armed_timeout armed[MAX_TIMEOUTS];
static int n_armed;

static long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static struct armed_timeout *find(DBusTimeout *timeout)
{
    for (int i = 0; i < n_armed; i++) {
        if (armed[i].timeout == timeout)
            return &armed[i];
    }
    return nullptr;
}

static void rearm(struct armed_timeout *a)
{
    a->due_ms = now_ms() + dbus_timeout_get_interval(a->timeout);
}

static dbus_bool_t add_timeout(DBusTimeout *timeout, void *data)
{
    (void)data;
    if (n_armed == MAX_TIMEOUTS)
        return FALSE;   // the library treats it as lack of memory: the call fails
    armed[n_armed].timeout = timeout;
    rearm(&armed[n_armed]);
    n_armed++;
    return TRUE;
}

static void remove_timeout(DBusTimeout *timeout, void *data)
{
    (void)data;
    struct armed_timeout *a = find(timeout);
    if (a)
        *a = armed[--n_armed];
}

// An interval counts from the moment the timeout is enabled.
static void toggle_timeout(DBusTimeout *timeout, void *data)
{
    (void)data;
    struct armed_timeout *a = find(timeout);
    if (a)
        rearm(a);
}

dbus_bool_t bus_loop_attach(DBusConnection *conn)
{
    return dbus_connection_set_timeout_functions(conn, add_timeout, remove_timeout, toggle_timeout, nullptr,
                                                 nullptr);
}

static struct armed_timeout *next_due(long long *due_ms)
{
    struct armed_timeout *next = nullptr;
    for (int i = 0; i < n_armed; i++) {
        if (dbus_timeout_get_enabled(armed[i].timeout) && (!next || armed[i].due_ms < next->due_ms))
            next = &armed[i];
    }
    if (next)
        *due_ms = next->due_ms;
    return next;
}

// Each due timeout once: handling one may add or remove others, so the
// table is searched again after every handler.
static void run_due_timeouts()
{
    long long now = now_ms();
    long long due;
    struct armed_timeout *a;
    while ((a = next_due(&due)) && due <= now) {
        DBusTimeout *timeout = a->timeout;
        // runs again after its interval unless the handler removes it
        a->due_ms = now + 1 + dbus_timeout_get_interval(timeout);
        dbus_timeout_handle(timeout);
    }
}

dbus_bool_t bus_loop_step(DBusConnection *conn, int timeout_ms)
{
    long long due;
    if (next_due(&due)) {
        long long left = due - now_ms();
        if (left < timeout_ms)
            timeout_ms = left > 0 ? (int)left : 0;
    }
    if (!dbus_connection_read_write_dispatch(conn, timeout_ms))
        return FALSE;
    run_due_timeouts();
    return TRUE;
}
