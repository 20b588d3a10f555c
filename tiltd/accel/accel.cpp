// Accelerometer front end and level calibration.
#include "accel/accel.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "accel/adis16209.h"
#include "accel/mma8451.h"

namespace {
// Puts one accelerometer driver at a time behind a common set of calls. accel_init looks the model
// up in a table, copies its operations into accel_dev and opens it; the reading, speed and
// calibration calls then go through that copy, and print a message instead when no sensor is open.
// Level calibration carries a record between the driver and a file under /var whose name
// accel_init derives, so it has to follow a successful init. The numeric helpers at the end serve
// the drivers' angle and noise calculations.
constexpr double PI = 3.141592653589793;

accel_device *const ac_dev_list[] = {&adis16209_dev, &mma8451_dev};

const char *const not_open_msg = "please open sensor first.";
}  // namespace

accel_device accel_dev = {nullptr, nullptr};
int g_isSensorOpened_b = 0;
char ac_horizon_para_file[128];

int accel_init(accel_model model)
{
    if (model.name == nullptr) {
        puts("Please be specific with sensor model.");
        return -1;
    }
    // The previous sensor is closed while accel_dev still holds its operations; once the table is
    // replaced, its close function could no longer be reached.
    accel_close();
    accel_dev = {nullptr, nullptr};
    const size_t n = strlen(model.name);
    for (accel_device *d : ac_dev_list) {
        // Only as many characters as the caller gave are compared, so a prefix is enough and the
        // first match in the list wins: "mma" selects mma8451.
        if (strncmp(d->model->name, model.name, n) != 0)
            continue;
        accel_dev = *d;
        int ret = accel_dev.ops->open_pfn(model);
        if (ret != 0) {
            // A failed open leaves no operations behind, and the open flag is still 0 from
            // accel_close.
            accel_dev = {nullptr, nullptr};
            return ret;
        }
        g_isSensorOpened_b = 1;
        // The file takes the full name from the table, not the caller's prefix: "mma" still leads
        // to /var/mma8451_coeff.
        snprintf(ac_horizon_para_file, sizeof ac_horizon_para_file, "/var/%s_coeff", d->model->name);
        return 0;
    }
    printf("accel: no such device <%s>\n", model.name);
    return -1;
}

void accel_close()
{
    if (g_isSensorOpened_b && accel_dev.ops != nullptr) {
        accel_dev.ops->close_pfn();
        accel_dev = {nullptr, nullptr};
    }
    g_isSensorOpened_b = 0;
}

void accel_read_incli(float *x, float *y, float *t)
{
    if (!g_isSensorOpened_b) {
        puts(not_open_msg);
        return;
    }
    accel_dev.ops->read_incli_pfn(x, y, t);
}

void accel_read_rawincli(float *x, float *y, float *t)
{
    if (!g_isSensorOpened_b) {
        puts(not_open_msg);
        return;
    }
    // The mma8451 table has no raw reader, so with that model the outputs keep what the caller had
    // in them.
    if (accel_dev.ops->read_rawincli_pfn != nullptr)
        accel_dev.ops->read_rawincli_pfn(x, y, t);
}

int accel_setSpeed(int hz)
{
    if (!g_isSensorOpened_b) {
        puts(not_open_msg);
        return -1;
    }
    return accel_dev.ops->setSpeed_pfn(hz);
}

void accel_read_x_incli(double *)
{
    if (!g_isSensorOpened_b)
        puts(not_open_msg);
}

void accel_read_y_incli(double *)
{
    if (!g_isSensorOpened_b)
        puts(not_open_msg);
}

