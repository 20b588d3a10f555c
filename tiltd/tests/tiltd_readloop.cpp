// Benchmark floor: the attribute reads of one update pass (inclinometer x
// and y, magnetometer triple) and its 50 ms sleep, nothing else.
//   tiltd_readloop PASSES
// Prints "passes N cpu_ns T" with the thread CPU time of the loop.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

void read_attr(const char *path, size_t n)
{
    char buf[64];
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return;
    ssize_t r = read(fd, buf, n);
    (void)r;
    close(fd);
}

long long thread_ns()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    int passes = argc > 1 ? atoi(argv[1]) : 100;
    long long t0 = thread_ns();
    for (int i = 0; i < passes; i++) {
        usleep(50 * 1000);
        read_attr("/sys/bus/iio/devices/iio:device0/in_incli_x_raw", 12);
        read_attr("/sys/bus/iio/devices/iio:device0/in_incli_y_raw", 12);
        read_attr("/sys/bus/iio/devices/iio:device1/read_magn_all_axis", 31);
    }
    printf("passes %d cpu_ns %lld\n", passes, thread_ns() - t0);
    return 0;
}
