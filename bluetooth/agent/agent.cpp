/*
 * Serves the agent object that the Bluetooth daemon calls, and follows that daemon as it comes and
 * goes on the bus. A call enters through agent_table into agent_message, which finds the handler
 * by member name and runs it only if the sender is the owner last stored by agent_set_daemon. The
 * pairing handlers read their arguments, then honour do_reject, and only then build an answer.
 * Ending is done through flags: handlers, the signal handler and the pairing callback set them,
 * and the serving loop in main tests them between steps.
 */
#include "agent.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// While this is null, PIN and passkey requests are left unhandled. It must stay allocated for as
// long as messages are dispatched.
char *passkey_value;
int passkey_delay = 0;
// Non-zero turns the four pairing requests into a Rejected error; Cancel and Release ignore it.
int do_reject = 0;
volatile sig_atomic_t __io_canceled = 0;
// Besides ending the loop, this tells main that there is no registration left to withdraw.
volatile sig_atomic_t __io_terminated = 0;
// Cleared while a device is being paired, so that a Release does not end the loop before the
// pairing reply has come.
volatile sig_atomic_t exit_on_release = 1;

// A unique connection name such as ":1.42", not "org.bluez". Empty means that no sender is
// accepted.
static std::string daemon_owner;

void agent_set_daemon(const char *unique_name)
{
    // A std::string must not be assigned from a null pointer; the empty text used instead makes
    // from_daemon turn everyone down.
    daemon_owner = unique_name ? unique_name : "";
}

// The passkey goes only to the daemon the agent registered with; any other
// local process calling the agent's object gets nothing but this error.
static bool from_daemon(DBusMessage *msg)
{
    const char *sender = dbus_message_get_sender(msg);
    // The bus itself fills in the sender with the caller's unique name, so an exact comparison is
    // enough.
    return sender && !daemon_owner.empty() && daemon_owner == sender;
}

