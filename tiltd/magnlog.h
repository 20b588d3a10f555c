// Magnetometer data logs under /var/tiltd: numbered logs switched by
// signals 40 and 41.
#ifndef TILTD_MAGNLOG_H
#define TILTD_MAGNLOG_H

#include <atomic>
#include <cstddef>

// Tilt-compensated log switch (signal 41)
extern std::atomic<int> gs_tiltcomp_log_en;

// Opens the next numbered log "<prefix><n>": the first n from 0 to last
// whose file does not exist; when all exist, the whole set is removed and
// 0 is used. Writes the chosen name into name (size bytes) and returns the
// descriptor of the new, empty file, or -1 when it cannot be created.
int magnlog_open_numbered(const char *prefix, int last, char *name, size_t size);

// Appends one line of three values with a single write.
void magnlog_write3(int fd, float x, float y, float z, const char *format = "%f\t%f\t%f\n");

// Tilt-compensated log writer, one call per update pass.
void logMagntilt(float x, float y, float z);

// Handlers of signals 40 (fitted log) and 41 (tilt-compensated log).
void magnlog_signal_handler(int signal);
void magntiltlog_signal_handler(int signal);

#endif
