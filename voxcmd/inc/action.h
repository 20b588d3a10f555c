// Command and confirmation state machine.
#ifndef ACTION_H
#define ACTION_H

#include "esr_kit.h"

// The state, ids and count are globals shared by every includer; act_id has room for ACT_ID_MAX
// entries.
enum t_ActionState {
    ACT_WAIT_CMD = 0,
    ACT_WAIT_CONFIRM = 1,
};

constexpr ivUInt32 ACT_ID_MAX = 10;

extern t_ActionState act_state;
extern ivUInt32 act_id[ACT_ID_MAX];
extern ivUInt32 act_cnt;

int VoxcmdResp(const ivUInt32 *id, ivUInt32 cnt);

#endif
