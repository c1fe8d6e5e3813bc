// Countdown timers on the BIOS tick counter, which goes back to 0 at midnight.
// The arithmetic is the 32-bit signed arithmetic of the original counts, wrapping where it
// overflows rather than trapping, so odd lengths behave as they always did.
#include "line/line.h"

namespace {

// Wrapping 32-bit operations (signed overflow is undefined in C++).
int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

void TimerSetTicksAt(Timer& timer, int32_t ticks, int32_t now) {
    if (ticks > TicksPerDay) ticks = TicksPerDay;
    timer.Start = now;
    timer.End = Add32(now, ticks);
}

}  // namespace

void TimerSetTicks(Timer& timer, int32_t ticks) {
    TimerSetTicksAt(timer, ticks, BiosTicks());
}

void TimerSetAt(Timer& timer, int32_t seconds, int32_t now) {
    TimerSetTicksAt(timer, Mul32(seconds, 1675) / 92, now);
}

void TimerSet(Timer& timer, int32_t seconds) {
    TimerSetAt(timer, seconds, BiosTicks());
}

bool TimerExpiredAt(const Timer& timer, int32_t now) {
    if (now > timer.End) return true;
    // The clock has passed midnight since the start.
    if (now < timer.Start) return Add32(now, TicksPerDay) > timer.End;
    return false;
}

bool TimerExpired(const Timer& timer) {
    return TimerExpiredAt(timer, BiosTicks());
}

int32_t TimerRemainingTicksAt(const Timer& timer, int32_t now) {
    int32_t left =
        now >= timer.Start ? Sub32(timer.End, now) : Sub32(Sub32(timer.End, TicksPerDay), now);
    return left < 0 ? 0 : left;
}

int32_t TimerRemainingTicks(const Timer& timer) {
    return TimerRemainingTicksAt(timer, BiosTicks());
}

namespace {

int32_t TicksToSeconds(int32_t ticks) {
    return Mul32(Add32(ticks, 9), 92) / 1675;
}

}  // namespace

int32_t TimerRemainingAt(const Timer& timer, int32_t now) {
    return TicksToSeconds(TimerRemainingTicksAt(timer, now));
}

int32_t TimerRemaining(const Timer& timer) {
    return TimerRemainingAt(timer, BiosTicks());
}
