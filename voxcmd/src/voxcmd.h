// Host side of the recognizer kit: callbacks, result handling, cycles.
#ifndef VOXCMD_H
#define VOXCMD_H

#include "esr_kit.h"

// Not usable before EsrObjCreate, nor after VoxcmdExit.
extern ivHandle h_esr_obj;

// The callbacks down to CBMsgProc match the function pointers of TUserOS, so a changed signature
// no longer fits the table.
ivPointer CBRealloc(ivPointer pUser, ivPointer p, ivSize nSize);
void CBFree(ivPointer pUser, ivPointer p);
ivHandle CBOpenFile(ivPointer pUser, ivCStrA lpFileName, ivUInt32 enMod, ivUInt32 enType);
ivBool CBCloseFile(ivPointer pUser, ivHandle hFile);
ivBool CBReadFile(ivPointer pUser, ivHandle hFile, ivPointer pBuffer, ivUInt32 iPos, ivSize nSize);
ivBool CBWriteFile(ivPointer pUser, ivHandle hFile, const void *pBuffer, ivUInt32 iPos, ivSize nSize);
ivStatus CBMsgProc(ivPointer pUser, ivHandle hObj, ivUInt32 uMsg, ivUInt32 wParam, const void *lParam);

void OnResult(ivUInt32 wParam, const void *lParam);
// dwSize is in bytes, not samples.
void OnRecordHandle(const void *pData, ivSize dwSize);

int MsgToStartAudioRec();
int MsgToStopAudioRec();
int MsgSpeechStart();
int MsgSpeechEnd();
int MsgResponseTimeout();
int MsgSpeechTimeout();

void EsrObjCreate();
void EsrBuildScene(const char *grammar);
int ParaSet();
int VoxcmdInit();
// Blocks for a whole cycle. It returns 0 even when no thread could be made, so the result does not
// tell whether a cycle ran.
int VoxcmdRunOnce(const char *grammar);
void *ESRRunThread(void *arg);
int VoxcmdExit();

#endif
