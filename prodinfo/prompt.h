// Voice prompts: a ring of prompt names filled by producers and emptied by
// a consumer thread outside this program, and the MP3 prompt player
// (madplay into aplay).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

constexpr int PROMPT_RING_LEN = 30;
constexpr int PROMPT_NAME_MAX = 7;
constexpr int PROMPT_PRIORITY = 1;
constexpr const char *PROMPT_AUDIO_DIR = "/mnt/platform/audio";

// 0 mute, 1 Chinese, 2 English, 3 User; set on the consumer's side
extern std::atomic<uint8_t> prompt_fallback_language;
extern std::atomic<uint8_t> prompt_language;

// Guarded by prompt_mutex
extern char prompt_ring[PROMPT_RING_LEN][PROMPT_NAME_MAX + 1];
extern uint8_t prompt_write_index;   // entry written last
extern uint8_t prompt_read_index;    // entry taken last; equal: empty
extern uint8_t prompt_busy;
extern uint8_t prompt_queue_mode;
extern uint8_t prompt_priority_count;
extern pthread_mutex_t prompt_mutex;
extern pthread_cond_t prompt_cond;

void prompt_enqueue(const char *text, int mode);
// Called by the consumer with prompt_mutex held.
int prompt_queue_pending();
void prompt_stop();

int play_prompt(const char *name);
void play_mp3(const char *path);
int mp3_duration_ms(const char *path);
int mp3_bitrate_kbps(int index, int layer, int version);
