#include "service.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "main.h"

std::mutex gs_state_mutex;
sr_status sensors;

int tiltd_shell(const char *cmd)
{
    return system(cmd);
}

void tiltd_child_signal_handler(int)
{
    int saved = errno;
    // Shell commands' children land here too; their own wait may then find
    // nothing, which the service does not examine.
    if (waitpid(-1, nullptr, WNOHANG) != 0) {
        static const char line[] = "extra 'tiltd' process collected.\n";
        ssize_t n = write(STDOUT_FILENO, line, sizeof line - 1);
        (void)n;
    }
    errno = saved;
}

void tiltd_install_signal(int signo, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
}
