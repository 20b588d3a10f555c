// The command and confirmation state machine.
#include <gtest/gtest.h>

#include <vector>

#include "action.h"
#include "fakes.h"
#include "token_id.h"

namespace {

using Strings = std::vector<std::string>;

class Action : public ::testing::Test {
protected:
    // act_state and act_cnt are globals of the code under test and would otherwise carry over from
    // one test to the next.
    void SetUp() override {
        fakes.reset();
        act_state = ACT_WAIT_CMD;
        act_cnt = 0;
    }
    void resp(std::vector<ivUInt32> ids) { VoxcmdResp(ids.data(), (ivUInt32)ids.size()); }
};

TEST_F(Action, CommandIsReadBackAndAwaitsConfirmation) {
    // The ids are 103, 3 and 12, as the confirm prompt shows.
    resp({ID_MODE_STATIC, ID_1, ID_100});
    EXPECT_EQ(fakes.prompts, (Strings{"alarm", "confirm:103,3,12"}));
    EXPECT_EQ(act_state, ACT_WAIT_CONFIRM);
    EXPECT_EQ(fakes.leds, (Strings{"gps_signal_led/brightness=1"}));

    // Clears the recorded prompts and LED writes but not the state, so the next answer still meets
    // ACT_WAIT_CONFIRM.
    fakes.reset();
    resp({ID_SYS_OK});
    EXPECT_EQ(fakes.prompts, (Strings{"alarm", "handle:103,3,12"}));
    EXPECT_EQ(act_state, ACT_WAIT_CMD);
    EXPECT_EQ(fakes.leds, (Strings{"gps_signal_led/brightness=0"}));
}

// Ten ids are the most a command may have, and none at all is accepted too. With eleven only the
// alarm sounds, no LED is written and the state stays.
TEST_F(Action, IdCountsInCommandState) {
    struct Case {
        size_t n;
        t_ActionState next;
        Strings prompts;
    } cases[] = {
        {0, ACT_WAIT_CONFIRM, {"alarm", "confirm:"}},
        {10, ACT_WAIT_CONFIRM, {"alarm", "confirm:2,2,2,2,2,2,2,2,2,2"}},
        {11, ACT_WAIT_CMD, {"alarm"}},
    };
    for (const Case &c : cases) {
        // The fixture runs SetUp once per test, so each row has to reset the state itself.
        SetUp();
        resp(std::vector<ivUInt32>(c.n, ID_0));
        EXPECT_EQ(act_state, c.next) << c.n << " ids";
        EXPECT_EQ(fakes.prompts, c.prompts) << c.n << " ids";
        EXPECT_EQ(fakes.leds.size(), c.next == ACT_WAIT_CONFIRM ? 1u : 0u) << c.n << " ids";
    }
}

// Two ids are an error even when both, or the last, are ID_SYS_OK: the count matters as well as
// the word.
TEST_F(Action, AnythingButOneConfirmationWordIsAnError) {
    std::vector<std::vector<ivUInt32>> answers = {
        {ID_SYS_CANCLE}, {ID_SYS_OK, ID_SYS_OK}, {ID_MODE_BASE}, {}, {ID_SYS_CANCLE, ID_SYS_OK}};
    for (const auto &answer : answers) {
        SetUp();
        resp({ID_LINK_GSM});
        fakes.reset();
        resp(answer);
        EXPECT_EQ(fakes.prompts, (Strings{"alarm", "err"})) << answer.size() << " ids";
        EXPECT_EQ(act_state, ACT_WAIT_CMD);
        EXPECT_EQ(fakes.leds, (Strings{"gps_signal_led/brightness=0"}));
    }
}

TEST_F(Action, SavedCommandStaysUntilTheNextAcceptedOne) {
    resp({ID_LINK_UHF});
    resp({ID_SYS_CANCLE});
    // a refused long command leaves the saved one
    resp(std::vector<ivUInt32>(11, ID_5));
    // Neither the cancelled confirmation nor the refused command touched the saved ids.
    EXPECT_EQ(act_cnt, 1u);
    EXPECT_EQ(act_id[0], (ivUInt32)ID_LINK_UHF);
    resp({});   // an empty command is accepted and saved
    fakes.reset();
    // The handle prompt has no ids, which shows that the empty command replaced ID_LINK_UHF.
    resp({ID_SYS_OK});
    EXPECT_EQ(fakes.prompts, (Strings{"alarm", "handle:"}));
}

}  // namespace
