// Input from the caller and the operator, and the watchdogs. Every wait is one loop of passes
// over the line and the local keyboard on one reading of the clock; a pass that finds nothing
// sleeps in poll() until a byte, a signal or the next moment something can change: with an
// operator's terminal the time left it shows (each second), without one a watchdog (headless
// nodes wake at most once a minute). Unlike DOS, a terminal hands over keys in bursts (a paste,
// key repeat, typing over ssh), so a wait takes one key and leaves the rest for the next; and
// DEL is the backspace key in line editing, as Linux terminals send it.
#include <algorithm>

#include "line/line.h"
#include "platform/keys.h"
#include "platform/watch.h"

namespace {

constexpr size_t MaxLineLength = 255;

// The longest sleep of an idle pass: about a second while an operator's terminal shows the time
// left (a second shown lasts 18 or 19 ticks, up to 1044 ms, so a cap of exactly one second
// would wake once more before some of them change) or output waits for the line to take it;
// else a minute.
constexpr int64_t ShortWaitMs = 1100;
constexpr int64_t HeadlessWaitMs = 60000;

// Ticks (beyond the count now) until `timer` expires; 0 when it already has.
int64_t TicksToExpiry(const Timer& timer, int32_t now) {
    int64_t end = now >= timer.Start ? timer.End : int64_t{timer.End} - TicksPerDay;
    return std::max<int64_t>(0, end - now + 1);
}

// Ticks until TimerRemaining of the time limit shows another second, or 0 when it is at 0.
int64_t TicksToNextSecond(const Timer& timer, int32_t now) {
    int64_t left = TimerRemainingTicksAt(timer, now);
    int64_t seconds = (left + 9) * 92 / 1675;
    if (seconds <= 0) return 0;
    // The fewest ticks still showing `seconds`; one tick fewer shows the next value.
    int64_t fewest = (seconds * 1675 + 91) / 92 - 9;
    return left - fewest + 1;
}

// Milliseconds from `nowMs` until the clock has advanced by `ticks` from the tick `now`.
int64_t MillisUntilTicks(int64_t nowMs, int32_t now, int64_t ticks) {
    int64_t target = ((now + ticks) * MillisPerDay + TicksPerDay - 1) / TicksPerDay;
    int64_t wait = target - nowMs;
    // A clock coarser than a tick: wake at the next whole second instead of busy waking.
    if (wait <= 0) wait = 1000 - nowMs % 1000;
    return wait;
}

// How long an idle pass may sleep: until a watchdog can fire, and with an operator's
// terminal until the time left it shows changes.
int IdleWaitMs(int64_t nowMs, int32_t now) {
    int64_t ticks = TicksToExpiry(Door.TimeLimitTimer, now);
    if (!Door.LocalMode) ticks = std::min(ticks, TicksToExpiry(Door.KeyboardTimer, now));
    // A sysop watching a headless node sees the time left count down as on a terminal.
    const bool terminal = !ConsoleHeadless() || WatchAttached();
    if (terminal) {
        int64_t next = TicksToNextSecond(Door.TimeLimitTimer, now);
        if (next > 0) ticks = std::min(ticks, next);
    }
    int64_t ms = ticks <= 0 ? 1 : MillisUntilTicks(nowMs, now, ticks);
    const int64_t most = terminal || ComTransmitPending() > 0 ? ShortWaitMs : HeadlessWaitMs;
    return static_cast<int>(std::clamp<int64_t>(ms, 1, most));
}

// The idle call of a pass that found no key: the operator's screen is brought up to date and
// the line drained, then the pass sleeps.
void IdleWait(int64_t nowMs, int32_t now) {
    // Keys already decoded (or fed by a test) would not wake the descriptor; the pass has just
    // read the terminal and the console socket, and what came since wakes it.
    if (LocalKeyQueued()) return;
    const int timeoutMs = IdleWaitMs(nowMs, now);
    // The operator's screen and the line are brought up to date (the door's BeforeWaitHook).
    if (Timing.BeforeWaitHook != nullptr) Timing.BeforeWaitHook();
    ComWaitInput(LocalKeyboardFd(), timeoutMs);
    // The countdown paces per-byte calls; after a real wait the display may update at once.
    Door.TimeLeftCountdown = 0;
}

// One attempt at the caller's line at the tick count `now`: the status-line turn with its
// polls (the time limit, then the carrier, which the attempt's own polls repeat at the same
// reading), the read, and the keyboard timeout last.
bool ReadRemoteByte(uint8_t& b, int32_t now) {
    Door.PollCount = static_cast<int16_t>(Door.PollCount + 1);
    ShowTimeLeftAt(now);
    DrawStatusLineAt(now);
    bool got = false;
    if (!Door.LocalMode && ComByteReady(Door.ComPort)) {
        ComReceiveByte(Door.ComPort, b);
        if (Com.ComError != 0) {
            ConsoleMessageLn("");
            ConsoleMessageLn("\r\nLineError");
            // Only the receive side: what the caller is being sent stays queued.
            ComFlush(Door.ComPort, true, false);
        }
        got = true;
        TimerSetAt(Door.KeyboardTimer, KeyboardTimeoutSeconds, now);
    }
    PollWatchdogs(now, KeyboardWatchdog);
    return got;
}

// The status-line turn that ends a pass. A pass on the line whose reading still stands had
// the attempt's polls; after a wait the time limit is polled here and the carrier at the next
// pass's first turn, before anything else happens, so a pass polls the line at most twice.
void EndOfPassTurn(int32_t now, bool waited, bool localKey) {
    if (Door.LocalMode || localKey) {
        DrawStatusLineAt(now);
        return;
    }
    if (waited) PollWatchdogs(now, TimeLimitWatchdog);
    StatusLineTurn();
}

}  // namespace

