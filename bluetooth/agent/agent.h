// The agent object for the Bluetooth daemon, and the process-wide agent state.
#pragma once

#include <dbus/dbus.h>

#include <csignal>

#define BLUEZ_SERVICE "org.bluez"
#define AGENT_INTERFACE "org.bluez.Agent"

extern char *passkey_value;
extern int passkey_delay;
extern int do_reject;
extern volatile sig_atomic_t __io_canceled;
extern volatile sig_atomic_t __io_terminated;
extern volatile sig_atomic_t exit_on_release;

extern const DBusObjectPathVTable agent_table;

DBusHandlerResult agent_message(DBusConnection *conn, DBusMessage *msg, void *data);
DBusHandlerResult agent_filter(DBusConnection *conn, DBusMessage *msg, void *data);
void sig_term(int sig);
void create_paired_device_reply(DBusPendingCall *pending, void *user_data);
void usage();

// The bus connection that owns "org.bluez": the only caller the agent
// answers. Set from the daemon's reply at set-up, followed through
// NameOwnerChanged.
void agent_set_daemon(const char *unique_name);
