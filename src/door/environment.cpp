// The multitasker services of a DOS node have no Linux counterpart: no environment is detected
// and the idle call is a real blocking wait on the line and the local keyboard, so a node
// waiting for a key sleeps until a byte arrives or the time shown on row 25 must change.
#include <algorithm>

#include "door/door.h"

namespace {

constexpr int64_t MaxWaitMs = 1000;
constexpr int64_t MillisPerDay = 86400000;

// Ticks (beyond the count now) until `timer` expires; 0 when it already has.
int64_t TicksToExpiry(const Timer& timer, int32_t now) {
    int64_t end = now >= timer.Start ? timer.End : int64_t{timer.End} - TicksPerDay;
    return std::max<int64_t>(0, end - now + 1);
}

// Ticks until TimerRemaining of the time limit shows another second, or 0 when it is at 0.
int64_t TicksToNextSecond(const Timer& timer) {
    int64_t left = TimerRemainingTicks(timer);
    int64_t seconds = (left + 9) * 92 / 1675;
    if (seconds <= 0) return 0;
    // The fewest ticks still showing `seconds`; one tick fewer shows the next value.
    int64_t fewest = (seconds * 1675 + 91) / 92 - 9;
    return left - fewest + 1;
}

// Milliseconds until the clock has advanced by `ticks` from the tick it shows now.
int64_t MillisUntilTicks(int32_t now, int64_t ticks) {
    int64_t ms = MillisSinceMidnight();
    int64_t target = ((now + ticks) * MillisPerDay + TicksPerDay - 1) / TicksPerDay;
    int64_t wait = target - ms;
    // A clock coarser than a tick: wake at the next whole second instead of busy waking.
    if (wait <= 0) wait = 1000 - ms % 1000;
    return wait;
}

int IdleWaitMs() {
    int32_t now = BiosTicks();
    int64_t ticks = TicksToNextSecond(Door.TimeLimitTimer);
    int64_t expiry = TicksToExpiry(Door.TimeLimitTimer, now);
    if (ticks == 0 || (expiry > 0 && expiry < ticks)) ticks = expiry;
    if (!Door.LocalMode) {
        int64_t keyboard = TicksToExpiry(Door.KeyboardTimer, now);
        if (keyboard < ticks) ticks = keyboard;
    }
    int64_t ms = ticks <= 0 ? 1 : MillisUntilTicks(now, ticks);
    return static_cast<int>(std::clamp<int64_t>(ms, 1, MaxWaitMs));
}

}  // namespace

void DetectEnvironment() {
    Door.UnderOs2 = false;
    Door.UnderDesqview = false;
    Door.UnderWindows = false;
    Door.UnderWindowsNt = false;
    Door.EnvironmentKind = 0;
}

void GiveTimeSlice() {
    // A hang-up signal ends a wait in every mode; a local run polls no carrier to notice it.
    if (HangupSignalled) CarrierLostExit();
    // Keys already decoded (or fed by a test) would not wake the descriptor; bytes already
    // received make the line's wait return by itself.
    if (LocalKeyWaiting()) return;
    int timeoutMs = IdleWaitMs();
    // The line's wait drains output but leaves the operator's screen to us.
    if (BeforeWaitHook != nullptr) BeforeWaitHook();
    ComWaitInput(LocalKeyboardFd(), timeoutMs);
    // The countdown paces per-byte calls; after a real wait the display may update at once.
    Door.TimeLeftCountdown = 0;
}

void RestoreCursor() {
    ConsoleShowCursor();
}
