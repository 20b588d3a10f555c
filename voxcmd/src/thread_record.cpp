/*
 * Captures 16 kHz mono audio on a thread of its own and hands it to OnRecordHandle straight from
 * the device's mapped buffer. The calls go record_open, record_start, record_stop, record_close:
 * opening sets up the device and starts the thread, which then waits in poll and transfers what
 * has arrived. mutex_mmap keeps a transfer and record_stop's drop apart, and two atomic flags tell
 * the thread to leave the stream alone or to end. Only record_open clears those flags, so a
 * stopped recording must be closed and opened again before the next start.
 */
#include "thread_record.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>

#include "printu.h"
#include "voxcmd.h"

static const char pcm_device[] = "plughw:0,0";
static const snd_pcm_stream_t pcm_stream = SND_PCM_STREAM_CAPTURE;
static const int pcm_mode = 0;
// Must stay an mmap access type, since capture_step reads through snd_pcm_mmap_begin and
// snd_pcm_mmap_commit.
static const snd_pcm_access_t pcm_access = SND_PCM_ACCESS_MMAP_INTERLEAVED;
static const snd_pcm_format_t pcm_format = SND_PCM_FORMAT_S16_LE;
static const unsigned int pcm_rate = 16000;
static const unsigned int pcm_channel = 1;
// In microseconds, as is the period: at 16 kHz this is 32768 frames and the period 2048, so the
// buffer holds 16 periods if the device grants both.
static const unsigned int pcm_buffer_time = 2048000;
static const unsigned int pcm_period_time = 128000;
// Far above the buffer's 32768 frames, so the stream does not start by itself but by
// snd_pcm_start.
static const snd_pcm_uframes_t pcm_start_threshold = 0x7FFFFFFF;
static const int pcm_event = 1;

static snd_pcm_t *pcm_handle;
static snd_pcm_uframes_t pcm_period_size;
static snd_pcm_state_t pcm_state;
static snd_output_t *output;
static struct pollfd *pcm_poll_fd;
static int pcm_poll_fd_count;
static pthread_t tid_record;

static bool record_started;
static pthread_mutex_t mutex_cond_record;
static pthread_cond_t cond_record;
static pthread_mutex_t mutex_mmap;

// Set by record_stop before it takes mutex_mmap: the loop then neither
// restarts the stream after an error nor takes the mutex again, so the
// stop gets it after at most one bounded wait.
static std::atomic<bool> pcm_stopping;
// Set by record_close: the capture thread ends at its next turn. (A flag,
// not a cancellation, so the thread never ends inside a transfer or a call
// into the recognizer, and mutex_mmap is always released.)
static std::atomic<bool> pcm_quit;
// Bound on one wait in poll, so a stream that has gone silent (dropped or
// stopped by an error) cannot keep mutex_mmap from record_stop for ever.
static int pcm_poll_timeout_ms;

