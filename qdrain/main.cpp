// qdrain: empties the receiver's three message queues.
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "msq.h"

static int gnssmsq = -1;
static int g_msq_stom = -1;
static int g_msq_mtos = -1;

int main()
{
    // A GNSS queue that cannot be had simply drains nothing.
    gnssmsq = msgget(GNSS_MSQ_KEY, IPC_CREAT | 0666);

    g_msq_stom = msgget(STOM_MSQ_KEY, IPC_CREAT | 0666);
    if (g_msq_stom < 0) {
        fprintf(stderr, "create command message queue fail: %s\n", strerror(errno));
        return 1;
    }
    g_msq_mtos = msgget(MTOS_MSQ_KEY, IPC_CREAT | 0666);
    if (g_msq_mtos < 0) {
        fprintf(stderr, "create response message queue fail: %s\n", strerror(errno));
        return 1;
    }

    msq_drain(g_msq_mtos, "master to slave");
    msq_drain(g_msq_stom, "slave to master");
    msq_drain(gnssmsq, "gnss");
    return 0;
}
