// Countdown timers on the BIOS tick counter: the conversions, the one-day cap, expiry and the
// remaining time, also when the counter goes back to 0 at midnight.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

constexpr int64_t Noon = 12LL * 3600 * 1000;

struct TimerTest : ::testing::Test {
    void SetUp() override { ResetAll(); }
    void SetClock(int64_t ms) { UseTestClock(DosDate{1995, 3, 10}, ms); }
};

TEST_F(TimerTest, SecondsBecomeTicksAndLengthsAreCutToOneDay) {
    struct Case {
        int32_t Seconds;
        int32_t Ticks;
    };
    // 180 x 1675 / 92 is 3277.2, cut to 3277. 86400 s would give 1573043 ticks and is itself cut
    // to the cap of 1573040.
    const Case cases[] = {
        {180, 3277}, {1, 18}, {0, 0}, {60, 1092}, {3600, 65543}, {86400, 1573040}, {90000, 1573040},
    };
    for (const Case& c : cases) {
        Timer t{};
        TimerSet(t, c.Seconds);
        EXPECT_EQ(t.Start, BiosTicks()) << c.Seconds;
        EXPECT_EQ(t.End - t.Start, c.Ticks) << c.Seconds;
    }
    Timer t{};
    TimerSetTicks(t, TicksPerDay + 1);
    EXPECT_EQ(t.End - t.Start, TicksPerDay);
}

TEST_F(TimerTest, RemainingSecondsRoundToTheNearest) {
    const int32_t now = BiosTicks();
    struct Case {
        int32_t TicksLeft;
        int32_t Seconds;
    };
    // (ticks + 9) x 92 / 1675
    const Case cases[] = {{0, 0},      {9, 0},     {10, 1}, {18, 1},
                          {3277, 180}, {1092, 60}, {27, 1}, {28, 2}};
    for (const Case& c : cases) {
        Timer t{now, now + c.TicksLeft};
        EXPECT_EQ(TimerRemainingTicks(t), c.TicksLeft);
        EXPECT_EQ(TimerRemaining(t), c.Seconds) << c.TicksLeft;
    }
}

TEST_F(TimerTest, ExpiresOnlyAfterItsEnd) {
    const int32_t now = BiosTicks();
    EXPECT_FALSE(TimerExpired(Timer{now - 10, now}));
    EXPECT_TRUE(TimerExpired(Timer{now - 10, now - 1}));
    EXPECT_EQ(TimerRemainingTicks(Timer{now - 10, now - 1}), 0);
    // An end 50 ticks back reads 0 as well: the remaining time is not reported as negative.
    EXPECT_EQ(TimerRemaining(Timer{now - 10, now - 50}), 0);
}

TEST_F(TimerTest, NegativeLengthExpiresAtOnce) {
    Timer t{};
    TimerSetTicks(t, -5);
    EXPECT_TRUE(TimerExpired(t));
    EXPECT_EQ(TimerRemaining(t), 0);
    TimerSet(t, -1);  // -1 x 1675 / 92 truncates to -18
    EXPECT_EQ(t.End - t.Start, -18);
    EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TimerTest, CountsAfterMidnightAgainstTheStartOfTheDayBefore) {
    SetClock(10 * 1000);  // 00:00:10
    const int32_t now = BiosTicks();
    ASSERT_EQ(now, 182);
    // Started before midnight; the end lies beyond the day's last tick.
    EXPECT_FALSE(TimerExpired(Timer{TicksPerDay - 100, TicksPerDay + now}));
    // The counter, 182, is below Start and so counts as TicksPerDay + 182: one tick past this end,
    // but just level with the end in the check before.
    EXPECT_TRUE(TimerExpired(Timer{TicksPerDay - 100, TicksPerDay + now - 1}));
    EXPECT_EQ(TimerRemainingTicks(Timer{TicksPerDay - 100, TicksPerDay + now + 50}), 50);
    EXPECT_EQ(TimerRemainingTicks(Timer{TicksPerDay - 100, TicksPerDay - 1}), 0);
}

TEST_F(TimerTest, TimerStartedBeforeMidnightRunsOutAfterIt) {
    SetClock(MillisPerDay - 60 * 1000);  // 23:59:00
    Timer t{};
    TimerSet(t, 120);
    EXPECT_EQ(TimerRemaining(t), 120);
    ClockAdvance(61 * 1000);  // 00:00:01 of the next day
    // Guards the scenario: only a counter below Start makes the checks after it exercise the
    // midnight case.
    ASSERT_LT(BiosTicks(), t.Start);
    EXPECT_FALSE(TimerExpired(t));
    EXPECT_EQ(TimerRemaining(t), 59);
    ClockAdvance(58 * 1000);
    EXPECT_FALSE(TimerExpired(t));
    EXPECT_EQ(TimerRemaining(t), 1);
    ClockAdvance(2 * 1000);
    EXPECT_TRUE(TimerExpired(t));
    EXPECT_EQ(TimerRemaining(t), 0);
}

TEST_F(TimerTest, KeyboardTimeoutRunsOutJustAfterThreeMinutes) {
    SetClock(Noon);
    Timer t{};
    TimerSet(t, KeyboardTimeoutSeconds);
    ClockAdvance(179 * 1000);
    EXPECT_FALSE(TimerExpired(t));
    EXPECT_EQ(TimerRemaining(t), 1);
    ClockAdvance(1000);  // 3277 ticks are 180.04 s: the end tick itself still counts
    EXPECT_FALSE(TimerExpired(t));
    // 100 ms is about 1.8 ticks, enough to carry the counter past the end tick.
    ClockAdvance(100);
    EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TimerTest, FullDayTimerNeverExpiresWithinTheDay) {
    SetClock(Noon);
    Timer t{};
    TimerSet(t, TimeCapMinutes * 60);
    // The cap takes three ticks off, yet (1573040 + 9) x 92 / 1675 still gives 86400.
    EXPECT_EQ(TimerRemaining(t), 86400);
    ClockAdvance(MillisPerDay - 2000);
    EXPECT_FALSE(TimerExpired(t));
    EXPECT_EQ(TimerRemaining(t), 2);
}

// A step of the wall clock (the autumn or spring change, NTP, a sysop's correction) changes no
// timer: the time of day runs on the monotonic clock from the start.
TEST_F(TimerTest, WallClockStepsMoveNoTimer) {
    const int64_t steps[] = {-3600 * 1000, 3600 * 1000, -2000, -MillisPerDay, 13 * 3600 * 1000};
    for (int64_t step : steps) {
        SetClock(Noon);
        Timer keyboard{};
        TimerSet(keyboard, KeyboardTimeoutSeconds);
        ClockAdvance(60 * 1000);
        ClockStepWall(step);
        EXPECT_FALSE(TimerExpired(keyboard)) << step;
        EXPECT_EQ(TimerRemaining(keyboard), 120) << step;
        ClockAdvance(119 * 1000);
        EXPECT_FALSE(TimerExpired(keyboard)) << step;
        ClockAdvance(1500);
        EXPECT_TRUE(TimerExpired(keyboard)) << step;
    }
}

}  // namespace
