// The BIOS tick counter, the date and pauses, taken from the local time of day. Pauses sleep
// instead of spinning, and a hang-up cuts them short. A test clock can stand in for the real one.
#include <time.h>

#include <cerrno>

#include "platform/platform.h"

void (*BeforeWaitHook)() = nullptr;

namespace {

constexpr int64_t MillisPerDay = 86400000;

struct TestClock {
    bool Active = false;
    DosDate Date{1995, 3, 10};
    int64_t Millis = 0;  // since midnight, 0..MillisPerDay-1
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

struct LocalNow {
    struct tm Tm;
    long Nanos;
};

// The local time of one second of the system clock: the conversion costs far more than
// reading the clock, and output reads the clock several times a byte.
struct LocalSecond {
    time_t Seconds = -1;
    struct tm Tm {};
};
LocalSecond Converted;

LocalNow RealNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec != Converted.Seconds) {
        localtime_r(&ts.tv_sec, &Converted.Tm);
        Converted.Seconds = ts.tv_sec;
    }
    return LocalNow{Converted.Tm, ts.tv_nsec};
}

int64_t RealMillisSinceMidnight() {
    LocalNow now = RealNow();
    int64_t ms =
        (static_cast<int64_t>(now.Tm.tm_hour) * 3600 + now.Tm.tm_min * 60 + now.Tm.tm_sec) * 1000 +
        now.Nanos / 1000000;
    // A leap second (tm_sec 60) must not reach the next day's first tick.
    return ms < MillisPerDay ? ms : MillisPerDay - 1;
}

// A held reading: while a burst holds the clock, later reads reuse the first one. A bound on
// the reuses keeps a burst that forgot a wait from seeing a stale time for long.
constexpr int HeldReadsMax = 512;
struct HeldClock {
    int Depth = 0;
    bool Valid = false;
    int Reads = 0;
    int64_t Millis = 0;
    int32_t Ticks = 0;
};
HeldClock Held;
uint64_t HoldSerial = 0;  // new for every outermost hold, reading of the system and refresh

int32_t TicksOf(int64_t ms) {
    return static_cast<int32_t>(ms * TicksPerDay / MillisPerDay);
}

bool HeldReading() {
    return Held.Depth > 0 && Held.Valid && ++Held.Reads < HeldReadsMax;
}

}  // namespace

int64_t MillisSinceMidnight() {
    if (Test.Active) return Test.Millis;
    if (HeldReading()) return Held.Millis;
    int64_t ms = RealMillisSinceMidnight();
    if (Held.Depth > 0) {
        Held = HeldClock{Held.Depth, true, 0, ms, TicksOf(ms)};
        ++HoldSerial;
    }
    return ms;
}

void ClockHold() {
    if (Held.Depth++ == 0) ++HoldSerial;
}

void ClockRelease() {
    if (Held.Depth > 0 && --Held.Depth == 0) Held.Valid = false;
}

void ClockRefresh() {
    Held.Valid = false;
    ++HoldSerial;
}

uint64_t ClockHoldSerial() {
    return Held.Depth > 0 ? HoldSerial : 0;
}

int32_t BiosTicks() {
    if (!Test.Active && HeldReading()) return Held.Ticks;
    return TicksOf(MillisSinceMidnight());
}

DosDate GetDate() {
    if (Test.Active) return Test.Date;
    LocalNow now = RealNow();
    return DosDate{static_cast<uint16_t>(now.Tm.tm_year + 1900),
                   static_cast<uint8_t>(now.Tm.tm_mon + 1), static_cast<uint8_t>(now.Tm.tm_mday)};
}

void Delay(int ms) {
    if (BeforeWaitHook != nullptr) BeforeWaitHook();
    if (ms <= 0) return;
    if (Test.Active) {
        ClockAdvance(ms);
        return;
    }
    struct timespec left {
        ms / 1000, (ms % 1000) * 1000000L
    };
    // Once the caller has hung up the run is ending; a pause would only eat the grace time.
    while (!HangupSignalled) {
        struct timespec rem {};
        if (nanosleep(&left, &rem) == 0 || errno != EINTR) break;
        left = rem;
    }
    ClockRefresh();
}

void UseTestClock(DosDate date, int64_t millisSinceMidnight) {
    Test.Active = true;
    Test.Date = date;
    Test.Millis = 0;
    ClockAdvance(millisSinceMidnight);
}

void ClockAdvance(int64_t ms) {
    if (!Test.Active || ms <= 0) return;
    ClockRefresh();
    Test.Millis += ms;
    while (Test.Millis >= MillisPerDay) {
        Test.Millis -= MillisPerDay;
        NextDay(Test.Date);
    }
}

void UseRealClock() {
    Test.Active = false;
}

bool TestClockActive() {
    return Test.Active;
}
