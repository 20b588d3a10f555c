// Fuzz target: read_hci_event on any byte stream and any buffer size.
// The first input byte picks the buffer size (small and negative included);
// the rest is what the line delivers before it closes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "texas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    int bufsize = (int)(data[0] % 112) - 4;
    data++;
    size--;

    int fds[2];
    if (pipe(fds) < 0)
        abort();
    if (size && write(fds[1], data, size) != (ssize_t)size)
        abort();
    close(fds[1]);

    // exactly bufsize bytes, so that a write past the end is caught
    std::vector<unsigned char> buf(bufsize > 0 ? bufsize : 0);
    unsigned char *p = bufsize > 0 ? buf.data() : nullptr;
    int r = read_hci_event(fds[0], p, bufsize);
    close(fds[0]);

    if (r == -1)
        return 0;
    // a stored event: indicator first, and just the bytes its length asked for
    const uint8_t *ind = (const uint8_t *)memchr(data, 0x04, size);
    if (r < 3 || r > bufsize || !ind || buf[0] != 0x04)
        abort();
    size_t at = ind - data;
    int want = 3 + (data[at + 2] < bufsize - 3 ? data[at + 2] : bufsize - 3);
    if (r != want || memcmp(buf.data(), ind, r) != 0)
        abort();
    return 0;
}
