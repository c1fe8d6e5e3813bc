// Two real ostrel processes, each on its own node with its caller on a pipe pair, leave a wish
// at the same moment against one wishlist.dat: both notes must be there afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/caller.h"
#include "support/harness.h"

namespace {

// Daily records of today in which both players have seen a mass already: the hall then starts
// no ceremony and its path does not depend on the draws.
std::string DailyFileAfterMass() {
    std::string bytes;
    for (uint16_t i = 0; i < DailyRecordCount; ++i) {
        DailyRecord r = FreshDailyRecord(i);
        if (i < 2) r.CeremonyState = 'm';
        bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    return bytes;
}

TEST(Wishes, TwoNodesLeavingAWishAtOnceBothKeepTheirNote) {
    ModuleHost module(2, 5, 3000);
    std::string notes;
    for (int i = 1; i <= 15; ++i) notes += "note " + std::to_string(i) + "\r\n";
    WriteWholeFile(module.ModuleDir.File("wishlist.dat"), notes);
    WriteTodayStamp(module.ModuleDir.Path);
    WriteWholeFile(module.ModuleDir.File("osplayer.dat"), DailyFileAfterMass());
    for (HostRecord& p : module.Records) p.BankGold = 0;  // between M and 2M: a plain leave
    WritePlayerFile(module.HostDir.File("PLAYER.DAT"), module.Records);

    // Up to the question whether to leave the note, each at its own pace.
    const char* const wishes[2] = {"a quiet night at the inn", "a dragon scale for my shield"};
    CallerScript toTheQuestion[2];
    std::vector<Caller> nodes;
    for (int i = 0; i < 2; ++i) {
        toTheQuestion[i] = {{"enter the chapel?", "Y"},
                            {"What is your wish, ", "H"},
                            {"[R,L,G,?]", "L"},
                            {"Enter your wish.", std::string(wishes[i]) + "\r"},
                            {"Leave this note here?", ""}};
        nodes.push_back(StartCaller(module.LaunchFor(i), &toTheQuestion[i]));
        nodes.back().StopAtEnd = true;
    }
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (!(nodes[0].Done() && nodes[1].Done()) && SteadyClock::now() < deadline)
        PumpRound({&nodes[0], &nodes[1]}, 50);
    for (const Caller& n : nodes) ASSERT_TRUE(n.Done()) << Printable(n.Seen);

    // Both have read the file; now both say yes at once, and leave.
    const CallerScript out = {
        {"[R,L,G,?]", "G"}, {"[S,H,L,?]", "L"}, {"You leave the chapel...", ""}};
    for (Caller& n : nodes) {
        Type(n, "y");
        n.Script = &out;
        n.Step = 0;
        n.StopAtEnd = false;
    }
    ASSERT_TRUE(DriveCallers({&nodes[0], &nodes[1]}, std::chrono::seconds(30)));
    for (const Caller& n : nodes) {
        EXPECT_TRUE(n.Done()) << Printable(n.Seen);
        EXPECT_TRUE(n.ExitedWith(0)) << Printable(n.Seen);
    }

    std::string stored = ReadWholeFile(module.ModuleDir.File("wishlist.dat"));
    std::string kept;
    for (int i = 3; i <= 15; ++i) kept += "note " + std::to_string(i) + "\r\n";
    const std::string first = "`2[`0Knight0`2]`3 " + std::string(wishes[0]) + "\r\n";
    const std::string second = "`2[`0Knight1`2]`3 " + std::string(wishes[1]) + "\r\n";
    EXPECT_TRUE(stored == kept + first + second || stored == kept + second + first) << stored;
    EXPECT_FALSE(FileExistsOnDisk(module.ModuleDir.File("wait")));
}

}  // namespace
