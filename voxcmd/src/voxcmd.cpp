/*
 * Supplies a speech recognizer with memory, file and message callbacks, compiles two grammars into
 * it and runs it one cycle at a time. VoxcmdInit has to come first, since what follows works on
 * the handle it stores in h_esr_obj. In a cycle, VoxcmdRunOnce starts a thread that stays in
 * EsrRun, calls EsrStart from its own thread and waits for the other to finish. Messages reach
 * CBMsgProc, which opens and closes the capture, drives the LEDs and hands results to OnResult.
 * OnResult passes the word ids to VoxcmdResp and then calls EsrEndRun.
 */
#include "voxcmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "action.h"
#include "idc_led.h"
#include "printu.h"
#include "thread_record.h"

// Filled in by EsrObjCreate and then used from both the caller's thread and the run thread.
ivHandle h_esr_obj;
// One id is enough, because VoxcmdRunOnce joins the thread before it returns.
static pthread_t tid_voxcmd;

// No clean-up: the LEDs keep their state and the device is left to the system.
#define FATAL_ERROR(func)                                                                                   \
    do {                                                                                                    \
        printu(LOG_DEBUG, "\nFatal Error : function %s() at file <%s> line (%d)\n\n", func, __FILE__,       \
               __LINE__);                                                                                   \
        _exit(0);                                                                                           \
    } while (0)

// realloc acts as malloc when p is null, so this one callback serves first allocations as well as
// resizes. If it returns null for a nonzero size, the old block is still valid.
ivPointer CBRealloc(ivPointer, ivPointer p, ivSize nSize) { return realloc(p, nSize); }

void CBFree(ivPointer, ivPointer p) { free(p); }

// Paths are relative to the working directory: a resource named "a.dat" opens "./Resource/a.dat",
// another file type "./a.dat". The FILE pointer itself is the handle, which the other file
// callbacks cast back; null reports a failed open.
ivHandle CBOpenFile(ivPointer, ivCStrA lpFileName, ivUInt32 enMod, ivUInt32 enType) {
    char path[4096];
    snprintf(path, sizeof path, "%s%s", enType == ivFileType_Resource ? "./Resource/" : "./", lpFileName);
    // Any mode but ivFileMode_Write reads. "wb" empties a file that already exists.
    const char *mode = enMod == ivFileMode_Write ? "wb" : "rb";
    FILE *f = fopen(path, mode);
    if (!f)
        printu(LOG_DEBUG, "file open failed : %s, mode: %s\n", path, mode);
    return f;
}

// fclose writes out what stdio still buffers, so a late write error shows up here as false.
ivBool CBCloseFile(ivPointer, ivHandle hFile) { return fclose(static_cast<FILE *>(hFile)) == 0; }

// True means that all nSize bytes arrived. At the end of the file a short read gives false, though
// the bytes that were read are in pBuffer.
ivBool CBReadFile(ivPointer, ivHandle hFile, ivPointer pBuffer, ivUInt32 iPos, ivSize nSize) {
    FILE *f = static_cast<FILE *>(hFile);
    // Any position other than ivFilePos_Current is an offset from the start of the file.
    if (iPos != ivFilePos_Current)
        fseek(f, (long)iPos, SEEK_SET);
    // With an item size of 1 the result counts bytes, so it compares directly with nSize.
    size_t n = fread(pBuffer, 1, nSize, f);
    if (n < nSize)
        printu(LOG_DEBUG, "file read, wanted : %d, read : %d\n", (int)nSize, (int)n);
    return n == nSize;
}

// True says that stdio took all the bytes; they may reach the file only when CBCloseFile flushes
// them.
ivBool CBWriteFile(ivPointer, ivHandle hFile, const void *pBuffer, ivUInt32 iPos, ivSize nSize) {
    FILE *f = static_cast<FILE *>(hFile);
    if (iPos != ivFilePos_Current)
        fseek(f, (long)iPos, SEEK_SET);
    size_t n = fwrite(pBuffer, 1, nSize, f);
    if (n < nSize)
        printu(LOG_DEBUG, "file write, wanted : %d, write : %d", (int)nSize, (int)n);
    return n == nSize;
}

// The LED call comes last, so it is made only once capture is really running.
int MsgToStartAudioRec() {
    if (record_open() < 0)
        return -1;
    if (record_start() < 0)
        return -1;
    IdcStartAudioRec();
    return 0;
}

// Undoes the start in reverse: the stream is stopped before the device is closed, and the LED
// changes only when both have worked.
int MsgToStopAudioRec() {
    if (record_stop() < 0)
        return -1;
    if (record_close() < 0)
        return -1;
    IdcStopAudioRec();
    return 0;
}

int MsgSpeechStart() {
    IdcSpeechStart();
    return 0;
}

int MsgSpeechEnd() {
    IdcSpeechEnd();
    return 0;
}

int MsgResponseTimeout() {
    IdcResponseTimeout();
    return 0;
}

