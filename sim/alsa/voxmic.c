/*
 * ALSA capture plugin "voxmic": a WAV file (16-bit mono, the stream's rate)
 * as the microphone.
 *
 *   pcm.mic { type voxmic file "/tmp/mic.wav" state "/tmp/mic.state" speed 8 }
 *
 * One period becomes ready every period time / speed. The file plays from
 * its start when it appears or is replaced (rename a new one over it), and
 * goes on where the last capture left it, across opens and processes (the
 * state file keeps the place); after its end the microphone is silent.
 * Frames are produced once: nothing is handed over twice.
 *
 * Like a real microphone it is never digitally silent: "floor N" (default 3)
 * adds noise of up to N steps to everything it delivers.
 *
 * Faults for tests: "xrun N" reports an overrun (error events) at period N
 * of every capture; "pollfds N" reports N poll descriptors.
 *
 * "cue PATH": a capture that starts (first since its open) while PATH exists
 * takes it (removes it) and makes no frames until the file is replaced (or
 * for 10 s), so that what a test says next begins at the capture's first
 * frame, however late the test gets to say it.
 *
 * The state file holds one line: inode, mtime in ns, frames played, frames
 * of the file, CLOCK_MONOTONIC ns when its last frame was captured (0: not
 * yet), 1 while a capture waits at a cue (else 0).
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    snd_pcm_ioplug_t io;
    pthread_mutex_t lock;
    char *file, *state, *cue;
    double speed;
    long xrun_at;
    int nfds;
    int timer;
    /* the file */
    int16_t *data;
    uint64_t frames, pos, ino, mtime;
    uint64_t end_ns;
    /* this capture */
    snd_pcm_uframes_t hw;      /* frames made ready since prepare */
    snd_pcm_uframes_t filled;  /* frames written into the buffer since prepare */
    long periods;
    int xrun_done;
    int started;               /* started once since the open */
    int held;                  /* waiting at a cue since held_ns */
    uint64_t held_ns;
    long floor;
    uint32_t noise;            /* state of the noise generator */
} voxmic_t;

static int16_t noise(voxmic_t *m) {
    if (m->floor <= 0)
        return 0;
    m->noise ^= m->noise << 13;
    m->noise ^= m->noise >> 17;
    m->noise ^= m->noise << 5;
    return (int16_t)((long)(m->noise % (2 * m->floor + 1)) - m->floor);
}

static uint64_t mono_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + ts.tv_nsec;
}

static void save_state(voxmic_t *m) {
    if (!m->state)
        return;
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", m->state);
    FILE *f = fopen(tmp, "w");
    if (!f)
        return;
    fprintf(f, "%llu %llu %llu %llu %llu %d\n", (unsigned long long)m->ino, (unsigned long long)m->mtime,
            (unsigned long long)m->pos, (unsigned long long)m->frames, (unsigned long long)m->end_ns, m->held);
    fclose(f);
    rename(tmp, m->state);
}

/* samples of the data chunk of a WAV file (or the whole file when it has no header) */
static int16_t *load_wav(const char *path, uint64_t *frames) {
    FILE *f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *buf = malloc(size > 0 ? size : 1);
    if (!buf || fread(buf, 1, size, f) != (size_t)size) {
        free(buf);
        fclose(f);
        return NULL;
    }
    fclose(f);
    long off = 0, len = size;
    if (size >= 12 && !memcmp(buf, "RIFF", 4) && !memcmp(buf + 8, "WAVE", 4)) {
        long p = 12;
        len = 0;
        while (p + 8 <= size) {
            uint32_t n = buf[p + 4] | buf[p + 5] << 8 | buf[p + 6] << 16 | (uint32_t)buf[p + 7] << 24;
            if (!memcmp(buf + p, "data", 4)) {
                off = p + 8;
                len = n <= (uint32_t)(size - off) ? (long)n : size - off;
                break;
            }
            p += 8 + n + (n & 1);
        }
    }
    int16_t *data = malloc(len > 0 ? len : 2);
    if (data)
        memcpy(data, buf + off, len);
    free(buf);
    *frames = len / 2;
    return data;
}

/* takes up a new or replaced file; with restore, the place the state file kept */
static void check_file(voxmic_t *m, int restore) {
    struct stat st;
    if (stat(m->file, &st) != 0)
        return;
    uint64_t mtime = (uint64_t)st.st_mtim.tv_sec * 1000000000u + st.st_mtim.tv_nsec;
    if (m->data && st.st_ino == m->ino && mtime == m->mtime)
        return;
    uint64_t frames;
    int16_t *data = load_wav(m->file, &frames);
    if (!data)
        return;
    free(m->data);
    m->data = data;
    m->frames = frames;
    m->ino = st.st_ino;
    m->mtime = mtime;
    m->pos = 0;
    m->end_ns = 0;
    if (restore && m->state) {
        FILE *f = fopen(m->state, "r");
        unsigned long long ino, mt, pos, n, end;
        if (f && fscanf(f, "%llu %llu %llu %llu %llu", &ino, &mt, &pos, &n, &end) == 5 && ino == m->ino &&
            mt == m->mtime && pos <= frames) {
            m->pos = pos;
            m->end_ns = end;
        }
        if (f)
            fclose(f);
    }
    save_state(m);
}