static DBusHandlerResult refuse(DBusConnection *conn, DBusMessage *msg)
{
    DBusMessage *reply = dbus_message_new_error(msg, DBUS_ERROR_ACCESS_DENIED, "Not the Bluetooth daemon");
    if (!reply)
        return DBUS_HANDLER_RESULT_NEED_MEMORY;
    dbus_connection_send(conn, reply, nullptr);
    dbus_connection_flush(conn);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// Takes over the caller's reference to the reply. The flush writes the answer out at once, which
// matters for Release, where the loop may end right after the handler returns.
static DBusHandlerResult send_reply(DBusConnection *conn, DBusMessage *reply)
{
    dbus_connection_send(conn, reply, nullptr);
    dbus_connection_flush(conn);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

static DBusHandlerResult reject_reply(DBusConnection *conn, DBusMessage *msg)
{
    DBusMessage *reply = dbus_message_new_error(msg, "org.bluez.Error.Rejected", "");
    if (!reply) {
        fprintf(stderr, "Can't create reply message\n");
        return DBUS_HANDLER_RESULT_NEED_MEMORY;
    }
    return send_reply(conn, reply);
}

// Returns null after logging; callers then return NEED_MEMORY, which makes the library try the
// message again later.
static DBusMessage *new_return(DBusMessage *msg)
{
    DBusMessage *reply = dbus_message_new_method_return(msg);
    if (!reply)
        fprintf(stderr, "Can't create reply message\n");
    return reply;
}

static void delay_answer()
{
    if (passkey_delay) {
        printf("Waiting for %d seconds\n", passkey_delay);
        // Blocks the only serving thread, so no other message is dispatched meanwhile. A caught
        // signal cuts the sleep short and the answer then goes out at once.
        sleep(passkey_delay);
    }
}

// RequestPinCode and RequestPasskey differ only in how the passkey is sent:
// as its text, or as the unsigned number it starts with.
static DBusHandlerResult answer_with_passkey(DBusConnection *conn, DBusMessage *msg, bool as_number)
{
    const char *path;

    if (!passkey_value)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // The path points into msg and must not be freed or used after it.
    if (!dbus_message_get_args(msg, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for %s method", as_number ? "RequestPasskey" : "RequestPinCode");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    // Tested before the reply is built and before the delay, so a refusal goes out without
    // waiting.
    if (do_reject)
        return reject_reply(conn, msg);

    DBusMessage *reply = new_return(msg);
    if (!reply)
        return DBUS_HANDLER_RESULT_NEED_MEMORY;
    printf("%s request for device %s\n", as_number ? "Passkey" : "Pincode", path);
    delay_answer();
    if (as_number) {
        // Conversion stops at the first non-digit: "0042" is sent as 42, "12ab" as 12, and a text
        // without leading digits as 0.
        dbus_uint32_t passkey = strtoul(passkey_value, nullptr, 10);
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &passkey, DBUS_TYPE_INVALID);
    } else {
        // The library wants the address of the value, and for a string the value is itself a
        // pointer.
        dbus_message_append_args(reply, DBUS_TYPE_STRING, &passkey_value, DBUS_TYPE_INVALID);
    }
    return send_reply(conn, reply);
}

static DBusHandlerResult request_pincode_message(DBusConnection *conn, DBusMessage *msg, void *data)
{
    (void)data;
    return answer_with_passkey(conn, msg, false);
}

static DBusHandlerResult request_passkey_message(DBusConnection *conn, DBusMessage *msg, void *data)
{
    (void)data;
    return answer_with_passkey(conn, msg, true);
}

static DBusHandlerResult request_confirmation_message(DBusConnection *conn, DBusMessage *msg, void *data)
{
    (void)data;
    const char *path;
    dbus_uint32_t passkey;

    if (!dbus_message_get_args(msg, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_UINT32, &passkey,
                               DBUS_TYPE_INVALID))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (do_reject)
        return reject_reply(conn, msg);

    DBusMessage *reply = new_return(msg);
    if (!reply)
        return DBUS_HANDLER_RESULT_NEED_MEMORY;
    printf("Confirmation request of %u for device %s\n", passkey, path);
    delay_answer();
    // An empty method return means yes; a refusal is an error reply.
    return send_reply(conn, reply);
}

static DBusHandlerResult authorize_message(DBusConnection *conn, DBusMessage *msg, void *data)
{
    (void)data;
    const char *path, *uuid;

    if (!dbus_message_get_args(msg, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_STRING, &uuid,
                               DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for Authorize method");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (do_reject)
        return reject_reply(conn, msg);

    DBusMessage *reply = new_return(msg);
    if (!reply)
        return DBUS_HANDLER_RESULT_NEED_MEMORY;
    printf("Authorizing request for %s\n", path);
    return send_reply(conn, reply);
}

// Each request is answered before its handler returns, so by the time a Cancel is dispatched
// nothing is pending here; it is only acknowledged.
static DBusHandlerResult cancel_message(DBusConnection *conn, DBusMessage *msg, void *data)
{
    (void)data;
    if (!dbus_message_get_args(msg, nullptr, DBUS_TYPE_INVALID))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

    printf("Request canceled\n");
    DBusMessage *reply = new_return(msg);
    if (!reply)
        return DBUS_HANDLER_RESULT_NEED_MEMORY;
    return send_reply(conn, reply);
}

static DBusHandlerResult release_message(DBusConnection *conn, DBusMessage *msg, void *data)
{
    (void)data;
    if (!dbus_message_get_args(msg, nullptr, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for Release method");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    if (!__io_canceled)
        fprintf(stderr, "Agent has been released\n");
    // Set before the reply is allocated, so the loop ends even if that allocation fails.
    if (exit_on_release)
        __io_terminated = 1;

    DBusMessage *reply = new_return(msg);
    if (!reply)
        return DBUS_HANDLER_RESULT_NEED_MEMORY;
    return send_reply(conn, reply);
}

typedef DBusHandlerResult (*agent_handler)(DBusConnection *, DBusMessage *, void *);

// Names are matched exactly. A row added here gets the sender check in agent_message with no
// further work.
static const struct {
    const char *member;
    agent_handler handler;
} agent_methods[] = {
    {"RequestPinCode", request_pincode_message},
    {"RequestPasskey", request_passkey_message},
    {"RequestConfirmation", request_confirmation_message},
    {"Authorize", authorize_message},
    {"Cancel", cancel_message},
    {"Release", release_message},
};

DBusHandlerResult agent_message(DBusConnection *conn, DBusMessage *msg, void *data)
{
    for (const auto &m : agent_methods) {
        if (dbus_message_is_method_call(msg, AGENT_INTERFACE, m.member)) {
            // Checked before any handler runs, so a stranger's Release cannot stop the agent
            // either.
            if (!from_daemon(msg))
                return refuse(conn, msg);
            return m.handler(conn, msg, data);
        }
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Every path returns NOT_YET_HANDLED: the filter only watches, and other handlers still see the
// message.
DBusHandlerResult agent_filter(DBusConnection *conn, DBusMessage *msg, void *data)
{
    (void)conn;
    (void)data;
    const char *name, *old, *new_owner;

    if (!dbus_message_is_signal(msg, DBUS_INTERFACE_DBUS, "NameOwnerChanged"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // Only the bus daemon itself tells who owns a name; anyone may send a
    // signal that looks like it.
    const char *sender = dbus_message_get_sender(msg);
    if (!sender || strcmp(sender, DBUS_SERVICE_DBUS))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

    if (!dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old, DBUS_TYPE_STRING,
                               &new_owner, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for NameOwnerChanged signal");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    if (!strcmp(name, BLUEZ_SERVICE)) {
        // An empty new owner means that the name was given up. A non-empty one, say ":1.57" after
        // a restart, becomes the only accepted caller.
        if (*new_owner == '\0') {
            fprintf(stderr, "Agent has been terminated\n");
            __io_terminated = 1;
        } else {
            agent_set_daemon(new_owner);
        }
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Does nothing but store a flag, because printing or calling the bus library is not allowed inside
// a signal handler.
void sig_term(int sig)
{
    (void)sig;
    __io_canceled = 1;
}

// The reply is not looked at: success, an error and a timeout all end the loop alike.
void create_paired_device_reply(DBusPendingCall *pending, void *user_data)
{
    (void)pending;
    (void)user_data;
    __io_terminated = 1;
}

void usage()
{
    printf("Bluetooth agent ver %s\n\n", "4.101");
    printf("Usage:\n"
           "\tagent [--adapter adapter-path] [--path agent-path] <passkey> [<device>]\n"
           "\n");
}

const DBusObjectPathVTable agent_table = {
    nullptr, agent_message, nullptr, nullptr, nullptr, nullptr,
};
