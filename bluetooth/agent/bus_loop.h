// The serving loop's one step, with the bus library's timeouts run in it.
#pragma once

#include <dbus/dbus.h>

// Hands the connection's timeouts (the reply timeout of every call sent
// with a reply expected) to this loop. Call before the first such call.
dbus_bool_t bus_loop_attach(DBusConnection *conn);

// Reads, writes and dispatches for at most `timeout_ms`, then runs the
// timeouts that have come due. FALSE once the connection is closed.
dbus_bool_t bus_loop_step(DBusConnection *conn, int timeout_ms);
