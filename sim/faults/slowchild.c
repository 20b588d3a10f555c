/* Preloaded into a program on the emulated board: the child of every fork()
 * waits SIM_CHILD_DELAY_MS (1000 when unset) before it goes on, as a child
 * does on a loaded board that is slow to fork and to be scheduled. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

pid_t fork(void)
{
    pid_t (*real_fork)(void) = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    pid_t pid = real_fork();
    if (pid == 0) {
        const char *e = getenv("SIM_CHILD_DELAY_MS");
        long ms = e ? atol(e) : 1000;
        struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
        while (ms > 0 && nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    return pid;
}