// Leaves pcm_period_size and pcm_poll_timeout_ms set on success. Rate and times are requests for
// the nearest the device offers; access, format and channel count must be met exactly.
static int snd_pcm_set_hw_params() {
    printu(LOG_DEBUG, "snd_pcm_set_hw_params\n");
    snd_pcm_hw_params_t *params;
    int err = snd_pcm_hw_params_malloc(&params);
    if (err < 0) {
        printu(LOG_ERR, "snd_pcm_hw_params_malloc : %s\n", snd_strerror(err));
        printu(LOG_ERR, "set hardware params error: %s\n", snd_strerror(err));
        return err;
    }
    unsigned int rate = pcm_rate;
    unsigned int buffer_time = pcm_buffer_time;
    unsigned int period_time = pcm_period_time;
    const char *step;
    // A loop run once, so that break can leave it from any step; step holds the message format for
    // the call being tried.
    do {
        step = "snd_pcm_hw_params_any: %s\n";
        if ((err = snd_pcm_hw_params_any(pcm_handle, params)) < 0)
            break;
        step = "snd_pcm_hw_params_set_access: %s\n";
        if ((err = snd_pcm_hw_params_set_access(pcm_handle, params, pcm_access)) < 0)
            break;
        step = "snd_pcm_hw_params_set_format: %s\n";
        if ((err = snd_pcm_hw_params_set_format(pcm_handle, params, pcm_format)) < 0)
            break;
        step = "snd_pcm_hw_params_set_rate_near: %s\n";
        if ((err = snd_pcm_hw_params_set_rate_near(pcm_handle, params, &rate, nullptr)) < 0)
            break;
        if (rate != pcm_rate) {
            printu(LOG_INFO, "Sample rate does not match:%uHz->%uHz, enable resample\n", pcm_rate, rate);
            step = nullptr;
            if ((err = snd_pcm_hw_params_set_rate_resample(pcm_handle, params, 1)) < 0)
                break;
        }
        step = "snd_pcm_hw_params_set_channels: %s\n";
        if ((err = snd_pcm_hw_params_set_channels(pcm_handle, params, pcm_channel)) < 0)
            break;
        step = "snd_pcm_hw_params_set_buffer_time_near: %s\n";
        if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm_handle, params, &buffer_time, nullptr)) < 0)
            break;
        step = "snd_pcm_hw_params_set_period_time_near: %s\n";
        if ((err = snd_pcm_hw_params_set_period_time_near(pcm_handle, params, &period_time, nullptr)) < 0)
            break;
        // Read back because the device may grant another period than the one asked for;
        // capture_step takes up to this many frames a turn.
        step = "snd_pcm_hw_params_get_period_size: %s\n";
        if ((err = snd_pcm_hw_params_get_period_size(params, &pcm_period_size, nullptr)) < 0)
            break;
        step = "snd_pcm_hw_params: %s\n";
        if ((err = snd_pcm_hw_params(pcm_handle, params)) < 0)
            break;
        snd_pcm_hw_params_free(params);
        // Two periods' worth of time: 2 * 2048 * 1000 / 16000 = 256 ms. The 64-bit constant keeps
        // the product from overflowing where frame counts are 32 bits wide.
        pcm_poll_timeout_ms = (int)(2ull * pcm_period_size * 1000 / rate);
        if (pcm_poll_timeout_ms < 50)
            pcm_poll_timeout_ms = 50;
        return 0;
    } while (false);
    if (step)
        printu(LOG_ERR, step, snd_strerror(err));
    snd_pcm_hw_params_free(params);
    printu(LOG_ERR, "set hardware params error: %s\n", snd_strerror(err));
    return err;
}

static int snd_pcm_set_sw_params() {
    printu(LOG_DEBUG, "snd_pcm_set_sw_params\n");
    snd_pcm_sw_params_t *params = nullptr;
    int err;
    // Each call runs only if the one before succeeded, so err ends up holding the first failure.
    if ((err = snd_pcm_sw_params_malloc(&params)) >= 0 && (err = snd_pcm_sw_params_current(pcm_handle, params)) >= 0 &&
        (err = snd_pcm_sw_params_set_start_threshold(pcm_handle, params, pcm_start_threshold)) >= 0 &&
        (err = snd_pcm_sw_params_set_period_event(pcm_handle, params, pcm_event)) >= 0 &&
        (err = snd_pcm_sw_params(pcm_handle, params)) >= 0) {
        snd_pcm_sw_params_free(params);
        return 0;
    }
    if (params)
        snd_pcm_sw_params_free(params);
    printu(LOG_ERR, "set software params error: %s\n", snd_strerror(err));
    return err;
}

static void destroy_sync() {
    pthread_mutex_destroy(&mutex_mmap);
    pthread_mutex_destroy(&mutex_cond_record);
    pthread_cond_destroy(&cond_record);
}

// what record_open made, on a failure after the device was opened
static void open_failed() {
    free(pcm_poll_fd);
    pcm_poll_fd = nullptr;
    if (pcm_handle)
        snd_pcm_close(pcm_handle);
    pcm_handle = nullptr;
    if (output)
        snd_output_close(output);
    output = nullptr;
    destroy_sync();
}

static void *thread_record(void *);