/* ready frames from the timer, at most a buffer ahead of the application */
static void update(voxmic_t *m) {
    uint64_t ticks = 0;
    if (read(m->timer, &ticks, sizeof ticks) != sizeof ticks)
        ticks = 0;
    if (!ticks)
        return;
    uint64_t ino = m->ino, mtime = m->mtime;
    check_file(m, 0);
    if (m->held) {
        if (ino == m->ino && mtime == m->mtime && mono_ns() - m->held_ns < 10000000000ull)
            return;
        m->held = 0;
        save_state(m);
    }
    snd_pcm_ioplug_t *io = &m->io;
    m->periods += (long)ticks;
    snd_pcm_uframes_t hw = m->hw + ticks * io->period_size;
    if (hw - io->appl_ptr > io->buffer_size)
        hw = io->appl_ptr + io->buffer_size;
    m->hw = hw;
}

static int voxmic_start(snd_pcm_ioplug_t *io) {
    voxmic_t *m = io->private_data;
    pthread_mutex_lock(&m->lock);
    double secs = (double)io->period_size / io->rate / m->speed;
    struct itimerspec its;
    its.it_interval.tv_sec = (time_t)secs;
    its.it_interval.tv_nsec = (long)((secs - (time_t)secs) * 1e9);
    if (!its.it_interval.tv_sec && its.it_interval.tv_nsec < 100000)
        its.it_interval.tv_nsec = 100000;
    its.it_value = its.it_interval;
    /* only where a capture begins: a restart after an overrun is the same capture */
    if (!m->started && m->cue && unlink(m->cue) == 0) {
        m->held = 1;
        m->held_ns = mono_ns();
        save_state(m);
    }
    m->started = 1;
    timerfd_settime(m->timer, 0, &its, NULL);
    pthread_mutex_unlock(&m->lock);
    return 0;
}

static int voxmic_stop(snd_pcm_ioplug_t *io) {
    voxmic_t *m = io->private_data;
    struct itimerspec its;
    memset(&its, 0, sizeof its);
    pthread_mutex_lock(&m->lock);
    timerfd_settime(m->timer, 0, &its, NULL);
    save_state(m);
    pthread_mutex_unlock(&m->lock);
    return 0;
}

static int voxmic_prepare(snd_pcm_ioplug_t *io) {
    voxmic_t *m = io->private_data;
    voxmic_stop(io);
    pthread_mutex_lock(&m->lock);
    uint64_t ticks;
    while (read(m->timer, &ticks, sizeof ticks) == sizeof ticks)
        ;
    m->hw = m->filled = 0;
    m->periods = 0;
    pthread_mutex_unlock(&m->lock);
    return 0;
}

static snd_pcm_sframes_t voxmic_pointer(snd_pcm_ioplug_t *io) {
    voxmic_t *m = io->private_data;
    pthread_mutex_lock(&m->lock);
    update(m);
    snd_pcm_sframes_t hw = (snd_pcm_sframes_t)(m->hw % io->buffer_size);
    pthread_mutex_unlock(&m->lock);
    return hw;
}

/* Fills the part of [offset, offset + size) that holds new frames; ALSA
 * asks again for frames that the application has not taken yet. */
static snd_pcm_sframes_t voxmic_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                         snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    voxmic_t *m = io->private_data;
    pthread_mutex_lock(&m->lock);
    snd_pcm_uframes_t appl_off = io->appl_ptr % io->buffer_size;
    snd_pcm_uframes_t start = io->appl_ptr + (offset + io->buffer_size - appl_off) % io->buffer_size;
    char *base = (char *)areas[0].addr + areas[0].first / 8;
    for (snd_pcm_uframes_t i = 0; i < size; i++) {
        snd_pcm_uframes_t abs = start + i;
        if (abs < m->filled)
            continue;
        if (abs >= m->hw)
            break;
        int32_t s = noise(m);
        if (m->data && m->pos < m->frames) {
            s += m->data[m->pos++];
            if (m->pos == m->frames)
                m->end_ns = mono_ns();
        }
        s = s > 32767 ? 32767 : s < -32768 ? -32768 : s;
        int16_t v = (int16_t)s;
        memcpy(base + (offset + i) * areas[0].step / 8, &v, sizeof v);
        m->filled = abs + 1;
    }
    save_state(m);
    pthread_mutex_unlock(&m->lock);
    return size;
}

