// Start-up pieces of the service that main wires together.
#ifndef TILTD_SERVICE_H
#define TILTD_SERVICE_H

// SIGCHLD: reaps at most one ended child per delivery
void tiltd_child_signal_handler(int signal);

// Installs handler with persistent, restarting semantics (as signal() on
// this platform).
void tiltd_install_signal(int signo, void (*handler)(int));

#endif
