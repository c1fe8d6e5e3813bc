// Holding the real clock through a burst of reads: one reading serves the burst, and a pause,
// a wait, the end of the hold or a long burst asks the system again. The test clock ignores it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "support/testclock.h"

namespace {

struct ClockHoldTest : ::testing::Test {
    void SetUp() override { UseRealClock(); }
    void TearDown() override { UseRealClock(); }
    static void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(ClockHoldTest, AHoldReusesItsFirstReadingAndItsEndReadsAgain) {
    int64_t held = 0, ticks = 0;
    {
        ClockHoldScope hold;
        held = MillisSinceMidnight();
        ticks = BiosTicks();
        SleepMs(120);
        EXPECT_EQ(MillisSinceMidnight(), held);
        EXPECT_EQ(BiosTicks(), ticks);
    }
    EXPECT_EQ(ticks, held * TicksPerDay / 86400000);
    const int64_t after = MillisSinceMidnight();
    // Unless midnight came in between, the time has moved on by the sleep.
    if (after > held) {
        EXPECT_GE(after - held, 110);
        EXPECT_GT(BiosTicks(), ticks);
    }
}

TEST_F(ClockHoldTest, PausesRefreshesAndInnerHoldsLeaveTheRightReading) {
    const struct {
        const char* Name;
        void (*Between)();
        bool Fresh;  // the read after `Between` sees the time move
    } cases[] = {
        {"Delay", [] { Delay(60); }, true},
        {"Refresh",
         [] {
             SleepMs(60);
             ClockRefresh();
         },
         true},
        {"InnerHoldEnds",
         [] {
             ClockHold();
             SleepMs(60);
             ClockRelease();
         },
         false},
        {"NothingBetween", [] { SleepMs(60); }, false},
    };
    for (const auto& c : cases) {
        ClockHoldScope hold;
        const int64_t first = MillisSinceMidnight();
        c.Between();
        const int64_t second = MillisSinceMidnight();
        if (second < first) continue;  // midnight passed
        if (c.Fresh) {
            EXPECT_GE(second - first, 55) << c.Name;
        } else {
            EXPECT_EQ(second, first) << c.Name;
        }
    }
}

TEST_F(ClockHoldTest, ALongBurstStillReadsTheClockNowAndThen) {
    ClockHoldScope hold;
    const int64_t first = MillisSinceMidnight();
    SleepMs(30);
    int64_t last = first;
    for (int i = 0; i < 2000; ++i) last = MillisSinceMidnight();
    if (last >= first) {
        EXPECT_GE(last - first, 25);
    }
}

TEST_F(ClockHoldTest, TheTestClockIgnoresHolds) {
    UseTestClock(DosDate{1995, 3, 10}, 1000);
    ClockHoldScope hold;
    EXPECT_EQ(MillisSinceMidnight(), 1000);
    ClockAdvance(500);
    EXPECT_EQ(MillisSinceMidnight(), 1500);
    EXPECT_EQ(BiosTicks(), 1500LL * TicksPerDay / 86400000);
}

}  // namespace
