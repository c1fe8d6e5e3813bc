// The BIOS tick counter, the date and pauses. The time of day runs on the monotonic clock from
// the local time of day read at the first reading, so a step of the wall clock moves no timer;
// the date is the local calendar's whenever it is read. Pauses sleep instead of spinning, and
// a hang-up cuts them short.
#include "platform/platform.h"

void (*BeforeWaitHook)() = nullptr;

namespace {

// The local time of day at one moment of the monotonic clock.
struct Anchor {
    bool Set = false;
    int64_t LocalMillis = 0;
    int64_t Monotonic = 0;
};
Anchor Start;

int64_t AnchoredMillisSinceMidnight() {
    const int64_t now = Os.MonotonicMs();
    if (!Start.Set) Start = Anchor{true, Os.LocalTime(Os.WallMs()).Millis, now};
    int64_t ms = (Start.LocalMillis + (now - Start.Monotonic)) % MillisPerDay;
    return ms < 0 ? ms + MillisPerDay : ms;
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
    if (HeldReading()) return Held.Millis;
    int64_t ms = AnchoredMillisSinceMidnight();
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
    if (HeldReading()) return Held.Ticks;
    return TicksOf(MillisSinceMidnight());
}

DosDate GetDate() {
    return Os.LocalTime(Os.WallMs()).Date;
}

void ClockAnchor() {
    Start.Set = false;
    ClockRefresh();
}

void Delay(int ms) {
    if (BeforeWaitHook != nullptr) BeforeWaitHook();
    // Once the caller has hung up the run is ending; a pause would only eat the grace time.
    while (ms > 0 && !HangupSignalled) ms = Os.Sleep(ms);
    ClockRefresh();
}

void SleepFully(int ms) {
    while (ms > 0) ms = Os.Sleep(ms);
    ClockRefresh();
}
