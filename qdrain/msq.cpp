#include "msq.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstdio>
#include <cstring>

msq_area gmsq;

int msq_drain(int qid, const char *name)
{
    int failed = 0;
    int taken = 0;
    while (failed < 3) {
        // A text shorter than the sub-id would otherwise show the previous
        // message's bytes.
        memset(&gmsq, 0, sizeof gmsq);
        if (msgrcv(qid, &gmsq, MSQ_TEXT_MAX, 0, IPC_NOWAIT) < 0) {
            failed++;
            continue;
        }
        taken++;
        printf("%s: message id:%d\n", name, static_cast<int>(gmsq.rec.msgid));
        printf("%s: message sub-id:%d\n", name, static_cast<int>(gmsq.rec.subid));
    }
    printf("%s: clean\n", name);
    return taken;
}
