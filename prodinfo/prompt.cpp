/*
 * Queues prompt names in a ring and plays a prompt by running madplay into aplay as child
 * processes. prompt_enqueue splits a text at blanks and stores the names after prompt_write_index;
 * prompt_queue_pending compares the two indices and keeps prompt_busy in step with them.
 * play_prompt picks a file by language and hands it to play_mp3, which starts a detached pipeline
 * and then sleeps for a duration worked out from the file size and its first header. The queue
 * state is shared under prompt_mutex, while the two language values are atomics read without it.
 */
#include "prompt.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char **environ;

std::atomic<uint8_t> prompt_fallback_language{0};
std::atomic<uint8_t> prompt_language{0};

char prompt_ring[PROMPT_RING_LEN][PROMPT_NAME_MAX + 1];
uint8_t prompt_write_index;
uint8_t prompt_read_index;
uint8_t prompt_busy;
uint8_t prompt_queue_mode;
uint8_t prompt_priority_count;
pthread_mutex_t prompt_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t prompt_cond = PTHREAD_COND_INITIALIZER;

namespace {

constexpr const char *FOLDERS[4] = {"", "cn", "en", "user"};

uint8_t next_index(uint8_t i)
{
    return static_cast<uint8_t>((i + 1) % PROMPT_RING_LEN);
}

// Runs a command to its end, without a shell; its status is not looked at.
void run(const char *const argv[])
{
    pid_t pid;
    // posix_spawnp looks the program up on PATH; when it fails, pid holds no child, so waiting on
    // it must be skipped.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
        return;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// madplay decoding `path` into aplay, started in the background: no shell
// sees the path, and an intermediate child that ends at once leaves the
// pipeline to init so no zombie stays behind.
void start_pipeline(const char *path)
{
    pid_t helper = fork();
    if (helper < 0)
        return;
    if (helper == 0) {
        int pipefd[2];
        if (pipe(pipefd) < 0)
            _exit(1);
        pid_t decoder = fork();
        if (decoder == 0) {
            dup2(pipefd[1], STDOUT_FILENO);
            close(pipefd[0]);
            close(pipefd[1]);
            // "--": a path that starts with "-" is still a file
            execlp("madplay", "madplay", "-Q", "-R", "44100", "-o", "wav:-", "--", path,
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        pid_t player = fork();
        if (player == 0) {
            dup2(pipefd[0], STDIN_FILENO);
            close(pipefd[0]);
            // The player has to drop its own copy of the write end, or it would never see the end
            // of its input.
            close(pipefd[1]);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                close(null);
            }
            execlp("aplay", "aplay", "-N", static_cast<char *>(nullptr));
            _exit(127);
        }
        // Leaving here also closes the helper's copies of both pipe ends; _exit does so without
        // flushing stdio buffers inherited from the parent.
        _exit(0);
    }
    while (waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void sleep_ms(long ms)
{
    // 10300 ms becomes 10 s and 300000000 ns. After a signal nanosleep has put the time left into
    // ts, so the loop sleeps only the rest.
    timespec ts{static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// Language 2 and "go" give /mnt/platform/audio/en/go. A path that does not fit is refused rather
// than used cut off: snprintf returns the length it would have needed.
bool prompt_path(char *out, size_t size, uint8_t language, const char *name)
{
    if (language >= 4)
        return false;
    int n = snprintf(out, size, "%s/%s/%s", PROMPT_AUDIO_DIR, FOLDERS[language], name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace

int prompt_queue_pending()
{
    if (prompt_write_index == prompt_read_index) {
        prompt_busy = 0;
        return 0;
    }
    prompt_busy = 1;
    return 1;
}

// Takes no lock itself, since prompt_enqueue calls it with prompt_mutex held and locking again
// would deadlock. prompt_busy stays 1 until prompt_queue_pending finds the ring empty.
void prompt_stop()
{
    if (prompt_busy != 1)
        return;
    const char *const pkill[] = {"pkill", "madplay", nullptr};
    run(pkill);
    // Equal indices mean empty, so this drops the pending names without erasing them.
    prompt_read_index = prompt_write_index;
}

void prompt_enqueue(const char *text, int mode)
{
    pthread_mutex_lock(&prompt_mutex);
    // While the stored mode is 0, an enqueue first interrupts a busy player and drops what is
    // pending, then stores its own mode.
    if (prompt_queue_mode == 0) {
        prompt_stop();
        prompt_queue_mode = static_cast<uint8_t>(mode);
    }
    // A priority text is written right behind the pending priority names, over the ordinary ones.
    // With read index 0, write index 5 and a count of 2, the write index goes back to 2 and the
    // next name lands in slot 3.
    if (mode == PROMPT_PRIORITY)
        prompt_write_index = static_cast<uint8_t>((prompt_read_index + prompt_priority_count) % PROMPT_RING_LEN);

    const char *p = text ? text : "";
    while (*p == ' ')
        ++p;
    while (*p) {
        size_t len = strcspn(p, " ");
        // Only the copy is cut; p still moves on by the full length, so the cut tail does not
        // become a name of its own.
        size_t kept = len < PROMPT_NAME_MAX ? len : PROMPT_NAME_MAX;
        if (mode == PROMPT_PRIORITY)
            ++prompt_priority_count;
        prompt_write_index = next_index(prompt_write_index);
        memcpy(prompt_ring[prompt_write_index], p, kept);
        prompt_ring[prompt_write_index][kept] = '\0';
        p += len;
        while (*p == ' ')
            ++p;
    }
    // Read under the mutex because the consumer changes it; the signal itself can follow the
    // unlock.
    bool idle = prompt_busy == 0;
    pthread_mutex_unlock(&prompt_mutex);
    if (idle)
        pthread_cond_signal(&prompt_cond);
}

// Returns 0 whether or not anything was played. Language 3 tries the user's file first and goes to
// the fallback language if it cannot be opened; language 0 plays nothing.
int play_prompt(const char *name)
{
    uint8_t language = prompt_language.load(std::memory_order_relaxed);
    char path[PATH_MAX];
    if (language == 3) {
        if (!prompt_path(path, sizeof path, 3, name))
            return 0;
        int fd = open(path, O_RDONLY);
        if (fd >= 0)
            close(fd);
        else if (!prompt_path(path, sizeof path, prompt_fallback_language.load(std::memory_order_relaxed), name))
            return 0;
    } else if (language == 0 || !prompt_path(path, sizeof path, language, name)) {
        return 0;
    }
    play_mp3(path);
    return 0;
}

void play_mp3(const char *path)
{
    int ms = mp3_duration_ms(path);
    const char *const stop_player[] = {"pkill", "aplay", nullptr};
    const char *const stop_decoder[] = {"pkill", "madplay", nullptr};
    // Both kills must come before the new pipeline starts, because pkill matches by name and would
    // end the new processes too.
    run(stop_player);
    run(stop_decoder);
    start_pipeline(path);
    // The pipeline runs in the background, so this wait is what keeps the caller here while it
    // plays: 10000 ms of audio waits 10300 ms, and a duration of -1 waits 299 ms.
    sleep_ms(static_cast<long>(ms) + 300);
}

int mp3_duration_ms(const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("open Mp3file %s fail\n", path);
        return -1;
    }
    struct stat st;
    uint8_t header[4];
    int result = -1;
    if (fstat(fd, &st) == 0 && read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header)) {
        // Bytes FB 90 after the sync byte give index 9, layer code 1 and version code 3, which is
        // 128 kbit/s.
        int kbps = mp3_bitrate_kbps(header[2] >> 4, (header[1] >> 1) & 3, (header[1] >> 3) & 3);
        if (kbps > 0) {
            // One kbit/s is one bit per millisecond, so bits divided by kbps are milliseconds:
            // 160000 * 8 / 128 = 10000. The cap below leaves room for the 300 that play_mp3 adds
            // where long has 32 bits.
            long long ms = static_cast<long long>(st.st_size) * 8 / kbps;
            result = ms > INT_MAX - 300 ? INT_MAX - 300 : static_cast<int>(ms);
        }
    }
    close(fd);
    return result;
}

// Takes the raw header codes: layer 3 is Layer I, 2 is Layer II and 1 is Layer III; version 3 is
// MPEG-1 and 2 is MPEG-2.
int mp3_bitrate_kbps(int index, int layer, int version)
{
    // ISO/IEC 11172-3 (MPEG-1) and 13818-3 (MPEG-2), indices 0-14
    static constexpr short MPEG1_L1[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
    static constexpr short MPEG1_L2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static constexpr short MPEG1_L3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr short MPEG2_L1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
    static constexpr short MPEG2_L23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    if (index <= 0 || index >= 15)
        return -1;  // free format, forbidden
    // Stays in place for the code pairs not named below, for example version 0.
    const short *row = MPEG1_L1;
    if (version == 3 && layer == 2)
        row = MPEG1_L2;
    else if (version == 3 && layer == 1)
        row = MPEG1_L3;
    else if (version == 2 && layer == 3)
        row = MPEG2_L1;
    else if (version == 2 && (layer == 2 || layer == 1))
        row = MPEG2_L23;
    return row[index];
}
