/*
 * Runs a two-step dialogue: the first ids are stored and played back, the next ones confirm or
 * cancel them, and act_state carries the step from one VoxcmdResp call to the next.
 */
#include "action.h"

#include <cstring>

#include "idc_led.h"
#include "printu.h"
#include "speech.h"
#include "token_id.h"

t_ActionState act_state = ACT_WAIT_CMD;
ivUInt32 act_id[ACT_ID_MAX];
ivUInt32 act_cnt;

static void rule() {
    char line[82];
    memset(line, '+', 80);
    line[80] = '\n';
    line[81] = 0;
    printu(LOG_INFO, "%s", line);
}

int VoxcmdResp(const ivUInt32 *id, ivUInt32 cnt) {
    rule();
    AlarmSpeech();
    if (act_state == ACT_WAIT_CMD) {
        // More ids than act_id holds are dropped, and the state stays ACT_WAIT_CMD.
        if (cnt <= ACT_ID_MAX) {
            if (cnt)
                memcpy(act_id, id, cnt * sizeof *id);
            act_cnt = cnt;
            ConfirmSpeech(id, cnt);
            act_state = ACT_WAIT_CONFIRM;
            IdcConfirmStart();
        }
    } else {
        // Anything but a lone ID_SYS_OK, an empty result included, cancels the stored command.
        if (cnt == 1 && id[0] == ID_SYS_OK)
            HandleSpeech(act_id, act_cnt);
        else
            ErrSpeech();
        act_state = ACT_WAIT_CMD;
        IdcConfirmEnd();
    }
    rule();
    return 0;
}
