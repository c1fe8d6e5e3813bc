// The carrier within a burst of output: asked of the line once, then again only after the line
// has been written, read or waited on, or a new burst begins; outside a burst at every call.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/testclock.h"
#include "transport/com.h"

namespace {

struct CarrierBurst : ::testing::Test {
    int ToDoor[2] = {-1, -1};
    int FromDoor[2] = {-1, -1};
    ComPortHandle Port;

    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ComReset();
        ComDrivers = {&StdioLineDriver, &SerialLineDriver};
        UseRealClock();
        ASSERT_EQ(pipe(ToDoor), 0);
        ASSERT_EQ(pipe(FromDoor), 0);
        StdioLineUseFds(ToDoor[0], FromDoor[1]);
        ComSelectFossil();
        ComOpen(Port, 0, ComReceiveSize, ComTransmitSize);
        ASSERT_EQ(ComError, 0);
    }
    void TearDown() override {
        ComReset();
        StdioLineUseFds(-1, -1);
        for (int fd : {ToDoor[0], ToDoor[1], FromDoor[0], FromDoor[1]})
            if (fd >= 0) close(fd);
    }
    void HangUp() {
        close(ToDoor[1]);
        close(FromDoor[0]);
        ToDoor[1] = FromDoor[0] = -1;
    }
};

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