// On success, returns once the capture thread is running. The mutexes and the condition are made
// before the device because open_failed destroys them, and the thread comes last because it uses
// the handle and the poll descriptors. pthread errors are positive and are negated to match ALSA's
// negative codes.
int record_open() {
    printu(LOG_DEBUG, "record_open\n");
    int err = snd_output_stdio_attach(&output, stdout, 0);
    if (err < 0) {
        printu(LOG_DEBUG, "Capture open error: %s\n", snd_strerror(err));
        return err;
    }
    if ((err = pthread_mutex_init(&mutex_mmap, nullptr)) != 0 ||
        (err = pthread_mutex_init(&mutex_cond_record, nullptr)) != 0) {
        printu(LOG_ERR, "pthread_mutex_init err\n");
        snd_output_close(output);
        output = nullptr;
        return -err;
    }
    if ((err = pthread_cond_init(&cond_record, nullptr)) != 0) {
        printu(LOG_ERR, "pthread_cond_init err\n");
        pthread_mutex_destroy(&mutex_mmap);
        pthread_mutex_destroy(&mutex_cond_record);
        snd_output_close(output);
        output = nullptr;
        return -err;
    }
    // Reset before the thread exists, so that it cannot see values left from an earlier recording.
    record_started = false;
    pcm_stopping.store(false);
    pcm_quit.store(false);

    if ((err = snd_pcm_open(&pcm_handle, pcm_device, pcm_stream, pcm_mode)) < 0 ||
        (err = snd_pcm_set_hw_params()) < 0 || (err = snd_pcm_set_sw_params()) < 0 ||
        (err = snd_pcm_dump(pcm_handle, output)) < 0) {
        printu(LOG_DEBUG, "Capture open error: %s\n", snd_strerror(err));
        open_failed();
        return err;
    }
    pcm_poll_fd_count = snd_pcm_poll_descriptors_count(pcm_handle);
    printu(LOG_DEBUG, "pcm_poll_fd_count: %d\n", pcm_poll_fd_count);
    if (pcm_poll_fd_count <= 0 ||
        !(pcm_poll_fd = static_cast<struct pollfd *>(calloc(pcm_poll_fd_count, sizeof(struct pollfd))))) {
        printu(LOG_ERR, "pcm_poll_fd: Not enough memory\n");
        open_failed();
        return -ENOMEM;
    }
    if ((err = snd_pcm_poll_descriptors(pcm_handle, pcm_poll_fd, pcm_poll_fd_count)) < 0) {
        printu(LOG_DEBUG, "Capture open error: %s\n", snd_strerror(err));
        open_failed();
        return err;
    }
    if ((err = pthread_create(&tid_record, nullptr, thread_record, nullptr)) != 0) {
        printu(LOG_ERR, "pthread record create err\n");
        open_failed();
        return -err;
    }
    // The flag is tested under the mutex that guards its setting, so a signal sent before the wait
    // is not missed, and the loop outlasts spurious wake-ups.
    pthread_mutex_lock(&mutex_cond_record);
    while (!record_started)
        pthread_cond_wait(&cond_record, &mutex_cond_record);
    pthread_mutex_unlock(&mutex_cond_record);
    return 0;
}

int record_start() {
    printu(LOG_DEBUG, "record_start\n");
    int err;
    if ((err = snd_pcm_prepare(pcm_handle)) < 0 || (err = snd_pcm_start(pcm_handle)) < 0) {
        printu(LOG_DEBUG, "Capture start error: %s\n", snd_strerror(err));
        return err;
    }
    return 0;
}

// Must not be called from OnRecordHandle: that runs on the capture thread with mutex_mmap held,
// and the lock here would wait for its own thread.
int record_stop() {
    pcm_stopping.store(true);
    int err = pthread_mutex_lock(&mutex_mmap);
    if (err != 0) {
        printu(LOG_DEBUG, "pthread_mutex_lock error\n");
        return -err;
    }
    // The result is kept rather than returned at once, so that the mutex is released even when the
    // drop fails.
    int drop = snd_pcm_drop(pcm_handle);
    if (drop < 0)
        printu(LOG_DEBUG, "Capture stop error: %s\n", snd_strerror(drop));
    err = pthread_mutex_unlock(&mutex_mmap);
    if (err != 0) {
        printu(LOG_DEBUG, "pthread_mutex_unlock error\n");
        return -err;
    }
    return drop < 0 ? drop : 0;
}

int record_close() {
    printu(LOG_DEBUG, "record_close\n");
    // The thread notices at its next turn, after at most one bounded wait and its transfer. It is
    // joined before the handle and the descriptors go, since it uses them until it ends.
    pcm_quit.store(true);
    pthread_join(tid_record, nullptr);
    snd_pcm_close(pcm_handle);
    pcm_handle = nullptr;
    free(pcm_poll_fd);
    pcm_poll_fd = nullptr;
    snd_output_close(output);
    output = nullptr;
    destroy_sync();
    return 0;
}

