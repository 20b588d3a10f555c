// Voice prompts played through aplay.
#ifndef SPEECH_H
#define SPEECH_H

#include "esr_kit.h"

int ConfirmSpeech(const ivUInt32 *id, ivUInt32 cnt);
int HandleSpeech(const ivUInt32 *id, ivUInt32 cnt);
int AlarmSpeech();
int ErrSpeech();
const char *id2speech(ivUInt32 id);

#endif
