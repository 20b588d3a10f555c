// Listening state on the board's LEDs.
#ifndef IDC_LED_H
#define IDC_LED_H

int IdcInit();
int IdcStartAudioRec();
int IdcStopAudioRec();
int IdcSpeechStart();
int IdcSpeechEnd();
int IdcConfirmStart();
int IdcConfirmEnd();
int IdcResponseTimeout();
int IdcSpeechTimeout();

#endif
