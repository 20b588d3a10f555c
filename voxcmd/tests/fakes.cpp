/*
 * Stands in for the recognizer kit, the capture, the prompts and the LED files, so tests run
 * without any of them. Calls a test may want to check leave a trace in the one global record, and
 * their answers are 0 or a value the test has put there beforehand. That record outlives each
 * test, so it has to be reset before a new check.
 */
#include "fakes.h"

#include <cstdio>

#include "libvorta_led.h"
#include "speech.h"
#include "thread_record.h"

Fakes fakes;

static std::string ids(const ivUInt32 *id, ivUInt32 cnt) {
    // Joins the ids with commas, so 102, 4, 1 gives "102,4,1" and a count of zero gives an empty
    // string.
    std::string s;
    for (ivUInt32 i = 0; i < cnt; i++)
        s += (i ? "," : "") + std::to_string(id[i]);
    return s;
}

int ConfirmSpeech(const ivUInt32 *id, ivUInt32 cnt) {
    fakes.prompts.push_back("confirm:" + ids(id, cnt));
    return 0;
}
int HandleSpeech(const ivUInt32 *id, ivUInt32 cnt) {
    fakes.prompts.push_back("handle:" + ids(id, cnt));
    return 0;
}
int AlarmSpeech() {
    fakes.prompts.push_back("alarm");
    return 0;
}
int ErrSpeech() {
    fakes.prompts.push_back("err");
    return 0;
}

int LEDSetTrigger(const char *name, const char *trigger) {
    fakes.leds.push_back(std::string(name) + "/trigger=" + trigger);
    return 0;
}
int LEDSetNone(const char *name, const char *value) {
    fakes.leds.push_back(std::string(name) + "/brightness=" + value);
    return 0;
}

// The call is counted before the preset result is returned, so a failing step still shows up as
// called.
int record_open() { return fakes.record_calls[0]++, fakes.record_result[0]; }
int record_start() { return fakes.record_calls[1]++, fakes.record_result[1]; }
int record_stop() { return fakes.record_calls[2]++, fakes.record_result[2]; }
int record_close() { return fakes.record_calls[3]++, fakes.record_result[3]; }

extern "C" {
ivStatus EsrCreate(ivHandle *h, TUserOS *) {
    *h = &fakes;
    return 0;
}
ivStatus EsrBuildGrammar(ivHandle, const void *, ivSize) { return 0; }
ivStatus EsrSetParam(ivHandle, ivUInt32, ivInt32) { return 0; }
ivStatus EsrStart(ivHandle, ivCStrA) { return 0; }
ivStatus EsrRun(ivHandle) { return 0; }
ivStatus EsrEndRun(ivHandle) {
    fakes.end_runs++;
    return 0;
}
// Keeps only the sample count, and keeps it for refused blocks too, since the status is returned
// afterwards.
ivStatus EsrAppendAudioData(ivHandle, const ivInt16 *, ivSize n) {
    fakes.appended.push_back({n});
    return fakes.append_status;
}
ivCStrA EsrErrorText(ivStatus s) { return s == 12 ? "ivErr_BufferFull" : "No Error"; }
ivStatus EsrDestroy(ivHandle) { return 0; }
}
