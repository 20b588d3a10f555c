/* Preloaded before umockdev's library into every program on the emulated
 * board. umockdev's preload holds one lock while it maps a path (open,
 * fopen) and has no fork handlers: a child forked while another thread held
 * it waits for it for ever at its first open. A board's kernel has no such
 * lock, so the emulation keeps forks out of those calls: the calls share a
 * gate that fork() takes whole. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

/* The gate is two counters rather than a pthread lock, so that the
 * sanitizer runtimes do not take it for one of the program's locks. */
static atomic_int inside;   /* calls under way */
static atomic_int forking;  /* a fork is on */

static void enter(void)
{
    for (;;) {
        while (atomic_load(&forking))
            sched_yield();
        atomic_fetch_add(&inside, 1);
        if (!atomic_load(&forking))
            return;
        atomic_fetch_sub(&inside, 1);
    }
}

static void leave(void)
{
    atomic_fetch_sub(&inside, 1);
}

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef FILE *(*fopen_fn)(const char *, const char *);
typedef pid_t (*fork_fn)(void);

#define NEXT(name, type) \
    static type next;    \
    if (!next)           \
    next = (type)dlsym(RTLD_NEXT, name)

static int has_mode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

/* the optional mode argument of open and openat */
#define TAKE_MODE(flags, mode)                          \
    mode_t mode = 0;                                    \
    if (has_mode(flags)) {                              \
        va_list ap;                                     \
        va_start(ap, flags);                            \
        mode = va_arg(ap, mode_t);                      \
        va_end(ap);                                     \
    }

#define GATED_OPEN(name)                                \
    int name(const char *path, int flags, ...)          \
    {                                                   \
        NEXT(#name, open_fn);                           \
        TAKE_MODE(flags, mode);                         \
        enter();                                        \
        int fd = next(path, flags, mode);               \
        leave();                                        \
        return fd;                                      \
    }

#define GATED_OPENAT(name)                              \
    int name(int dir, const char *path, int flags, ...) \
    {                                                   \
        NEXT(#name, openat_fn);                         \
        TAKE_MODE(flags, mode);                         \
        enter();                                        \
        int fd = next(dir, path, flags, mode);          \
        leave();                                        \
        return fd;                                      \
    }

#define GATED_FOPEN(name)                               \
    FILE *name(const char *path, const char *mode)      \
    {                                                   \
        NEXT(#name, fopen_fn);                          \
        enter();                                        \
        FILE *f = next(path, mode);                     \
        leave();                                        \
        return f;                                       \
    }

GATED_OPEN(open)
GATED_OPEN(open64)
GATED_OPENAT(openat)
GATED_OPENAT(openat64)
GATED_FOPEN(fopen)
GATED_FOPEN(fopen64)

pid_t fork(void)
{
    NEXT("fork", fork_fn);
    while (atomic_exchange(&forking, 1))
        sched_yield();
    while (atomic_load(&inside))
        sched_yield();
    pid_t pid = next();
    if (pid == 0)
        atomic_store(&inside, 0);   /* the child has none of the other threads */
    atomic_store(&forking, 0);
    return pid;
}