static int voxmic_poll_count(snd_pcm_ioplug_t *io) {
    voxmic_t *m = io->private_data;
    return m->nfds;
}

static int voxmic_poll_descriptors(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int space) {
    voxmic_t *m = io->private_data;
    unsigned int n = space < (unsigned)m->nfds ? space : (unsigned)m->nfds;
    for (unsigned int i = 0; i < n; i++) {
        pfd[i].fd = m->timer;
        pfd[i].events = POLLIN;
        pfd[i].revents = 0;
    }
    return (int)n;
}

static int voxmic_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
                               unsigned short *revents) {
    voxmic_t *m = io->private_data;
    (void)pfd;
    (void)nfds;
    pthread_mutex_lock(&m->lock);
    update(m);
    int xrun = m->xrun_at > 0 && !m->xrun_done && m->periods >= m->xrun_at;
    snd_pcm_uframes_t avail = m->hw - io->appl_ptr;
    pthread_mutex_unlock(&m->lock);
    if (xrun) {
        m->xrun_done = 1;
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
        *revents = POLLIN | POLLERR;
        return 0;
    }
    *revents = avail >= io->period_size ? POLLIN : 0;
    return 0;
}

static int voxmic_close(snd_pcm_ioplug_t *io) {
    voxmic_t *m = io->private_data;
    m->held = 0;   /* a closed capture waits for nothing */
    save_state(m);
    close(m->timer);
    pthread_mutex_destroy(&m->lock);
    free(m->data);
    free(m->file);
    free(m->state);
    free(m->cue);
    free(m);
    return 0;
}

static const snd_pcm_ioplug_callback_t voxmic_callback = {
    .start = voxmic_start,
    .stop = voxmic_stop,
    .pointer = voxmic_pointer,
    .transfer = voxmic_transfer,
    .close = voxmic_close,
    .prepare = voxmic_prepare,
    .poll_descriptors_count = voxmic_poll_count,
    .poll_descriptors = voxmic_poll_descriptors,
    .poll_revents = voxmic_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(voxmic) {
    (void)root;
    const char *file = NULL, *state = NULL, *cue = NULL;
    double speed = 1.0;
    long xrun_at = 0, nfds = 1, rate = 16000, floor = 3;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
            continue;
        if (!strcmp(id, "file") && snd_config_get_string(n, &file) >= 0)
            continue;
        if (!strcmp(id, "state") && snd_config_get_string(n, &state) >= 0)
            continue;
        if (!strcmp(id, "cue") && snd_config_get_string(n, &cue) >= 0)
            continue;
        if (!strcmp(id, "speed") && (snd_config_get_ireal(n, &speed) >= 0))
            continue;
        if (!strcmp(id, "xrun") && snd_config_get_integer(n, &xrun_at) >= 0)
            continue;
        if (!strcmp(id, "pollfds") && snd_config_get_integer(n, &nfds) >= 0)
            continue;
        if (!strcmp(id, "rate") && snd_config_get_integer(n, &rate) >= 0)
            continue;
        if (!strcmp(id, "floor") && snd_config_get_integer(n, &floor) >= 0)
            continue;
        SNDERR("voxmic: unknown or bad field %s", id);
        return -EINVAL;
    }
    if (!file || stream != SND_PCM_STREAM_CAPTURE || speed <= 0 || nfds < 1)
        return -EINVAL;

    voxmic_t *m = calloc(1, sizeof *m);
    if (!m)
        return -ENOMEM;
    m->file = strdup(file);
    m->state = state ? strdup(state) : NULL;
    m->cue = cue ? strdup(cue) : NULL;
    m->speed = speed;
    m->xrun_at = xrun_at;
    m->nfds = (int)nfds;
    m->floor = floor;
    m->noise = 0x2545F491u;
    pthread_mutex_init(&m->lock, NULL);
    m->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    check_file(m, 1);

    m->io.version = SND_PCM_IOPLUG_VERSION;
    m->io.name = "voxmic";
    m->io.callback = &voxmic_callback;
    m->io.private_data = m;
    m->io.poll_fd = m->timer;
    m->io.poll_events = POLLIN;
    m->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&m->io, name, stream, mode);
    if (err < 0) {
        close(m->timer);
        free(m->data);
        free(m->file);
        free(m->state);
        free(m->cue);
        free(m);
        return err;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_MMAP_INTERLEAVED, SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int format[] = {SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&m->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&m->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_RATE, rate, rate)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 65536)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        snd_pcm_ioplug_delete(&m->io);
        return err;
    }
    *pcmp = m->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(voxmic);
