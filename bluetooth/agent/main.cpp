// agent: pairing agent for the Bluetooth daemon on the D-Bus system bus.
#include <getopt.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent.h"
#include "bus_loop.h"

#define ADAPTER_INTERFACE "org.bluez.Adapter"
#define MANAGER_INTERFACE "org.bluez.Manager"

// Long and short options share the letter in the last column, which is what the switch in main
// sees. The all-zero row ends the table.
static const struct option main_options[] = {
    {"adapter", required_argument, nullptr, 'a'},
    {"path", required_argument, nullptr, 'p'},
    {"capabilites", required_argument, nullptr, 'c'},
    {"delay", required_argument, nullptr, 'd'},
    {"reject", no_argument, nullptr, 'r'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

static void print_bus_error(DBusError *err)
{
    if (dbus_error_is_set(err)) {
        fprintf(stderr, "%s\n", err->message);
        // The message text belongs to the error, so it is printed before the error is freed.
        dbus_error_free(err);
    }
}

// Sends a call to the daemon and waits for its reply; on no reply writes
// `failure` and the bus error. The caller owns the reply.
static DBusMessage *call_daemon(DBusConnection *conn, DBusMessage *msg, const char *failure, ...)
    __attribute__((format(printf, 3, 4)));

static DBusMessage *call_daemon(DBusConnection *conn, DBusMessage *msg, const char *failure, ...)
{
    DBusError err;
    dbus_error_init(&err);
    // The -1 selects the library's default timeout. An error reply from the daemon also comes back
    // as null with err set, so callers need to test only for null.
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(conn, msg, -1, &err);
    // The call is used up here whether or not it succeeded; callers must not touch msg afterwards.
    dbus_message_unref(msg);
    if (!reply) {
        va_list ap;
        va_start(ap, failure);
        vfprintf(stderr, failure, ap);
        va_end(ap);
        print_bus_error(&err);
    }
    return reply;
}

static DBusMessage *new_call(const char *path, const char *interface, const char *member)
{
    DBusMessage *msg = dbus_message_new_method_call(BLUEZ_SERVICE, path, interface, member);
    if (!msg)
        fprintf(stderr, "Can't allocate new method call\n");
    return msg;
}

// The adapter's object path from a FindAdapter or DefaultAdapter reply.
static char *adapter_path_of(DBusConnection *conn, DBusMessage *reply)
{
    DBusError err;
    const char *reply_path;

    dbus_error_init(&err);
    if (!dbus_message_get_args(reply, &err, DBUS_TYPE_OBJECT_PATH, &reply_path, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Can't get reply arguments\n");
        print_bus_error(&err);
        dbus_message_unref(reply);
        return nullptr;
    }
    // The path and the sender both point into the reply, so both are used before it is released.
    // The copy belongs to the caller, who frees it.
    char *path = strdup(reply_path);
    // whoever answered for "org.bluez" is the daemon the agent serves
    agent_set_daemon(dbus_message_get_sender(reply));
    dbus_message_unref(reply);
    dbus_connection_flush(conn);
    return path;
}

static char *get_adapter_path(DBusConnection *conn, const char *adapter)
{
    DBusMessage *msg = new_call("/", MANAGER_INTERFACE, "FindAdapter");
    if (!msg)
        return nullptr;
    dbus_message_append_args(msg, DBUS_TYPE_STRING, &adapter, DBUS_TYPE_INVALID);
    DBusMessage *reply = call_daemon(conn, msg, "Can't find adapter %s\n", adapter);
    return reply ? adapter_path_of(conn, reply) : nullptr;
}

static char *get_default_adapter_path(DBusConnection *conn)
{
    DBusMessage *msg = new_call("/", MANAGER_INTERFACE, "DefaultAdapter");
    if (!msg)
        return nullptr;
    DBusMessage *reply = call_daemon(conn, msg, "Can't get default adapter\n");
    return reply ? adapter_path_of(conn, reply) : nullptr;
}

// The reply carries nothing that is used; getting one at all means success. The agent object must
// already be exported, because the daemon may call it as soon as it is registered.
static int register_agent(DBusConnection *conn, const char *adapter_path, const char *agent_path,
                          const char *capabilities)
{
    DBusMessage *msg = new_call(adapter_path, ADAPTER_INTERFACE, "RegisterAgent");
    if (!msg)
        return -1;
    dbus_message_append_args(msg, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_STRING, &capabilities,
                             DBUS_TYPE_INVALID);
    DBusMessage *reply = call_daemon(conn, msg, "Can't register agent\n");
    if (!reply)
        return -1;
    dbus_message_unref(reply);
    return 0;
}

static int unregister_agent(DBusConnection *conn, const char *adapter_path, const char *agent_path)
{
    DBusMessage *msg = new_call(adapter_path, ADAPTER_INTERFACE, "UnregisterAgent");
    if (!msg)
        return -1;
    dbus_message_append_args(msg, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_INVALID);
    DBusMessage *reply = call_daemon(conn, msg, "Can't unregister agent\n");
    if (!reply)
        return -1;
    dbus_message_unref(reply);
    dbus_connection_flush(conn);
    // The object is withdrawn only after the daemon has let go of it; on a failed call it stays
    // exported until the connection is dropped.
    dbus_connection_unregister_object_path(conn, agent_path);
    return 0;
}

// Sent without waiting, because the daemon asks this agent for the PIN while the call is still
// open. A blocking wait would not dispatch those requests, and the pairing could not finish.
static int create_paired_device(DBusConnection *conn, const char *adapter_path, const char *agent_path,
                                const char *capabilities, const char *device)
{
    DBusMessage *msg = new_call(adapter_path, ADAPTER_INTERFACE, "CreatePairedDevice");
    if (!msg)
        return -1;
    dbus_message_append_args(msg, DBUS_TYPE_STRING, &device, DBUS_TYPE_OBJECT_PATH, &agent_path,
                             DBUS_TYPE_STRING, &capabilities, DBUS_TYPE_INVALID);

    // Must precede the send: a Release during pairing would otherwise end the loop before the
    // result arrives.
    exit_on_release = 0;

    DBusPendingCall *pending = nullptr;
    dbus_bool_t sent = dbus_connection_send_with_reply(conn, msg, &pending, -1);
    // The pending call can be null even though the send reported success, namely on a closed
    // connection, so the two results are tested separately.
    if (pending) {
        dbus_pending_call_set_notify(pending, create_paired_device_reply, nullptr, nullptr);
        dbus_pending_call_unref(pending);   // the connection keeps its own reference
    }
    dbus_message_unref(msg);
    if (!sent) {
        fprintf(stderr, "Not enough memory for message send\n");
        return -1;
    }
    return 0;
}

// The bus library aborts the program on a text that is not UTF-8 or an
// object path it cannot send; such arguments are refused before any call.
static bool valid_text(const char *text)
{
    // Null passes, since the device and the adapter are optional.
    return !text || dbus_validate_utf8(text, nullptr);
}

// The order of the steps matters. Timeouts are attached before the first call that expects a
// reply, the adapter lookup records the daemon's bus name before the agent can be asked anything,
// and the object is exported before the daemon is told of it.
int main(int argc, char *argv[])
{
    char default_path[128];
    const char *capabilities = "DisplayYesNo";
    const char *adapter_id = nullptr;
    char *agent_path = nullptr;
    char *device = nullptr;
    char *adapter_path = nullptr;
    char match_string[128];
    int opt;

    // Line buffering lets each line out as it is finished even when the output is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The process id keeps agents running side by side on different paths, for example
    // /org/bluez/agent_1234.
    snprintf(default_path, sizeof(default_path), "/org/bluez/agent_%d", getpid());

    // The leading "+" stops option parsing at the first plain argument, so whatever follows the
    // passkey is taken as positional, even with a dash in front.
    while ((opt = getopt_long(argc, argv, "+a:p:c:d:rh", main_options, nullptr)) != -1) {
        switch (opt) {
        case 'a':
            adapter_id = optarg;
            break;
        case 'p':
            if (optarg[0] != '/' || !dbus_validate_path(optarg, nullptr)) {
                fprintf(stderr, "Invalid path\n");
                exit(1);
            }
            // A repeated option replaces the earlier path; freeing null the first time is allowed.
            free(agent_path);
            agent_path = strdup(optarg);
            break;
        case 'c':
            capabilities = optarg;
            break;
        case 'd':
            // Text that is not a number gives 0, which also means no wait.
            passkey_delay = atoi(optarg);
            // a count of seconds: a negative one means no wait
            if (passkey_delay < 0)
                passkey_delay = 0;
            break;
        case 'r':
            do_reject = 1;
            break;
        case 'h':
            usage();
            exit(0);
        default:
            exit(1);
        }
    }

    // After this argv[0] is the passkey. For "agent -d 2 1234 dev" optind is 3, so argc drops from
    // 5 to 2 and argv[1] is the device.
    argc -= optind;
    argv += optind;
    if (argc < 1) {
        usage();
        exit(1);
    }
    passkey_value = strdup(argv[0]);
    if (argc > 1)
        device = strdup(argv[1]);

    if (!valid_text(passkey_value) || !valid_text(device) || !valid_text(adapter_id) ||
        !valid_text(capabilities)) {
        fprintf(stderr, "Invalid argument: not UTF-8 text\n");
        exit(1);
    }

    if (!agent_path)
        agent_path = strdup(default_path);

    // This is the process's shared connection: it is given back with an unref and must not be
    // closed.
    DBusConnection *conn = dbus_bus_get(DBUS_BUS_SYSTEM, nullptr);
    if (!conn) {
        fprintf(stderr, "Can't get on system bus");
        exit(1);
    }
    // a closed connection ends the serving loop, not the process
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    // the pairing request's reply timeout runs in the serving loop
    if (!bus_loop_attach(conn)) {
        fprintf(stderr, "Not enough memory for bus timeouts\n");
        exit(1);
    }

    if (adapter_id)
        adapter_path = get_adapter_path(conn, adapter_id);
    else
        adapter_path = get_default_adapter_path(conn);
    if (!adapter_path)
        exit(1);

    if (!dbus_connection_register_object_path(conn, agent_path, &agent_table, nullptr)) {
        fprintf(stderr, "Can't register object path for agent\n");
        exit(1);
    }

    int failed;
    // With a device the agent serves just that one pairing; without one it stays registered for
    // whatever the daemon asks until it is stopped.
    if (device)
        failed = create_paired_device(conn, adapter_path, agent_path, capabilities, device);
    else
        failed = register_agent(conn, adapter_path, agent_path, capabilities);
    if (failed) {
        dbus_connection_unref(conn);
        exit(1);
    }

    // The pairing call has only been queued so far; this writes it out.
    dbus_connection_flush(conn);

    if (!dbus_connection_add_filter(conn, agent_filter, nullptr, nullptr))
        fprintf(stderr, "Can't add signal filter");

    // The arg0 part limits the signals to changes of the daemon's own name. The finished rule has
    // 69 characters and fits the buffer.
    snprintf(match_string, sizeof(match_string), "interface=%s,member=NameOwnerChanged,arg0=%s",
             DBUS_INTERFACE_DBUS, BLUEZ_SERVICE);
    // With a null error the library sends the rule without waiting for an answer.
    dbus_bus_add_match(conn, match_string, nullptr);

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_flags = SA_NOCLDSTOP;
    sa.sa_handler = sig_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    // The 500 ms limit bounds how long a signal that lands between this test and the wait can go
    // unnoticed.
    while (!__io_canceled && !__io_terminated) {
        if (!bus_loop_step(conn, 500))
            break;
    }

    // Needed only when the loop ended by a signal or a closed connection. After a Release or the
    // daemon's exit the registration is already gone, and a pairing run never made one.
    if (!__io_terminated && !device)
        unregister_agent(conn, adapter_path, agent_path);

    free(adapter_path);
    free(agent_path);
    free(passkey_value);
    free(device);
    dbus_connection_unref(conn);
    return 0;
}
