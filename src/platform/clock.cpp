// The BIOS tick counter, the date and pauses. The time of day runs on the monotonic clock from
// the local time of day read at the first reading, so a step of the wall clock moves no timer;
// the date is the local calendar's whenever it is read. Pauses sleep instead of spinning, and
// a hang-up cuts them short.
#include "platform/platform.h"

ClockState Timing;

namespace {

int64_t AnchoredMillisSinceMidnight() {
    const int64_t now = Os.MonotonicMs();
    if (!Timing.Anchored) {
        Timing.Anchored = true;
        Timing.AnchorLocalMillis = Os.LocalTime(Os.WallMs()).Millis;
        Timing.AnchorMonotonic = now;
    }
    int64_t ms = (Timing.AnchorLocalMillis + (now - Timing.AnchorMonotonic)) % MillisPerDay;
    return ms < 0 ? ms + MillisPerDay : ms;
}

int32_t TicksOf(int64_t ms) {
    return static_cast<int32_t>(ms * TicksPerDay / MillisPerDay);
}

}  // namespace

int64_t MillisSinceMidnight() {
    return AnchoredMillisSinceMidnight();
}

int32_t TicksOfMillis(int64_t millisSinceMidnight) {
    return TicksOf(millisSinceMidnight);
}

int32_t BiosTicks() {
    return TicksOf(MillisSinceMidnight());
}

DosDate GetDate() {
    return Os.LocalTime(Os.WallMs()).Date;
}

void ClockInit() {
    Timing = ClockState{};
}

void Delay(int ms) {
    if (Timing.BeforeWaitHook != nullptr) Timing.BeforeWaitHook();
    // Once the caller has hung up the run is ending; a pause would only eat the grace time.
    while (ms > 0 && !HangupSignalled) ms = Os.Sleep(ms);
}

void SleepFully(int ms) {
    while (ms > 0) ms = Os.Sleep(ms);
}
