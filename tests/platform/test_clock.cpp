// The tick counter from the time of day, the test clock's calendar across midnight, and pauses
// that run the wait hook, sleep for real and end early after a hang-up.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "support/harness.h"

namespace {

class ClockTest : public ::testing::Test {
   protected:
    void TearDown() override {
        UseRealClock();
        Timing.BeforeWaitHook = nullptr;
        HangupSignalled = 0;
    }
};

// Shared by the tests that install CountHook, so each sets it to 0 before its first pause.
int HookCalls = 0;
void CountHook() {
    ++HookCalls;
}

TEST_F(ClockTest, TicksFromTimeOfDay) {
    // Ticks are ms * 1573040 / 86400000, rounded down: 54 ms gives 0.98 and so 0, 55 ms gives
    // 1.001 and so 1.
    const std::pair<int64_t, int32_t> cases[] = {
        {0, 0},
        {54, 0},  // the first tick comes after 54.9 ms
        {55, 1},
        {1000, 18},  // 18.2 ticks a second, truncated
        {60000, 1092},
        {12LL * 3600000, 786520},
        {86399999, 1573039},  // the last tick of the day
    };
    for (auto [ms, ticks] : cases) {
        UseTestClock(DosDate{1995, 3, 10}, ms);
        EXPECT_EQ(MillisSinceMidnight(), ms);
        EXPECT_EQ(BiosTicks(), ticks) << ms << " ms";
    }
}

struct RollCase {
    DosDate From;
    DosDate To;
};

TEST_F(ClockTest, MidnightRollsIntoTheNextDay) {
    // The February rows cover the leap year rule: 1996 has a 29th, 1995 has none, 1900 has none as
    // a century year, and 2000 has one because 400 divides it.
    const RollCase cases[] = {
        {{1995, 3, 10}, {1995, 3, 11}}, {{1995, 4, 30}, {1995, 5, 1}},
        {{1995, 2, 28}, {1995, 3, 1}},  {{1996, 2, 28}, {1996, 2, 29}},
        {{1996, 2, 29}, {1996, 3, 1}},  {{1900, 2, 28}, {1900, 3, 1}},
        {{2000, 2, 28}, {2000, 2, 29}}, {{1999, 12, 31}, {2000, 1, 1}},
    };
    for (const RollCase& c : cases) {
        // One second before midnight; 1500 ms more lands 500 ms into the next day, which is 9.1
        // ticks, cut to 9.
        UseTestClock(c.From, 86399000);
        EXPECT_EQ(BiosTicks(), 1573021);
        ClockAdvance(1500);
        DosDate d = GetDate();
        EXPECT_EQ(d.Year, c.To.Year);
        EXPECT_EQ(d.Month, c.To.Month);
        EXPECT_EQ(d.Day, c.To.Day)
            << c.From.Year << "-" << int(c.From.Month) << "-" << int(c.From.Day);
        EXPECT_EQ(MillisSinceMidnight(), 500);
        EXPECT_EQ(BiosTicks(), 9);  // back near 0, as the BIOS counter goes
    }
}

TEST_F(ClockTest, AdvanceOverSeveralDays) {
    UseTestClock(DosDate{1995, 12, 30}, 1000);
    // Three days from 30 December pass the 31st and 1 January and end on the 2nd; the 5 ms are
    // added to the 1000.
    ClockAdvance(3LL * 86400000 + 5);
    DosDate d = GetDate();
    EXPECT_EQ(d.Year, 1996);
    EXPECT_EQ(d.Month, 1);
    EXPECT_EQ(d.Day, 2);
    EXPECT_EQ(MillisSinceMidnight(), 1005);
}

TEST_F(ClockTest, TestClockStandsStillAndDelayAdvancesIt) {
    UseTestClock(DosDate{1995, 3, 10}, 1000);
    HookCalls = 0;
    Timing.BeforeWaitHook = CountHook;
    auto before = std::chrono::steady_clock::now();
    Delay(1500);
    Delay(0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(MillisSinceMidnight(), 2500);
    EXPECT_EQ(HookCalls, 2);
}

// The time of day keeps to the monotonic clock whatever the wall clock does; the date is the
// local calendar's at each reading.
TEST_F(ClockTest, WallClockStepsMoveTheDateButNotTheTimeOfDay) {
    struct Case {
        int64_t Start;  // ms since midnight on 1995-03-10
        int64_t Step;
        DosDate Date;  // after the step
    };
    const Case cases[] = {
        {12LL * 3600000, -3600000, {1995, 3, 10}},
        {12LL * 3600000, 3600000, {1995, 3, 10}},
        {1800000, -3600000, {1995, 3, 9}},             // back over midnight
        {86400000 - 1800000, 3600000, {1995, 3, 11}},  // forward over midnight
        {12LL * 3600000, -2000, {1995, 3, 10}},
    };
    for (const Case& c : cases) {
        UseTestClock(DosDate{1995, 3, 10}, c.Start);
        const int32_t ticks = BiosTicks();
        ClockStepWall(c.Step);
        EXPECT_EQ(MillisSinceMidnight(), c.Start) << c.Step;
        EXPECT_EQ(BiosTicks(), ticks) << c.Step;
        const DosDate d = GetDate();
        EXPECT_EQ(d.Day, c.Date.Day) << c.Start << " " << c.Step;
        EXPECT_EQ(d.Month, c.Date.Month) << c.Start << " " << c.Step;
        ClockAdvance(1000);
        EXPECT_EQ(MillisSinceMidnight(), (c.Start + 1000) % 86400000) << c.Step;
    }
}

TEST_F(ClockTest, RealClockFollowsLocalTime) {
    UseRealClock();
    EXPECT_EQ(Os.MonotonicMs, PosixOs.MonotonicMs);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    int64_t expected = (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000LL;
    int64_t ms = MillisSinceMidnight();
    // Allow for a second boundary between the two readings, not for midnight.
    if (ms >= expected) {
        EXPECT_LT(ms - expected, 2000);
        EXPECT_NEAR(BiosTicks(), ms * 1573040 / 86400000, 40);
    }
    DosDate d = GetDate();
    EXPECT_EQ(d.Year, tm.tm_year + 1900);
    EXPECT_EQ(d.Month, tm.tm_mon + 1);
}

TEST_F(ClockTest, RealDelaySleeps) {
    UseRealClock();
    HookCalls = 0;
    Timing.BeforeWaitHook = CountHook;
    auto before = std::chrono::steady_clock::now();
    Delay(120);
    auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, std::chrono::milliseconds(120));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_EQ(HookCalls, 1);
}

TEST_F(ClockTest, HangupCutsAPauseShort) {
    UseRealClock();
    // Needed before the signal is sent, since an unhandled SIGHUP would end the test process.
    InstallSignalHandlers();
    HangupSignalled = 0;
    pthread_t self = pthread_self();
    std::thread killer([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Aimed at the thread that sits in Delay, so that its own sleep is interrupted and not the
        // sender's.
        pthread_kill(self, SIGHUP);
    });
    auto before = std::chrono::steady_clock::now();
    Delay(5000);
    auto took = std::chrono::steady_clock::now() - before;
    killer.join();
    EXPECT_EQ(HangupSignalled, 1);
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    // Once hung up, a further pause does not sleep at all.
    before = std::chrono::steady_clock::now();
    Delay(3000);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}

}  // namespace
