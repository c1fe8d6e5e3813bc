// The test clock: a stand-in for the clock operations of the OS layer in which time passes only
// when the program pauses or waits, or when a test moves it. Its wall clock starts at the real
// time of installing, so the ages of files made meanwhile follow it too.
#include "support/testclock.h"

#include <poll.h>

#include "support/memoryline.h"

namespace {

struct TestClock {
    bool Installed = false;
    OsLayer Real{};         // the clock operations it displaced
    DosDate Date{};         // the local date and time of day at installing
    int64_t Millis = 0;     // since midnight at installing
    int64_t Elapsed = 0;    // the monotonic clock since installing
    int64_t Stepped = 0;    // how far the wall clock was set forward (negative: back)
    int64_t WallStart = 0;  // the real wall clock at installing
};
TestClock Test;

bool LeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr uint8_t Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && LeapYear(y)) return 29;
    return (m >= 1 && m <= 12) ? Days[m - 1] : 31;
}

void NextDay(DosDate& d) {
    if (++d.Day <= DaysInMonth(d.Year, d.Month)) return;
    d.Day = 1;
    if (++d.Month <= 12) return;
    d.Month = 1;
    ++d.Year;
}

void PreviousDay(DosDate& d) {
    if (--d.Day >= 1) return;
    if (--d.Month < 1) {
        d.Month = 12;
        --d.Year;
    }
    d.Day = uint8_t(DaysInMonth(d.Year, d.Month));
}

int64_t TestMonotonicMs() {
    return Test.Elapsed;
}

int64_t TestWallMs() {
    return Test.WallStart + Test.Elapsed + Test.Stepped;
}

LocalReading TestLocalTime(int64_t wallMs) {
    LocalReading r{Test.Date, Test.Millis + (wallMs - Test.WallStart)};
    while (r.Millis >= MillisPerDay) {
        r.Millis -= MillisPerDay;
        NextDay(r.Date);
    }
    while (r.Millis < 0) {
        r.Millis += MillisPerDay;
        PreviousDay(r.Date);
    }
    return r;
}

std::vector<TestPause> Pauses;

int TestSleep(int ms) {
    Pauses.push_back({ms, MemoryLineSent().size()});
    ClockAdvance(ms);
    return 0;
}

// Descriptors are waited on for real; a wait on nothing lets the time pass at once.
int TestPoll(pollfd* fds, int n, int timeoutMs) {
    if (n > 0) return Test.Real.Poll(fds, n, timeoutMs);
    ClockAdvance(timeoutMs);
    return 0;
}

}  // namespace

void UseTestClock(DosDate date, int64_t millisSinceMidnight) {
    if (!Test.Installed) {
        Test.Real = Os;
        Os.MonotonicMs = TestMonotonicMs;
        Os.WallMs = TestWallMs;
        Os.LocalTime = TestLocalTime;
        Os.Sleep = TestSleep;
        Os.Poll = TestPoll;
    }
    Test = TestClock{true, Test.Real, date, millisSinceMidnight, 0, 0, Test.Real.WallMs()};
    Pauses.clear();
    ClockInit();
}

void ClockAdvance(int64_t ms) {
    if (!Test.Installed || ms <= 0) return;
    Test.Elapsed += ms;
}

void ClockStepWall(int64_t ms) {
    if (!Test.Installed) return;
    Test.Stepped += ms;
}

void UseRealClock() {
    if (Test.Installed) {
        Os.MonotonicMs = Test.Real.MonotonicMs;
        Os.WallMs = Test.Real.WallMs;
        Os.LocalTime = Test.Real.LocalTime;
        Os.Sleep = Test.Real.Sleep;
        Os.Poll = Test.Real.Poll;
    }
    Test.Installed = false;
    ClockInit();
}

const std::vector<TestPause>& TestClockPauses() {
    return Pauses;
}