int MsgSpeechTimeout() {
    IdcSpeechTimeout();
    return 0;
}

// The return value is the answer to the recognizer. The start and stop helpers report failure as
// -1, which is turned into status 1 here.
ivStatus CBMsgProc(ivPointer, ivHandle, ivUInt32 uMsg, ivUInt32 wParam, const void *lParam) {
    switch (uMsg) {
    case ivMsg_Sleep:
        // wParam is in milliseconds and usleep takes microseconds: 20 becomes 20000.
        usleep(wParam * 1000u);
        return 0;
    case ivMsg_Yield:
    case ivMsg_Lock:
    case ivMsg_Unlock:
    case 272:
        return 1;
    case ivMsg_Created:
    case ivMsg_Destroyed:
        return 0;
    case ivMsg_ToStartAudioRec:
        printu(LOG_DEBUG, "ivMsg_ToStartAudioRec\n");
        return MsgToStartAudioRec() < 0 ? 1 : 0;
    case ivMsg_ToStopAudioRec:
        printu(LOG_DEBUG, "ivMsg_ToStopAudioRec\n");
        return MsgToStopAudioRec() < 0 ? 1 : 0;
    case ivMsg_SpeechStart:
        printu(LOG_DEBUG, "ivMsg_SpeechStart\n");
        MsgSpeechStart();
        return 0;
    case ivMsg_SpeechEnd:
        printu(LOG_DEBUG, "ivMsg_SpeechEnd\n");
        MsgSpeechEnd();
        return 0;
    case ivMsg_ResponseTimeout:
        printu(LOG_DEBUG, "ivMsg_ResponseTimeout\n");
        // OnResult is not involved in a timeout, so the run is ended here.
        EsrEndRun(h_esr_obj);
        return 13;
    case ivMsg_Result:
        printu(LOG_DEBUG, "ivMsg_Result\n");
        OnResult(wParam, lParam);
        return 0;
    case ivMsg_Trace:
        return 0;
    }
    // Messages that are only logged. One that is neither here nor in the switch is passed over
    // silently with status 0.
    static const struct {
        ivUInt32 msg;
        const char *name;
    } logged[] = {
        {ivMsg_SpeechFlushEnd, "ivMsg_SpeechFlushEnd"}, {ivMsg_NoSpeechDetected, "ivMsg_NoSpeechDetected"},
        {ivMsg_SpeechTimeout, "ivMsg_SpeechTimeout"},   {ivMsg_EndedByUser, "ivMsg_EndedByUser"},
        {ivMsg_AudioCUT, "ivMsg_AudioCUT"},             {ivMsg_AudioNORMAL, "ivMsg_AudioNORMAL"},
        {ivMsg_AudioLOWER, "ivMsg_AudioLOWER"},         {ivMsg_SpeechTooEarly, "ivMsg_SpeechTooEarly"},
    };
    for (const auto &l : logged)
        if (l.msg == uMsg)
            printu(LOG_DEBUG, "%s\n", l.name);
    return 0;
}

// wParam is zero for an empty result, and lParam is read only when it is not. Every path, a failed
// malloc included, reaches EsrEndRun at the bottom.
void OnResult(ivUInt32 wParam, const void *lParam) {
    printu(LOG_DEBUG, "Results arrive++++++++++++++++++++++++++++++\n");
    if (wParam == 0) {
        printu(LOG_DEBUG, "Results empty:%u\n", wParam);
    } else {
        const TEsrResult *result = static_cast<const TEsrResult *>(lParam);   // the others are not looked at
        printu(LOG_DEBUG, "iSyntaxID:%u\n", result->iSyntaxID);
        printu(LOG_DEBUG, "nConfidenceScore:%u\n", result->nConfidenceScore);
        // one id more than needed, so that an empty result is no failure
        ivUInt32 *ids = static_cast<ivUInt32 *>(malloc((result->nSlot + 1) * sizeof(ivUInt32)));
        if (!ids) {
            printu(LOG_DEBUG, "malloc err\n");
        } else {
            printu(LOG_DEBUG, "Candidate:%d\nID: ", 0);
            // The first word of a slot gives its id: three slots whose words have ids 103, 3 and
            // 12 give {103, 3, 12}.
            for (ivUInt32 i = 0; i < result->nSlot; i++) {
                const TSlotInfo &slot = result->pSlots[i];
                // a slot without words gets an id that no prompt or state takes
                ids[i] = slot.nItem && slot.pItems ? slot.pItems[0].nID : 0;
                printu(LOG_DEBUG, "%d ", (int)ids[i]);
            }
            printu(LOG_DEBUG, "\n");
            // The array is freed right after this call, so VoxcmdResp has to copy any ids it wants
            // to keep.
            VoxcmdResp(ids, result->nSlot);
            free(ids);
        }
    }
    EsrEndRun(h_esr_obj);
}

