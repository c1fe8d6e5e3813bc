// The real binary under a wall clock stepped back an hour and forward again in the middle of a
// visit (libfaketime from Debian's faketime package, the monotonic clock left alone): nobody is
// thrown out, and the minutes written back are those of a visit without a step; a day
// after weeks unused is a new day, and a visit over midnight leaves the new day alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/caller.h"
#include "support/harness.h"

namespace {

void PumpFor(Caller& c, std::chrono::milliseconds span) {
    const auto end = SteadyClock::now() + span;
    while (c.Running() && SteadyClock::now() < end) PumpRound({&c}, 20);
}

// The player's visit under libfaketime, its wall clock as `clock` says.
Launch UnderClock(const ModuleHost& module, int player, const std::string& clock, bool wallOnly) {
    Launch l = module.LaunchFor(player, std::to_string(QuietSeed()));
    l.Env = FakeTimeEnv(clock, wallOnly);
    return l;
}

const CallerScript ToTheHall = {{"enter the chapel?", "Y"}, {"What is your wish", ""}};
const CallerScript OutOfTheHall = {{"What is your wish", "L"}, {"You leave the chapel...", ""}};

// In through the door to the hall's prompt, where the caller waits.
Caller AtTheHall(const Launch& l) {
    Caller c = StartCaller(l, &ToTheHall);
    c.StopAtEnd = true;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (c.Running() && !c.Done() && SteadyClock::now() < deadline) PumpRound({&c}, 20);
    EXPECT_TRUE(c.Done()) << Printable(c.Seen);
    return c;
}

// From the hall out of the chapel, the prompt asked for again.
void LeaveTheHall(Caller& c) {
    c.Script = &OutOfTheHall;
    c.Step = 0;
    c.StopAtEnd = false;
    Type(c, "?");
    EXPECT_TRUE(DriveCallers({&c}, std::chrono::seconds(30))) << Printable(c.Seen);
    EXPECT_TRUE(c.ExitedWith(0));
}

TEST(ClockStep, AWallClockStepMidVisitThrowsNobodyOut) {
    if (const std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
    ModuleHost module(1, 10, 1500);
    TempDir scratch;
    const std::string offset = scratch.File("offset");
    WriteWholeFile(offset, "+0\n");
    Caller c = AtTheHall(UnderClock(module, 0, offset, true));
    ASSERT_TRUE(c.Done());
    WriteWholeFile(offset, "-1h\n");
    PumpFor(c, std::chrono::milliseconds(1500));
    Type(c, "?");
    PumpFor(c, std::chrono::milliseconds(1500));
    WriteWholeFile(offset, "+0\n");  // an hour forward again
    PumpFor(c, std::chrono::milliseconds(1500));
    LeaveTheHall(c);
    const std::string log = ReadWholeFile(module.ModuleDir.File("ostrel.log"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("minutes (\\d+) -> (\\d+): left the chapel")))
        << log;
    EXPECT_LE(std::stoi(m[1]) - std::stoi(m[2]), 1) << log;
}

// Days whose stamps are the same sum, the door unused between them: the later day is a new
// day all the same, and its first visit resets the daily file.
TEST(ClockStep, TheFirstVisitAfterWeeksUnusedIsANewDay) {
    if (const std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
    ModuleHost module(1, 10, 1500);
    TempDir scratch;
    const std::string clock = scratch.File("clock");
    const CallerScript in = {{"enter the chapel?", "N"}};
    const char* const days[] = {"@2027-03-10 12:00:00", "@2027-04-09 12:00:00",
                                "@2027-04-09 13:00:00"};
    std::vector<std::string> seen;
    for (const char* day : days) {
        WriteWholeFile(clock, std::string(day) + "\n");
        module.WriteDropFile(0);
        Caller c = StartCaller(UnderClock(module, 0, clock, false), &in);
        EXPECT_TRUE(DriveCallers({&c}, std::chrono::seconds(30))) << Printable(c.Seen);
        EXPECT_TRUE(c.ExitedWith(0)) << day;
        seen.push_back(c.Seen);
    }
    const std::string log = ReadWholeFile(module.ModuleDir.File("ostrel.log"));
    EXPECT_NE(seen[0].find("Maintenance mode engaged"), std::string::npos);
    EXPECT_NE(seen[1].find("Maintenance mode engaged"), std::string::npos) << log;
    EXPECT_EQ(seen[2].find("Maintenance mode engaged"), std::string::npos) << log;
    EXPECT_NE(log.find("2027-04-09 12:00:0"), std::string::npos) << log;
    EXPECT_EQ(ReadWholeFile(module.ModuleDir.File("ostrtime.dat")), "2040\r\n2027-04-09\r\n");
}

// A visit that goes on past midnight while another node's visit starts the new day: the new
// day's daily file keeps none of the old day's flags.
TEST(ClockStep, AVisitOverMidnightLeavesTheNewDaysFlagsAlone) {
    if (const std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
    ModuleHost module(2, 10, 1500);
    TempDir scratch;
    const std::string lateClock = scratch.File("late"), newClock = scratch.File("new");
    WriteWholeFile(lateClock, "@2027-03-10 23:59:00\n");
    Caller late = AtTheHall(UnderClock(module, 0, lateClock, true));
    ASSERT_TRUE(late.Done());
    WriteWholeFile(lateClock, "@2027-03-11 00:00:30\n");
    WriteWholeFile(newClock, "@2027-03-11 00:01:00\n");
    const CallerScript peek = {{"enter the chapel?", "N"}};
    Caller next = StartCaller(UnderClock(module, 1, newClock, false), &peek);
    EXPECT_TRUE(DriveCallers({&next}, std::chrono::seconds(30))) << Printable(next.Seen);
    EXPECT_NE(next.Seen.find("Maintenance mode engaged"), std::string::npos);
    const std::string newDay = module.Daily();
    LeaveTheHall(late);
    EXPECT_EQ(module.DailyOf(module.Daily(), 0).EnteredToday, 0);
    EXPECT_TRUE(module.Daily() == newDay);
    ExpectWholeDailyFile(module.Daily(), "after the late visit");
}

}  // namespace
