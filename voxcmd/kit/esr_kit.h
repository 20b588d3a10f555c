/*
 * Embedded speech recognizer kit: grammar-constrained recognition of 16 kHz
 * mono 16-bit audio, driven by a host record of callbacks.
 *
 * Grammars are JSGF texts (comments, groups, optionals, alternatives with
 * weights, repeats, rule references; see esr_grammar.h). The declared
 * "grammar NAME;" names the scene the grammar is started with, and a tag of
 * digits on a word ("base {102}") gives that word's id. A result holds one
 * slot per tagged word of the best hypothesis, in order, each with that word
 * as its one item; untagged words and fillers are left out. A grammar that
 * does not parse, or uses a word no dictionary has, is not compiled: its
 * reasons go to standard error, one line each "EsrBuildGrammar: ...", and the
 * status is the host's stop status ivErr_FALSE; so is starting a scene that
 * was never compiled.
 *
 * The kit reads its resource description "esr.res" through the host's file
 * callbacks (type ivFileType_Resource, in one read of the file's size, taken
 * from the resource folder "Resource/"). Each line is "key value"; '#' starts
 * a comment; a relative dictionary name is taken in the resource folder:
 *   hmm       folder of the acoustic model
 *   dict      the model's pronunciation dictionary ("word PHONES" lines,
 *             alternates "word(2) PHONES")
 *   userdict  the user's own dictionary, same format, looked up first (optional)
 *   cmninit   initial channel normalisation (the model's values)
 *   phones    phone language model of the phone loop that confidence is
 *             measured against (default: the model folder's name with
 *             "-phone.lm.bin", as the model's package keeps it)
 *   reject    confidence, 0..100, below which an utterance is no command
 *             (default 50; 0 takes every hypothesis)
 * The pronunciations of a grammar's words are taken from the dictionaries
 * when the grammar is compiled; the decoder holds no others.
 * Its own records come from the host's memory callbacks.
 *
 * Each utterance (speech start to end, found by the voice detector) is
 * decoded once more as a whole, with the grammar and with a free loop of
 * phones over the same frames. A result's nConfidenceScore, and each slot's,
 * says how near the grammar's words come to the best phone sequence and how
 * far the best sentence stands above the grammar's next best; an utterance
 * below the "reject" confidence ends as a result of count 0.
 * ivMsg_Trace carries, as text, the measures of the last utterance scored.
 *
 * Threads: EsrCreate, EsrBuildGrammar, EsrSetParam and EsrStart on one
 * thread, EsrRun and EsrEndRun on another (one cycle at a time),
 * EsrAppendAudioData from any thread while EsrRun runs.
 */
#ifndef ESR_KIT_H
#define ESR_KIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ivStatus;
typedef uint32_t ivUInt32;
typedef int32_t ivInt32;
typedef uint16_t ivUInt16;
typedef int16_t ivInt16;
typedef int32_t ivBool;
typedef void *ivPointer;
typedef void *ivHandle;
typedef uint32_t ivSize;
typedef const char *ivCStrA;
typedef ivUInt16 ivCharW;

/* statuses */
enum {
    ivErr_OK = 0,
    ivErr_FALSE = 1,          /* the host's answer that stops the kit; the kit's that stops the host */
    ivErr_OutOfMemory = 2,
    ivErr_InvArg = 3,
    ivErr_InvHandle = 4,
    ivErr_InvResource = 5,
    ivErr_InvGrammar = 6,
    ivErr_InvScene = 7,
    ivErr_InvParam = 8,
    ivErr_InvState = 9,
    ivErr_FileOpen = 10,
    ivErr_FileRead = 11,
    ivErr_BufferFull = 12,
    ivErr_Recognizer = 13,
    ivErr_NoSpeech = 14,
    ivErr_TooManyScenes = 15,
    ivErr_NotStarted = 16,
    ivErr_Busy = 17,
};

/* file callbacks: enMod */
enum { ivFileMode_Read = 1, ivFileMode_Write = 2 };
/* file callbacks: enType */
enum { ivFileType_Data = 0, ivFileType_Resource = 1 };
/* iPos of the read and write callbacks: at the current position */
#define ivFilePos_Current 0xFFFFFFFFu

/* messages to lpfnMsgProc (wParam, lParam) */
enum {
    ivMsg_Sleep = 257,             /* wParam: ms the host may sleep; no audio queued */
    ivMsg_Yield = 258,
    ivMsg_Lock = 259,
    ivMsg_Unlock = 260,
    ivMsg_Created = 512,
    ivMsg_Destroyed = 513,
    ivMsg_ToStartAudioRec = 784,   /* from EsrStart; non-zero answer = its status */
    ivMsg_ToStopAudioRec = 785,    /* before EsrRun returns; non-zero answer = its status */
    ivMsg_SpeechStart = 1025,
    ivMsg_SpeechEnd = 1026,
    ivMsg_SpeechFlushEnd = 1027,
    ivMsg_NoSpeechDetected = 1039,
    ivMsg_ResponseTimeout = 1040,  /* no speech start within the response timeout */
    ivMsg_SpeechTimeout = 1041,    /* speech longer than the speech timeout; ended there */
    ivMsg_EndedByUser = 1042,
    ivMsg_AudioCUT = 1043,
    ivMsg_AudioNORMAL = 1044,
    ivMsg_AudioLOWER = 1045,
    ivMsg_SpeechTooEarly = 1046,
    ivMsg_Result = 1280,           /* wParam: result count, lParam: TEsrResult array */
    ivMsg_Trace = 65535,
};