void PollWatchdogs(int32_t now, const WatchdogOrder& order) {
    for (uint8_t i = 0; i < order.Count; ++i) {
        switch (order.Steps[i]) {
            case Watchdog::KeyboardTimeout:
                if (!Door.LocalMode && TimerExpiredAt(Door.KeyboardTimer, now))
                    KeyboardTimeoutExit();
                break;
            case Watchdog::TimeLimit:
                if (TimerExpiredAt(Door.TimeLimitTimer, now)) TimeLimitExit();
                break;
            case Watchdog::Carrier:
                // A hang-up signal ends a local run too, though it has no carrier to poll.
                if (Door.LocalMode ? HangupSignalled != 0 : !ComCarrier(Door.ComPort))
                    CarrierLostExit();
                break;
        }
    }
}

void WatchLockWait() {
    const int32_t now = BiosTicks();
    PollWatchdogs(now, TimeLimitWatchdog);
    if (!Door.LocalMode && HangupSignalled == 0) PollWatchdogs(now, CarrierWatchdog);
    // A sysop may look in on a node held up by another's lock; keys wait in the queue.
    WatchPump();
}

namespace {

void ReadLocalKey(uint8_t& key) {
    key = LocalReadKey();
    if (key == 0 && LocalKeyWaiting()) {
        key = LocalReadKey();
        MapFunctionKey(key);
    }
}

}  // namespace

void PollInput(uint8_t& key) {
    Door.PollCount = 0;
    key = 0;
    Door.RemoteTyped = false;
    uint8_t c = 0;
    while (key == 0) {
        const int64_t nowMs = MillisSinceMidnight();
        int32_t now = TicksOfMillis(nowMs);
        if (!Door.LocalMode && ReadRemoteByte(c, now)) Door.RemoteTyped = true;
        // Read after the line, so a local key overwrites a remote byte of the same pass.
        bool local = false;
        if (LocalKeyWaiting()) {
            ReadLocalKey(c);
            local = true;
        }
        if (c != 0) {
            key = c;
        } else {
            IdleWait(nowMs, now);
        }
        // A wait, or an operator's key that moved the timers, needs the clock read afresh.
        if (key == 0 || local) now = BiosTicks();
        EndOfPassTurn(now, key == 0, local);
        ShowTimeLeftAt(now);
    }
}

void WaitKey(uint8_t& key) {
    // A local run polls nothing here, so it reads no clock.
    if (!Door.LocalMode) PollWatchdogs(BiosTicks(), KeyboardWatchdog);
    Door.LineCounter = 1;
    do {
        key = 0;
        PollInput(key);
    } while (key == 0);
}

uint8_t GetKey() {
    uint8_t key = 0;
    WaitKey(key);
    return key;
}

void ReadEditKey(uint8_t& key) {
    WaitKey(key);
    if (key == KeyDelete) key = KeyBackspace;
    bool keep =
        key == KeyBackspace || key == KeyTab || key == KeyEnter || (key >= 32 && key <= 126);
    if (!keep) key = '.';
}

void InputLine(std::string& line) {
    Door.LineCounter = 1;
    line.clear();
    uint8_t k = 0;
    do {
        ReadEditKey(k);
        if (k != KeyBackspace && k != KeyEnter) {
            if (line.size() < MaxLineLength) line.push_back(static_cast<char>(k));
            Print(std::string(1, static_cast<char>(k)));
        } else if (k == KeyBackspace && !line.empty()) {
            line.pop_back();
            Print("\b \b");
        }
    } while (k != KeyEnter);
    PrintLn("");
}

void InputNumber(int32_t& n) {
    std::string text;
    InputLine(text);
    if (!ParseWholeNumber(text, n)) n = 0;
}
