// The carrier within a burst of output: asked of the line once, then again only after the line
// has been written, read or waited on, or a new burst begins; outside a burst at every call.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "transport/pipe_line.h"

namespace {

using CarrierBurst = PipeLine;

TEST_F(CarrierBurst, OutsideABurstEveryCallAsksTheLine) {
    EXPECT_TRUE(ComCarrier(Port));
    HangUp();
    EXPECT_FALSE(ComCarrier(Port));
}

TEST_F(CarrierBurst, WithinABurstTheLineIsAskedAgainOnlyAfterItWasTouched) {
    const struct {
        const char* Name;
        void (*Touch)(ComPortHandle&);
    } cases[] = {
        {"Write",
         [](ComPortHandle& p) {
             ComSendByte(p, 'x');
             ComDrain();
         }},
        {"Read", [](ComPortHandle& p) { (void)ComByteReady(p); }},
        {"Wait", [](ComPortHandle&) { ComWaitInput(-1, 0); }},
        {"NewBurst",
         [](ComPortHandle&) {
             ClockRelease();
             ClockHold();
         }},
    };
    for (const auto& c : cases) {
        SetUp();
        {
            ClockHoldScope burst;
            EXPECT_TRUE(ComCarrier(Port)) << c.Name;
            HangUp();
            // Nothing has touched the line since it answered.
            EXPECT_TRUE(ComCarrier(Port)) << c.Name;
            c.Touch(Port);
            EXPECT_FALSE(ComCarrier(Port)) << c.Name;
        }
        TearDown();
    }
}

}  // namespace
