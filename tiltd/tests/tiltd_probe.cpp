// Test tool: drives the client library against a running service.
//   tiltd_probe CMD... with CMD one of
//     set N       tiltd_set(N)
//     name T      tiltd_sr_name(T, ...)
//     names T     tiltd_sr_name(T, ...) over and over for about 3 s: the
//                 count of calls, of results 0, and of names longer than
//                 the field allows
//     data T      tiltd_req_data(T, ...), elements preset to 7777
//     sleep MS
//     para        tiltd_AccelParaToLocal()
// One line per command: "<cmd> <arg> -> <result> [values]".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "tiltd.h"

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; i++) {
        const char *c = argv[i];
        if (!strcmp(c, "para")) {
            tiltd_AccelParaToLocal();
            tiltd_LocalParaToAccel();
            printf("para -> done\n");
            continue;
        }
        if (i + 1 >= argc)
            return 2;
        int arg = atoi(argv[++i]);
        if (!strcmp(c, "set")) {
            printf("set %d -> %d\n", arg, tiltd_set(arg));
        } else if (!strcmp(c, "name")) {
            char name[20];
            memset(name, '#', sizeof name);
            name[sizeof name - 1] = '\0';
            int r = tiltd_sr_name(arg, name);
            printf("name %d -> %d <%s>\n", arg, r, name);
        } else if (!strcmp(c, "names")) {
            long calls = 0, found = 0, long_names = 0;
            for (time_t end = time(nullptr) + 3; time(nullptr) < end;) {
                for (int k = 0; k < 10000; k++, calls++) {
                    char name[20];
                    if (tiltd_sr_name(arg, name) == 0) {
                        found++;
                        if (!memchr(name, '\0', sizeof name))
                            long_names++;
                    }
                }
            }
            printf("names %d -> %ld %ld %ld\n", arg, calls, found, long_names);
        } else if (!strcmp(c, "data")) {
            float d[3] = {7777, 7777, 7777};
            int r = tiltd_req_data(arg, d);
            printf("data %d -> %d %g %g %g\n", arg, r, d[0], d[1], d[2]);
        } else if (!strcmp(c, "sleep")) {
            usleep(arg * 1000);
            printf("sleep %d -> 0\n", arg);
        } else {
            return 2;
        }
    }
    return 0;
}
