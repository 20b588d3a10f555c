/*
 * Shows the listening state on three LEDs by setting their trigger and brightness. Recording and
 * confirmation are steady lights, while heard speech blinks by the timer trigger. IdcInit first
 * puts all three in a known dark state, with no trigger left to drive them.
 */
#include "idc_led.h"

#include <initializer_list>

#include "libvorta_led.h"

// index: 0 capture running, 1 speech heard, 2 waiting for confirmation
static const char *const led_name[] = {"gprs_signal_led", "gprs_data_led", "gps_signal_led"};
static const char *const led_trigger[] = {"none", "timer"};
static const char *const led_none[] = {"1", "0"};

enum { LED_REC, LED_SPEECH, LED_CONFIRM };
enum { TRIG_NONE, TRIG_TIMER };
// Indices into led_none, not levels: LED_ON is 0 and picks "1".
enum { LED_ON, LED_OFF };

// the program runs the same without the LEDs: write results are ignored
int IdcInit() {
    for (int led : {LED_SPEECH, LED_REC, LED_CONFIRM}) {
        LEDSetTrigger(led_name[led], led_trigger[TRIG_NONE]);
        LEDSetNone(led_name[led], led_none[LED_OFF]);
    }
    return 0;
}

int IdcStartAudioRec() {
    LEDSetNone(led_name[LED_REC], led_none[LED_ON]);
    return 0;
}

int IdcStopAudioRec() {
    LEDSetNone(led_name[LED_REC], led_none[LED_OFF]);
    return 0;
}

int IdcSpeechStart() {
    LEDSetTrigger(led_name[LED_SPEECH], led_trigger[TRIG_TIMER]);
    return 0;
}

int IdcSpeechEnd() {
    // The timer trigger comes off first, so that it no longer drives the LED when the off level is
    // written.
    LEDSetTrigger(led_name[LED_SPEECH], led_trigger[TRIG_NONE]);
    LEDSetNone(led_name[LED_SPEECH], led_none[LED_OFF]);
    return 0;
}

int IdcConfirmStart() {
    LEDSetNone(led_name[LED_CONFIRM], led_none[LED_ON]);
    return 0;
}

int IdcConfirmEnd() {
    LEDSetNone(led_name[LED_CONFIRM], led_none[LED_OFF]);
    return 0;
}

int IdcResponseTimeout() { return 0; }

int IdcSpeechTimeout() { return 0; }
