// ALSA capture feeding the recognizer, one capture at a time.
#ifndef THREAD_RECORD_H
#define THREAD_RECORD_H

#include <alsa/asoundlib.h>

int record_open();
int record_start();
int record_stop();
int record_close();
void pcm_dump(const snd_pcm_channel_area_t *channel_area, snd_pcm_uframes_t uframes_offset,
              snd_pcm_uframes_t uframes_count);

#endif