/* parameters of EsrSetParam: id, meaning of the value */
enum {
    ivParam_SpeechEnd = 1,         /* silence that ends speech, 10 ms frames (default 35) */
    ivParam_SpeechTimeout = 2,     /* longest speech, ms; 0: no limit (default 0) */
    ivParam_ResponseTimeout = 3,   /* time without speech start, ms; 0: no limit (default 3000) */
    ivParam_VadThreshold = 4,      /* speech threshold over the noise, tenths of dB; -1: the model's */
    ivParam_AudioStall = 5,        /* ms without audio during speech that end it (default 500) */
    ivParam_SpeechMessages = 10,   /* 1: send speech start and end messages (default 1) */
};

typedef ivPointer (*PCBRealloc)(ivPointer pUser, ivPointer p, ivSize nSize);
typedef void (*PCBFree)(ivPointer pUser, ivPointer p);
typedef ivPointer (*PCBMapFile)(ivPointer pUser, ivCStrA lpFileName, ivUInt32 enType);
typedef void (*PCBUnmapFile)(ivPointer pUser, ivPointer p);
typedef ivHandle (*PCBOpenFile)(ivPointer pUser, ivCStrA lpFileName, ivUInt32 enMod, ivUInt32 enType);
typedef ivBool (*PCBCloseFile)(ivPointer pUser, ivHandle hFile);
typedef ivBool (*PCBReadFile)(ivPointer pUser, ivHandle hFile, ivPointer pBuffer, ivUInt32 iPos, ivSize nSize);
typedef ivBool (*PCBWriteFile)(ivPointer pUser, ivHandle hFile, const void *pBuffer, ivUInt32 iPos, ivSize nSize);
typedef ivStatus (*PCBMsgProc)(ivPointer pUser, ivHandle hObj, ivUInt32 uMsg, ivUInt32 wParam, const void *lParam);

/* host record: unused memory fields stay 0 (the kit allocates through lpfnRealloc) */
typedef struct {
    ivUInt32 nSize;            /* sizeof(TUserOS) */
    ivUInt32 bCheckResource;
    ivPointer pRAM;
    ivSize nRAMSize;
    ivPointer pFastRAM;
    ivSize nFastRAMSize;
    ivPointer pPersisRAM;
    ivSize nPersisRAMSize;
    PCBRealloc lpfnRealloc;
    PCBFree lpfnFree;
    PCBMapFile lpfnMapFile;
    PCBUnmapFile lpfnUnmapFile;
    PCBOpenFile lpfnOpenFile;
    PCBCloseFile lpfnCloseFile;
    PCBReadFile lpfnReadFile;
    PCBWriteFile lpfnWriteFile;
    PCBMsgProc lpfnMsgProc;
    ivPointer pUser;
} TUserOS;

typedef struct {
    ivUInt32 nID;
    const ivCharW *pText;
} TWordItem;

typedef struct {
    ivCharW szName[20];
    ivUInt32 iSlotType;
    ivUInt32 nConfidenceScore;
    ivUInt32 nItem;
    TWordItem *pItems;
} TSlotInfo;

typedef struct {
    ivUInt32 iSyntaxID;
    ivUInt32 nConfidenceScore;
    ivUInt32 nSlot;
    TSlotInfo *pSlots;
} TEsrResult;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
/* the board's layouts: 32-bit fields throughout */
static_assert(sizeof(TUserOS) == 72, "TUserOS");
static_assert(sizeof(TEsrResult) == 16 && sizeof(TSlotInfo) == 56 && sizeof(TWordItem) == 8, "result records");
#endif

ivStatus EsrCreate(ivHandle *phEsrObj, TUserOS *pUserOS);
ivStatus EsrBuildGrammar(ivHandle hEsrObj, const void *pGrammar, ivSize nSize);
ivStatus EsrSetParam(ivHandle hEsrObj, ivUInt32 nParamID, ivInt32 nParamValue);
ivStatus EsrStart(ivHandle hEsrObj, ivCStrA szScene);
ivStatus EsrRun(ivHandle hEsrObj);
ivStatus EsrEndRun(ivHandle hEsrObj);
ivStatus EsrAppendAudioData(ivHandle hEsrObj, const ivInt16 *pData, ivSize nSamples);
ivCStrA EsrErrorText(ivStatus status);
ivStatus EsrDestroy(ivHandle hEsrObj);

#ifdef __cplusplus
}
#endif

#endif
