// The real binary under a wall clock stepped back an hour and forward again in the middle of a
// visit (libfaketime from Debian's faketime package, the monotonic clock left alone): nobody is
// thrown out, and the minutes written back are those of a visit without a step; a day
// after weeks unused is a new day.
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

TEST(ClockStep, AWallClockStepMidVisitThrowsNobodyOut) {
    if (const std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
    ModuleHost module(1, 10, 1500);
    TempDir scratch;
    const std::string offset = scratch.File("offset");
    WriteWholeFile(offset, "+0\n");
    Launch l = module.LaunchFor(0, std::to_string(QuietSeed()));
    l.Env = FakeTimeEnv(offset, true);
    const CallerScript in = {{"enter the chapel?", "Y"}, {"What is your wish", ""}};
    Caller c = StartCaller(l, &in);
    c.StopAtEnd = true;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (c.Running() && !c.Done() && SteadyClock::now() < deadline) PumpRound({&c}, 20);
    ASSERT_TRUE(c.Done()) << Printable(c.Seen);
    WriteWholeFile(offset, "-1h\n");
    PumpFor(c, std::chrono::milliseconds(1500));
    Type(c, "?");
    PumpFor(c, std::chrono::milliseconds(1500));
    WriteWholeFile(offset, "+0\n");  // an hour forward again
    PumpFor(c, std::chrono::milliseconds(1500));
    const CallerScript out = {{"What is your wish", "L"}, {"You leave the chapel...", ""}};
    c.Script = &out;
    c.Step = 0;
    c.StopAtEnd = false;
    Type(c, "?");
    EXPECT_TRUE(DriveCallers({&c}, std::chrono::seconds(30))) << Printable(c.Seen);
    EXPECT_TRUE(c.ExitedWith(0));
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
        Launch l = module.LaunchFor(0, std::to_string(QuietSeed()));
        l.Env = FakeTimeEnv(clock);
        Caller c = StartCaller(l, &in);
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

}  // namespace