int accel_levelCalibrate(char rw, int (*cb)(void *para, int size))
{
    printf("%s running with '%c'.\n", __func__, rw);
    if (rw != 'r' && rw != 'w') {
        puts("Please specify read write using 'r' for 'w'");
        return -1;
    }
    if (!g_isSensorOpened_b) {
        puts(not_open_msg);
        return -1;
    }
    // The two directions use different return conventions, which a caller's own callback must
    // follow: a reader gets the buffer's capacity and returns the byte count, a writer gets the
    // record's length and returns 0 for success.
    if (cb == nullptr)
        cb = rw == 'r' ? accel_readpara : accel_savepara;

    // zeroed, so that a short file never hands the model bytes it did not read
    unsigned char buf[ACCEL_PARA_BUF] = {};
    int len = 0;
    if (rw == 'r') {
        len = cb(buf, sizeof buf);
        if (len <= 0) {
            puts("reading accel parameter failed.");
            return -1;
        }
    }
    // for 'r', len tells the model how many bytes were read
    if (accel_dev.ops->levelCalibrate_pfn(buf, &len, rw) != 0) {
        puts("fail to calibrate gravity sensor.");
        return -1;
    }
    if (rw == 'r')
        return 0;
    // Here len is the length the driver set, so only the record is stored and not the whole
    // 100-byte buffer.
    if (cb(buf, len) != 0) {
        puts("writing accel parameter failed.");
        return -1;
    }
    return 0;
}

int accel_readpara(void *para, int size)
{
    int fd = open(ac_horizon_para_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("open %s failed: %s\n", ac_horizon_para_file, strerror(errno));
        return -1;
    }
    ssize_t n = read(fd, para, size);
    close(fd);
    // An empty file counts as a failure, just like a read error.
    return n > 0 ? static_cast<int>(n) : -1;
}

int accel_savepara(void *para, int size)
{
    int fd = open(ac_horizon_para_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        printf("open %s failed: %s\n", ac_horizon_para_file, strerror(errno));
        return -1;
    }
    ssize_t n = write(fd, para, size);
    close(fd);
    // A partial write is reported as a failure; O_TRUNC has already discarded the earlier record
    // by then.
    return n == size ? 0 : -1;
}

bool accel_take_record(const void *coef, int *len, void *rec, int size)
{
    // never apply a tail that did not come from the file
    if (*len < size) {
        printf("level record too short: %d of %d bytes\n", *len, size);
        return false;
    }
    memcpy(rec, coef, size);
    *len = size;
    return true;
}

void accel_write_default(const char *path, const void *rec, int size)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    // nothing reads this file; a short one is no worse than none
    ssize_t n = write(fd, rec, size);
    (void)n;
    close(fd);
}

float pow_v2(float x, float n)
{
    // Whole multiplications are counted, so n = 2 gives x * x, n = 2.5 gives three factors, and n
    // <= 0 gives 1.
    float r = 1;
    for (int i = 0; static_cast<float>(i) < n; i++)
        r *= x;
    return r;
}

float CalTiltByXY(float x_deg, float y_deg)
{
    // For a unit gravity vector the squared z part is cos²y - sin²x, and its root is the cosine of
    // the tilt. With x = y = 30 degrees this is 0.75 - 0.25 = 0.5, the root is 0.707 and the tilt
    // 45 degrees.
    float sinx = static_cast<float>(sin(x_deg * PI / 180));
    float cosy = static_cast<float>(cos(y_deg * PI / 180));
    float temp = pow_v2(cosy, 2) - pow_v2(sinx, 2);
    // The sign is dropped because sqrt of a negative number would give NaN.
    if (temp < 0)
        temp = -temp;
    float root = static_cast<float>(sqrt(temp));
    return static_cast<float>(acos(root) * 180 / PI);
}

float Cal_stdev(const float *data, int size)
{
    if (size <= 0)
        return -1;
    float sum = 0;
    for (int i = 0; i < size; i++)
        sum += data[i];
    float mean = sum / size;
    float sq = 0;
    for (int i = 0; i < size; i++)
        sq += pow_v2(data[i] - mean, 2);
    return static_cast<float>(sqrt(sq / (size - 1)));
}
