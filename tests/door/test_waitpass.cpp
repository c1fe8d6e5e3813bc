// What a wait for a key costs and how long it sleeps, counted through stand-ins: a caller's
// line whose carrier question is the one poll(2) a real line makes, and the OS layer's poll and
// clock. A pass polls the line at most twice (the carrier, the sleep) and reads the clock at
// most twice; a headless node sleeps up to a minute, one with an operator's terminal until the
// time left it shows changes.
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "test_input_fixture.h"

namespace {

struct Counts {
    int CarrierPolls = 0;
    int ClockReads = 0;
    std::vector<int> Waits;          // the timeout of each sleep in poll()
    std::vector<std::string> Shown;  // the time left on row 25 at each sleep
    int KeyAfterWaits = -1;          // the sleeps before the key can be read (-1: never)
    std::string Key;
    bool LocalKey = false;  // the operator's keyboard types it instead of the caller
};
Counts Seen;
OsLayer Displaced;

bool KeyArrived() {
    return Seen.KeyAfterWaits >= 0 && int(Seen.Waits.size()) >= Seen.KeyAfterWaits;
}

int NoError(int) {
    return 0;
}
int SaveState(int, ComSaveArea& area) {
    area.Valid = true;
    return 0;
}
void Close(bool) {}
int RestoreState(const ComSaveArea&) {
    return 0;
}
long WriteSome(const uint8_t*, size_t n) {
    return long(n);
}
long ReadSome(uint8_t* data, size_t n, int* lineError) {
    *lineError = 0;
    if (Seen.LocalKey || !KeyArrived() || Seen.Key.empty() || n == 0) return 0;
    const size_t k = std::min(n, Seen.Key.size());
    std::copy_n(Seen.Key.begin(), k, data);
    Seen.Key.erase(0, k);
    return long(k);
}
bool Carrier() {
    ++Seen.CarrierPolls;
    return true;
}
void WaitWritable(int) {}
int ReadFd() {
    return -1;
}
void QueryLine(long* rate, char* parity, int* dataBits, int* stopBits) {
    *rate = 38400;
    *parity = 'N';
    *dataBits = 8;
    *stopBits = 1;
}

const ComDriver CountingLine = {
    "counting", SaveState,    NoError, Close,     RestoreState, WriteSome,           ReadSome,
    Carrier,    WaitWritable, ReadFd,  QueryLine, nullptr,      [] { return true; },
};

// The sleep: as long as asked, or a moment when the key arrives during it.
int CountingPoll(pollfd*, int, int timeoutMs) {
    const bool arrives = int(Seen.Waits.size()) + 1 == Seen.KeyAfterWaits;
    Seen.Waits.push_back(timeoutMs);
    Seen.Shown.push_back(Door.LastTimeLeftText);
    ClockAdvance(arrives ? std::min(timeoutMs, 100) : timeoutMs);
    if (arrives && Seen.LocalKey) KeyboardFeed(Seen.Key);
    return arrives ? 1 : 0;
}
int64_t CountingMonotonic() {
    ++Seen.ClockReads;
    return Displaced.MonotonicMs();
}
int64_t CountingWall() {
    ++Seen.ClockReads;
    return Displaced.WallMs();
}

struct WaitPass : DoorTest {
    int Pty = -1;
    int Terminal = -1;

    // A door on the counting line (through the telnet filter when `telnet`), the test clock
    // under the counting stand-ins; with `terminal` the operator's screen is a pty.
    void Begin(bool local, int32_t seconds, bool telnet = false, bool terminal = false) {
        if (telnet) setenv("OSTREL_TELNET", "1", 1);
        Start(local, seconds);
        ComClose(Door.ComPort);
        ComSetup.Drivers = {&CountingLine, &CountingLine};
        ComSelectFossil();
        ComOpen(Door.ComPort, 0, ComReceiveSize, ComTransmitSize);
        ASSERT_EQ(Com.ComError, 0);
        if (terminal) {
            ASSERT_EQ(openpty(&Pty, &Terminal, nullptr, nullptr, nullptr), 0);
            ConsoleOpen(Terminal);
            ASSERT_FALSE(ConsoleHeadless());
        }
        ASSERT_EQ(ConsoleHeadless(), !terminal);
        Displaced = Os;
        Os.Poll = CountingPoll;
        Os.MonotonicMs = CountingMonotonic;
        Os.WallMs = CountingWall;
        Seen = Counts{};
    }

