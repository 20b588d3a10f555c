// LED writes of each indicator event.
#include <gtest/gtest.h>

#include "fakes.h"
#include "idc_led.h"

namespace {

using Strings = std::vector<std::string>;

// Each event is checked by its return value and by the exact list of LED writes, order included.
// Speech end, for example, has to drop the trigger before it writes brightness 0.
TEST(IdcLed, EventsWriteTheirLedsInOrder) {
    struct Case {
        const char *name;
        int (*op)();
        Strings writes;
    } cases[] = {
        {"init", IdcInit,
         {"gprs_data_led/trigger=none", "gprs_data_led/brightness=0", "gprs_signal_led/trigger=none",
          "gprs_signal_led/brightness=0", "gps_signal_led/trigger=none", "gps_signal_led/brightness=0"}},
        {"capture start", IdcStartAudioRec, {"gprs_signal_led/brightness=1"}},
        {"capture stop", IdcStopAudioRec, {"gprs_signal_led/brightness=0"}},
        {"speech start", IdcSpeechStart, {"gprs_data_led/trigger=timer"}},
        {"speech end", IdcSpeechEnd, {"gprs_data_led/trigger=none", "gprs_data_led/brightness=0"}},
        {"confirm start", IdcConfirmStart, {"gps_signal_led/brightness=1"}},
        {"confirm end", IdcConfirmEnd, {"gps_signal_led/brightness=0"}},
        {"response timeout", IdcResponseTimeout, {}},
        {"speech timeout", IdcSpeechTimeout, {}},
    };
    for (const Case &c : cases) {
        // Clears the writes of the previous event, which would otherwise be counted against this
        // one.
        fakes.reset();
        EXPECT_EQ(c.op(), 0) << c.name;
        // Compares whole lists, so a surplus write fails as well as a missing one; the two
        // timeouts must write nothing.
        EXPECT_EQ(fakes.leds, c.writes) << c.name;
    }
}

}  // namespace
