/* Preloaded into a program on the emulated board: every fork() fails with
 * the error number in SIM_FORK_ERRNO (EAGAIN when unset), as it does on the
 * board under memory pressure or at the process limit. The shell commands'
 * children are spawned without fork() and are not affected. */
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

pid_t fork(void)
{
    const char *e = getenv("SIM_FORK_ERRNO");
    errno = e && atoi(e) > 0 ? atoi(e) : EAGAIN;
    return -1;
}