    void TearDown() override {
        Os.Poll = Displaced.Poll;
        Os.MonotonicMs = Displaced.MonotonicMs;
        Os.WallMs = Displaced.WallMs;
        unsetenv("OSTREL_TELNET");
        ConsoleOpen(-1);
        for (int fd : {Pty, Terminal})
            if (fd >= 0) close(fd);
        ComClose(Door.ComPort);
        ComSetup.Drivers = {&StdioLineDriver, &SerialLineDriver};
        DoorTest::TearDown();
    }
};

struct KeyCase {
    const char* Name;
    bool Local;
    bool Telnet;
    int IdlePasses;  // passes that find nothing before the key
};

class KeyWay : public WaitPass, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyWay, EachPassPollsTheLineAtMostTwiceAndReadsTheClockAtMostTwice) {
    const KeyCase& c = GetParam();
    Begin(c.Local, 3600, c.Telnet);
    Seen.KeyAfterWaits = c.IdlePasses;
    Seen.Key = "t";
    Seen.LocalKey = c.Local;
    if (c.Local && c.IdlePasses == 0) KeyboardFeed(Seen.Key);
    EXPECT_EQ(GetKey(), 't');
    const int passes = c.IdlePasses + 1;
    EXPECT_EQ(int(Seen.Waits.size()), c.IdlePasses) << "one sleep per pass that found nothing";
    EXPECT_EQ(Seen.CarrierPolls, c.Local ? 0 : passes);
    EXPECT_LE(Seen.CarrierPolls + int(Seen.Waits.size()), 2 * passes);
    EXPECT_LE(Seen.ClockReads, 2 * passes);
}

INSTANTIATE_TEST_SUITE_P(Wait, KeyWay,
                         ::testing::Values(KeyCase{"WaitingRemote", false, false, 0},
                                           KeyCase{"RemoteAfterOneSleep", false, false, 1},
                                           KeyCase{"RemoteAfterTwoSleeps", false, false, 2},
                                           KeyCase{"TelnetAfterTwoSleeps", false, true, 2},
                                           KeyCase{"OperatorAfterTwoSleeps", true, false, 2}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                             return info.param.Name;
                         });

struct IdleCase {
    const char* Name;
    bool Local;
    int32_t Seconds;      // the time allowed
    const char* EndText;  // how the wait ends
    int64_t EndsAfterMs;  // when it ends, at the latest
};

class HeadlessIdle : public WaitPass, public ::testing::WithParamInterface<IdleCase> {};

// Without an operator's terminal nothing on row 25 is seen: a pass sleeps until a watchdog can
// fire, at most a minute, so a node waiting at a menu wakes about once a minute.
TEST_P(HeadlessIdle, WakesAtMostOnceAMinuteUntilAWatchdogFires) {
    const IdleCase& c = GetParam();
    Begin(c.Local, c.Seconds);
    const int64_t start = MillisSinceMidnight();
    EXPECT_EQ(RunWhole([] { GetKey(); }), 0);
    const int64_t elapsed = ElapsedSince(start);
    EXPECT_TRUE(ScreenShows(c.EndText));
    EXPECT_GE(elapsed, c.EndsAfterMs);
    EXPECT_LE(elapsed, c.EndsAfterMs + 1100);
    ASSERT_FALSE(Seen.Waits.empty());
    for (int ms : Seen.Waits) EXPECT_LE(ms, 60000);
    // Every sleep but the last, cut short by the watchdog's moment, lasts the whole minute.
    for (size_t i = 0; i + 1 < Seen.Waits.size(); ++i) EXPECT_EQ(Seen.Waits[i], 60000) << i;
    EXPECT_LE(int64_t(Seen.Waits.size()), elapsed / 60000 + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Wait, HeadlessIdle,
    ::testing::Values(IdleCase{"KeyboardTimeout", false, 3600, KeyboardTimeoutText, 180000},
                      IdleCase{"TimeLimitFirst", false, 90, TimeLimitText, 90000},
                      IdleCase{"LocalRunToItsTimeLimit", true, 600, TimeLimitText, 600000}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return info.param.Name; });

// With an operator's terminal each pass sleeps until the second shown on row 25 changes: every
// wake shows a new second, and none is missed.
TEST_F(WaitPass, WithATerminalWakesOnceForEachSecondShown) {
    Begin(false, 3600, false, true);
    constexpr int Sleeps = 30;
    Seen.KeyAfterWaits = Sleeps + 1;
    Seen.Key = "k";
    const int64_t start = MillisSinceMidnight();
    EXPECT_EQ(GetKey(), 'k');
    ASSERT_EQ(Seen.Waits.size(), size_t(Sleeps + 1));
    for (size_t i = 0; i < Sleeps; ++i) {
        EXPECT_GT(Seen.Waits[i], 0) << i;
        EXPECT_LE(Seen.Waits[i], 1100) << i;
        if (i > 0) {
            EXPECT_NE(Seen.Shown[i], Seen.Shown[i - 1]) << i;
        }
    }
    // Thirty sleeps, thirty seconds shown: about thirty seconds of the clock.
    EXPECT_GE(ElapsedSince(start), (Sleeps - 1) * 1000);
    EXPECT_LE(ElapsedSince(start), (Sleeps + 1) * 1000 + 100);
    EXPECT_EQ(Door.LastTimeLeftText, FormatTimeLeft(TimerRemaining(Door.TimeLimitTimer)));
}

}  // namespace