// Takes capture bytes as 16-bit samples: 320 bytes are 160 samples, and an odd last byte is
// dropped.
void OnRecordHandle(const void *pData, ivSize dwSize) {
    ivStatus status = EsrAppendAudioData(h_esr_obj, static_cast<const ivInt16 *>(pData), dwSize / 2);
    if (status != 0)
        printu(LOG_DEBUG, "EsrAppendAudioData:%08x, %s\n", (unsigned)status, EsrErrorText(status));
    // Printed in the form FATAL_ERROR uses, but the process goes on.
    if (status == 1)
        printu(LOG_DEBUG, "\nError : function %s() at file <%s> line (%d)\n\n", "OnRecordHandle", __FILE__,
               __LINE__);
}

void EsrObjCreate() {
    TUserOS os;
    // Fields not set below stay zero.
    memset(&os, 0, sizeof os);
    os.nSize = sizeof os;
    os.lpfnRealloc = CBRealloc;
    os.lpfnFree = CBFree;
    os.lpfnOpenFile = CBOpenFile;
    os.lpfnCloseFile = CBCloseFile;
    os.lpfnReadFile = CBReadFile;
    os.lpfnWriteFile = CBWriteFile;
    os.lpfnMsgProc = CBMsgProc;
    if (EsrCreate(&h_esr_obj, &os) == 1)
        FATAL_ERROR("EsrCreate");
}

// Reads the whole file and compiles it from memory. The buffer has no terminating NUL, so the byte
// count passed along is what marks its end.
void EsrBuildScene(const char *grammar) {
    FILE *f = fopen(grammar, "rb");
    if (!f) {
        // left uncompiled: the program runs without that scene
        printu(LOG_DEBUG, "file open failed : %s, mode: %s\n", grammar, "rb");
        return;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    printu(LOG_DEBUG, "file %s size : %d\n", grammar, (int)size);
    // Covers an empty file and a failed ftell, which gives -1, as well as a failed malloc.
    char *buf = size > 0 ? static_cast<char *>(malloc(size)) : nullptr;
    if (!buf) {
        fclose(f);
        return;
    }
    // The size was found by seeking to the end, from where fread would get nothing.
    fseek(f, 0, SEEK_SET);
    size_t got = fread(buf, 1, size, f);
    if ((long)got < size)
        printu(LOG_DEBUG, "file read, wanted : %d, read : %d\n", (int)size, (int)got);
    fclose(f);
    // what was read is compiled
    ivStatus status = EsrBuildGrammar(h_esr_obj, buf, (ivSize)got);
    free(buf);
    if (status != 0) {
        printu(LOG_DEBUG, "EsrBuildGrammar:%08x, %s\n", (unsigned)status, EsrErrorText(status));
        if (status == 1)
            FATAL_ERROR("EsrBuildGrammar");
    }
}

// The pairs are applied in the order listed, so {5, 500} becomes EsrSetParam(h_esr_obj, 5, 500).
int ParaSet() {
    static const struct {
        ivUInt32 id;
        ivInt32 value;
    } params[] = {{4, -1}, {5, 500}, {10, 1}, {2, 0}, {3, 3000}, {1, 35}};
    for (const auto &p : params)
        if (EsrSetParam(h_esr_obj, p.id, p.value) == 1)
            FATAL_ERROR("EsrSetParam");
    return 0;
}

// The object comes first because the grammars and parameters go into it. The return is always 0: a
// fatal status leaves the process instead.
int VoxcmdInit() {
    EsrObjCreate();
    EsrBuildScene("cmd.bnf");
    EsrBuildScene("confirm.bnf");
    ParaSet();
    return 0;
}

void *ESRRunThread(void *) {
    printu(LOG_DEBUG, "ESRRunThread\n");
    if (EsrRun(h_esr_obj) == 1)
        FATAL_ERROR("EsrRun");
    return nullptr;
}

int VoxcmdRunOnce(const char *grammar) {
    int err = pthread_create(&tid_voxcmd, nullptr, ESRRunThread, nullptr);
    if (err != 0) {
        // nobody would run the cycle: the start is not made, and the cycle is tried again
        printu(LOG_ERR, "pthread_create: %s\n", strerror(err));
        // Keeps a caller that loops over cycles from spinning while threads cannot be created.
        sleep(1);
        return 0;
    }
    // Nothing here waits for the new thread to enter EsrRun, so this call may come before or after
    // it does.
    ivStatus status = EsrStart(h_esr_obj, grammar);
    printu(LOG_DEBUG, "EsrStart:%x\n", (unsigned)status);
    if (status == 1)
        FATAL_ERROR("EsrStart");
    // Without the join, a second cycle could overwrite tid_voxcmd and run the same object in two
    // threads.
    pthread_join(tid_voxcmd, nullptr);
    return 0;
}

// Call it only between cycles, as the run thread uses the handle. h_esr_obj keeps its old value
// afterwards and must not be used until EsrObjCreate sets it again.
int VoxcmdExit() {
    EsrDestroy(h_esr_obj);
    return 0;
}