// One wait and its transfer or recovery, with mutex_mmap held.
// 0: go on; negative: the capture thread ends.
static int capture_step(snd_pcm_uframes_t *total) {
    int ret = poll(pcm_poll_fd, pcm_poll_fd_count, pcm_poll_timeout_ms);
    if (ret < 0) {
        printu(LOG_ERR, "poll error: %d\n", ret);
        return -1;
    }
    // Nothing came within the bound: returning lets the caller release the mutex, which gives
    // record_stop its chance.
    if (ret == 0)
        return 0;
    unsigned short revents;
    int err = snd_pcm_poll_descriptors_revents(pcm_handle, pcm_poll_fd, pcm_poll_fd_count, &revents);
    if (err < 0) {
        printu(LOG_DEBUG, "Capture proc error: %s\n", snd_strerror(err));
        return err;
    }
    printu(LOG_DEBUG, "revent: 0x%04X\n", revents);
    if (revents == 0)   // a wake-up that is not the device's
        return 0;
    // Only a pure POLLIN is a transfer; POLLIN with an error bit set goes to the recovery below.
    if (revents == POLLIN) {
        snd_pcm_avail_update(pcm_handle);
        const snd_pcm_channel_area_t *areas;
        snd_pcm_uframes_t offset, frames = pcm_period_size;
        // frames goes in as one period and comes back as what lies in one piece at offset, which
        // may be less, as near the buffer's end.
        if ((err = snd_pcm_mmap_begin(pcm_handle, &areas, &offset, &frames)) < 0) {
            printu(LOG_DEBUG, "Capture proc error: %s\n", snd_strerror(err));
            return err;
        }
        // first and step are in bits: with 16-bit mono samples 16 bits apart, offset 2048 is 4096
        // bytes in.
        const char *samples =
            static_cast<const char *>(areas[0].addr) + areas[0].first / 8 + offset * areas[0].step / 8;
        // Handed over before the commit, since the device may write over the frames afterwards;
        // the pointer must not be kept beyond the call.
        OnRecordHandle(samples, frames * areas[0].step / 8);
        *total += frames;
        printu(LOG_DEBUG, "read: %d\n", (int)*total);
        snd_pcm_mmap_commit(pcm_handle, offset, frames);
        return 0;
    }
    pcm_state = snd_pcm_state(pcm_handle);
    printu(LOG_DEBUG, "snd_pcm_state:%d\n", pcm_state);
    // An overrun leaves the stream stopped, and it must be prepared before it can start again.
    if ((err = snd_pcm_prepare(pcm_handle)) < 0) {
        printu(LOG_DEBUG, "Capture proc error: %s\n", snd_strerror(err));
        return err;
    }
    // capture goes on, unless record_stop is dropping the stream
    if (!pcm_stopping.load() && (err = snd_pcm_start(pcm_handle)) < 0) {
        printu(LOG_DEBUG, "Capture proc error: %s\n", snd_strerror(err));
        return err;
    }
    return 0;
}

static void *thread_record(void *) {
    printu(LOG_DEBUG, "thread_record\n");
    pthread_mutex_lock(&mutex_cond_record);
    record_started = true;
    pthread_cond_signal(&cond_record);
    pthread_mutex_unlock(&mutex_cond_record);

    snd_pcm_uframes_t total = 0;
    while (!pcm_quit.load()) {
        if (pcm_stopping.load()) {
            // the stream is being dropped: wait for the close without the mutex
            poll(nullptr, 0, 10);
            continue;
        }
        // Held for a single turn at a time, so that record_stop can come in between two.
        pthread_mutex_lock(&mutex_mmap);
        int ret = capture_step(&total);
        pthread_mutex_unlock(&mutex_mmap);
        if (ret < 0)
            break;
    }
    return nullptr;
}

// Prints the frames' bytes as decimal numbers, 32 to a row, each row headed by its index: byte 70
// is the seventh in row 2.
void pcm_dump(const snd_pcm_channel_area_t *channel_area, snd_pcm_uframes_t uframes_offset,
              snd_pcm_uframes_t uframes_count) {
    const unsigned char *p = static_cast<const unsigned char *>(channel_area->addr) + channel_area->first / 8 +
                             uframes_offset * channel_area->step / 8;
    size_t bytes = uframes_count * channel_area->step / 8;
    for (size_t i = 0; i < bytes; i++) {
        if (i % 32 == 0)
            printf("\n%d------------------\n", (int)(i / 32));
        printf(" %d", p[i]);
    }
}
