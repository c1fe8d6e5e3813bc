// A step of the wall clock in the middle of a visit (the autumn change, an NTP or manual step)
// changes nothing of it: a visit whose wall clock goes back an hour and later forward an hour
// ends as the same visit without a step does, with the same minutes left.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

constexpr int64_t Hour = 3600 * 1000;

// The wall clock of the test clock, set back an hour for a stretch of the visit: `From` and
// `To` on the monotonic clock, -1 for no step.
int64_t (*UnsteppedWall)() = nullptr;
int64_t StepFrom = -1, StepTo = -1;
int64_t SteppedWall() {
    const int64_t t = Os.MonotonicMs();
    return UnsteppedWall() + (t >= StepFrom && t < StepTo ? -Hour : 0);
}

struct Ended {
    int Exit;
    std::string Drop, Log, Sent;
};

// In, then a key at the hall every 100 s (the keyboard timer would end a silence of 180 s) for
// ten minutes, then out past the poor box; the wall clock set back at 2 minutes and forward again
// at 5.
Ended RunVisit(bool step) {
    Visit v;
    WritePlayerFile(v.HostDir.File("PLAYER.DAT"), {MakeHostRecord("Ann", 20, 14000)});
    WriteWholeFile(v.HostDir.File("INFO.1"), MakeDropFile(0, 30, 1));
    WriteWholeFile(v.ModuleDir.File("ostrtime.dat"), "2008\r\n");  // no daily reset
    RandomScript(std::vector<int32_t>(8, 0));
    UnsteppedWall = Os.WallMs;
    Os.WallMs = SteppedWall;
    const int64_t start = Os.MonotonicMs();
    StepFrom = step ? start + 2 * 60 * 1000 : -1;
    StepTo = step ? start + 5 * 60 * 1000 : -1;
    const int64_t at = MillisSinceMidnight();
    MemoryLineFeedAt(at + 1000, "Y");
    MemoryLineFeedAt(at + 2000, " ");  // the hall's first <MORE>
    for (int k = 1; k <= 6; ++k) MemoryLineFeedAt(at + k * 100 * 1000, "?");
    MemoryLineFeedAt(at + 650 * 1000, "L");
    MemoryLineFeedAt(at + 651 * 1000, " ");
    MemoryLineFeedAt(at + 652 * 1000, "401\r");  // the poor box
    for (int k = 1; k <= 8; ++k) MemoryLineFeedAt(at + 653 * 1000 + k * 1000, " ");
    Ended e;
    e.Exit = v.Run();
    Os.WallMs = UnsteppedWall;
    e.Drop = ReadWholeFile(v.HostDir.File("INFO.1"));
    e.Log = ReadWholeFile(v.ModuleDir.File("ostrel.log"));
    e.Sent = v.Sent();
    return e;
}

TEST(ClockSteps, AStepBackAndForwardInAVisitChangesNothing) {
    const Ended plain = RunVisit(false);
    ASSERT_EQ(plain.Exit, 0);
    ASSERT_NE(plain.Log.find("left the chapel"), std::string::npos) << plain.Log;
    // Eleven minutes of the thirty used.
    ASSERT_EQ(SplitLines(plain.Drop).at(4), "19");
    const Ended stepped = RunVisit(true);
    EXPECT_EQ(stepped.Exit, 0);
    EXPECT_EQ(stepped.Drop, plain.Drop);
    EXPECT_EQ(stepped.Sent, plain.Sent);
    // The log line's own time is the wall clock's, the rest is the same.
    EXPECT_EQ(stepped.Log.substr(20), plain.Log.substr(20));
}

}  // namespace
