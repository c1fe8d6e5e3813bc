// The day stamp and the daily reset: which stored stamps count as today, what the reset
// removes and rewrites, and that it happens under the lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/harness.h"

namespace {

// Checks the sum that marks a day and the daily reset that hangs on it. The first suite feeds
// dates straight to DayStamp. The others build on NewDay, which points the door at a temporary
// directory holding two filler data files, then run CheckNewDay and look at what it leaves: the
// text of ostrtime.dat, whether the data files survive, what the caller was sent and whether the
// lock file wait is gone. Clock, door session and file faults are shared global state, so each
// test sets them before the call.
struct StampCase {
    DosDate Date;
    uint16_t Stamp;
};

void PrintTo(const StampCase& c, std::ostream* os) {
    *os << c.Date.Year << "-" << int(c.Date.Month) << "-" << int(c.Date.Day);
}

class Stamps : public ::testing::TestWithParam<StampCase> {};

// The sum neither identifies a day nor grows with time: 10 March and 9 April 1995 both give 2008,
// and New Year drops it from 2038 to 1998. Stamps can therefore only be compared for equality.
TEST_P(Stamps, AreYearPlusMonthPlusDay) {
    EXPECT_EQ(DayStamp(GetParam().Date), GetParam().Stamp);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, Stamps,
    ::testing::Values(StampCase{{1995, 3, 10}, 2008}, StampCase{{1995, 4, 9}, 2008},
                      StampCase{{1995, 12, 31}, 2038}, StampCase{{1996, 1, 1}, 1998},
                      StampCase{{2026, 12, 22}, 2060}),
    [](const auto& info) {
        const DosDate& d = info.param.Date;
        return std::to_string(d.Year) + "_" + std::to_string(d.Month) + "_" + std::to_string(d.Day);
    });

class NewDay : public ::testing::Test {
   protected:
    TempDir Dir;
    void SetUp() override {
        StartDoorForTest(false);
        DoorSession.ProgramDirectory = Dir.Path;
        // 4350 bytes is 150 records of 29 bytes. The filler letter makes a kept file recognisable
        // by its contents.
        WriteWholeFile(Dir.File("osplayer.dat"), std::string(4350, 'd'));
        WriteWholeFile(Dir.File("templist.dat"), std::string(4350, 't'));
    }
    static std::string Sent() {
        ComDrain();
        return MemoryLineSent();
    }
};

struct ResetCase {
    const char* Label;
    // A missing file and an empty one are separate cases, so an empty string cannot stand for
    // both.
    std::optional<std::string> Stored;  // ostrtime.dat before, none for a missing file
    DosDate Date;
    bool Resets;
    const char* After;  // ostrtime.dat afterwards
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.Label;
}

class Resets : public NewDay, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(Resets, FollowTheStoredText) {
    const ResetCase& c = GetParam();
    if (c.Stored) WriteWholeFile(Dir.File("ostrtime.dat"), *c.Stored);
    // At noon the 500 ms pause cannot cross midnight, which would break the subtraction of start
    // below.
    UseTestClock(c.Date, 12LL * 3600 * 1000);
    const int64_t start = MillisSinceMidnight();
    CheckNewDay();
    EXPECT_EQ(ReadWholeFile(Dir.File("ostrtime.dat")), c.After) << c.Label;
    EXPECT_EQ(FileExists(Dir.File("osplayer.dat")), !c.Resets) << c.Label;
    EXPECT_EQ(FileExists(Dir.File("templist.dat")), !c.Resets) << c.Label;
    EXPECT_FALSE(FileExists(Dir.File("wait"))) << c.Label;
    if (c.Resets) {
        EXPECT_EQ(Sent(), "Maintenance mode engaged...\r\n") << c.Label;
        EXPECT_EQ(MillisSinceMidnight() - start, 500) << c.Label;
    } else {
        EXPECT_EQ(Sent(), "") << c.Label;
        // Existence alone would not show a file deleted and made anew, so the bytes are compared
        // too.
        EXPECT_EQ(ReadWholeFile(Dir.File("osplayer.dat")), std::string(4350, 'd')) << c.Label;
    }
}

// The stamp is matched as text: "02008" and "2008 " reset although their number is right, while
// the kind of line end does not matter. A valid date on the second line must match as well, which
// tells 2026-12-22 from 2027-12-21, both 2060.
INSTANTIATE_TEST_SUITE_P(
    StoredStamps, Resets,
    ::testing::Values(
        ResetCase{"no stamp file", std::nullopt, {1995, 3, 10}, true, "2008\r\n1995-03-10\r\n"},
        ResetCase{"same day", "2008\r\n", {1995, 3, 10}, false, "2008\r\n"},
        ResetCase{"same day and date",
                  "2008\r\n1995-03-10\r\n",
                  {1995, 3, 10},
                  false,
                  "2008\r\n1995-03-10\r\n"},
        // A file of an older release has no date: the stamp alone decides.
        ResetCase{"another day with the same sum", "2008\r\n", {1995, 4, 9}, false, "2008\r\n"},
        ResetCase{"another date with the same sum",
                  "2008\r\n1995-03-10\r\n",
                  {1995, 4, 9},
                  true,
                  "2008\r\n1995-04-09\r\n"},
        ResetCase{"same sum years apart",
                  "2060\r\n2026-12-22\r\n",
                  {2027, 12, 21},
                  true,
                  "2060\r\n2027-12-21\r\n"},
        ResetCase{"new year", "2038\r\n", {1996, 1, 1}, true, "1998\r\n1996-01-01\r\n"},
        ResetCase{
            "new century", "2042\r\n1999-12-31\r\n", {2000, 1, 1}, true, "2002\r\n2000-01-01\r\n"},
        ResetCase{"trailing blank", "2008 \r\n", {1995, 3, 10}, true, "2008\r\n1995-03-10\r\n"},
        ResetCase{"leading zero", "02008\r\n", {1995, 3, 10}, true, "2008\r\n1995-03-10\r\n"},
        ResetCase{"empty file", "", {1995, 3, 10}, true, "2008\r\n1995-03-10\r\n"},
        ResetCase{"bare line feed", "2008\n", {1995, 3, 10}, false, "2008\n"},
        ResetCase{"a second line that is no date counts for nothing",
                  "2008\r\n1999\r\n",
                  {1995, 3, 10},
                  false,
                  "2008\r\n1999\r\n"},
        ResetCase{"first 80 characters only",
                  std::string(80, '7') + "2008\r\n",
                  {1995, 3, 10},
                  true,
                  "2008\r\n1995-03-10\r\n"}),
    [](const auto& info) { return CaseName(info.param.Label); });

// The first open makes the file, the second reads it, the third rewrites it: stopping the
// third shows what the first wrote.
TEST_F(NewDay, MissingStampFileStartsAsYesterday) {
    FaultArm(FileOp::Open, 3, 5);
    EXPECT_EQ(RunBody(CheckNewDay), 5);
    // 2007 is one below the 2008 of 10 March 1995, so the comparison that follows finds another
    // day and goes on to the rewrite.
    EXPECT_EQ(ReadWholeFile(Dir.File("ostrtime.dat")), "2007\r\n");
    EXPECT_FALSE(FileExists(Dir.File("wait")));
}

TEST_F(NewDay, FailedDeletionEndsTheRunWithoutLeavingTheLock) {
    // No real date adds up to 1, so the reset, and with it the deletion, is certain to be reached.
    WriteWholeFile(Dir.File("ostrtime.dat"), "1\r\n");
    FaultArm(FileOp::Delete, 1, 5);
    EXPECT_EQ(RunBody(CheckNewDay), 5);
    EXPECT_FALSE(Frame.LockHeld);
    EXPECT_FALSE(FileExists(Dir.File("wait")));
}

// A node that holds the lock keeps the check waiting, so a reset never runs beside a load.
// Real pauses here: the lock's holder lets go after a moment of real time.
TEST_F(NewDay, CheckWaitsForTheLock) {
    WriteWholeFile(Dir.File("ostrtime.dat"), "1\r\n");
    WriteWholeFile(Dir.File("wait"), "");
    UseRealClock();
    // Set after the switch of clocks, so that the timers run from real time and do not expire
    // during the wait.
    TimerSet(Door.KeyboardTimer, KeyboardTimeoutSeconds);
    TimerSet(Door.TimeLimitTimer, 3600);
    TimerSet(Door.MinutesTimer, 3600);
    std::thread holder([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        unlink(Dir.File("wait").c_str());
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunBody(CheckNewDay), 0);
    // A std::thread destroyed while still joinable terminates the program.
    holder.join();
    // One 500 ms pause for the lock plus the 500 ms of the reset make about 1000, less 50 for
    // tolerance. A check that ignored the lock would take only about 500.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_FALSE(FileExists(Dir.File("osplayer.dat")));
    EXPECT_EQ(ReadWholeFile(Dir.File("ostrtime.dat")),
              std::to_string(DayStamp(GetDate())) + "\r\n" + DateLine(GetDate()) + "\r\n");
}

}  // namespace
