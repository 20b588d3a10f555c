/*
 * Prints a program's start banner, turning a compiler-style date such as "May  6 2019" into
 * "2019-5-6" and falling back to the date as given when it cannot be read.
 */
#include "build_time.h"

#include <cstring>

static const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void print_build_time(FILE *out, const char *program, const char *version, const char *date, const char *time)
{
    char text[60];
    char month[10] = "";
    int day = 0, year = 0;

    int n = sscanf(date, "%9s %d %d", month, &day, &year);
    if (n < 3) {
        fprintf(out, "kro:err format  __DATE__ err you want to sscanf %d num but only sscanf %d num \n", 3, n);
        snprintf(text, sizeof(text), "%s", date);
    } else {
        int mon = 0;
        for (int i = 0; i < 12; i++) {
            // Compares only as many characters as were read, and the first hit wins: "May" gives
            // 5, while "June" matches nothing because "Jun" ends earlier.
            if (!strncmp(month_names[i], month, strlen(month))) {
                mon = i + 1;
                break;
            }
        }
        if (mon) {
            snprintf(text, sizeof(text), "%d-%d-%d ", year, mon, day);
        } else {
            fprintf(out, "unsporrt [%s] process!!!\r\n", month);
            snprintf(text, sizeof(text), "%s", date);
        }
    }
    size_t used = strlen(text);
    // The size passed is what remains after the date, so a long date cuts the time off.
    snprintf(text + used, sizeof(text) - used, "%s ", time);
    fprintf(out, "%s Ver %s Build Time : %s \r\n", program, version, text);
}

void PrintfBuildTime(const char *program, const char *version)
{
    print_build_time(stdout, program, version, __DATE__, __TIME__);
}
