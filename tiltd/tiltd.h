// tiltd client interface: the shared attitude record, the request record of
// the socket /tmp/tiltd, and the client library's functions. The service
// takes its record layout and constants from here too, so both sides agree.
#ifndef TILTD_H
#define TILTD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// System V key of the shared attitude record
#define TILTD_SHM_KEY 0x2F4D2
// Verification value carried by every request and reply
#define TILTD_VERIFY 0x7A4C5444
#define TILTD_SOCKET_PATH "/tmp/tiltd"

enum req_code {
    IDLE = 0,
    REQ_CALIBRATE_AC = 1,
    REQ_CALIBRATE_AC_R = 2,
    REQ_CALIBRATE_MG = 3,
    REQ_CALIBRATE_MGAC_ATTITUDE = 4,
    REQ_CALIBRATE_GY = 5,
    AC_DATA = 6,
    MG_DATA = 7,
    MG_DATA_RAW = 8,
    GY_DATA = 9,
    ORIENTATION_DATA = 10,
};

typedef struct {
    int32_t verify;
    int32_t req;
} tiltd_cmd;

typedef struct {
    char model[20];
    float agl_x;
    float agl_y;
    float agl_z;
} tiltd_ac;

// serves for both the raw and the tilt-compensated field
typedef struct {
    char model[20];
    float x;
    float y;
    float z;
} tiltd_mg;

typedef struct {
    char model[20];
    float pitch;
    float roll;
    float yaw;
} tiltd_gy;

// Until the service writes a field, it holds 0xFF bytes: a float reads as
// the all-ones pattern (not a number), a model field has no terminator.
typedef struct {
    tiltd_ac ac;
    tiltd_mg mg;
    tiltd_mg mg_comp;
    tiltd_gy gy;
    float orientation;
} tiltd_data;

// Client library. Every function returns 0 on success and -1 on failure.
extern int g_socket;
int connect2tiltd(void);
int is_socket_closed(int cs);
int tiltd_set(int req);
int tiltd_sr_name(int type, char *name);
int tiltd_req_data(int type, float *d);
void tiltd_AccelParaToLocal(void);
void tiltd_LocalParaToAccel(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(tiltd_cmd) == 8, "request record is 8 bytes");
static_assert(sizeof(tiltd_data) == 132, "attitude record is 132 bytes");
static_assert(offsetof(tiltd_data, mg) == 32, "mg at 32");
static_assert(offsetof(tiltd_data, mg_comp) == 64, "mg_comp at 64");
static_assert(offsetof(tiltd_data, gy) == 96, "gy at 96");
static_assert(offsetof(tiltd_data, orientation) == 128, "orientation at 128");
#endif

#endif
