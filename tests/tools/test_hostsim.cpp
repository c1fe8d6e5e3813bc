// hostsim's commands, run as a user runs them: a host directory made, shown, changed, and a
// visit of the real module reported.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "hostsim.h"
#include "support/harness.h"

namespace {

// Runs the hostsim executable through the shell and judges it by its exit code, its printed text
// and the files it leaves behind. Each test starts with init in its own temporary directory,
// because show, set and visit work on the player file made there. Contents are then checked from
// outside, by reading the raw file or by loading the records with ReadPlayers.
struct Result {
    int Code;
    std::string Out;
};

// The error stream is joined to the output, so refusals can be looked for in Out. Input becomes a
// printf format inside single quotes: it must hold no single quote, and percent signs and
// backslashes are interpreted. The pipeline's exit status is that of its last command, hostsim.
Result Hostsim(const std::string& args, const std::string& input = "") {
    std::string cmd = std::string(OSTREL_HOSTSIM) + " " + args + " 2>&1";
    if (!input.empty()) cmd = "printf '" + input + "' | " + cmd;
    FILE* p = popen(cmd.c_str(), "r");
    Result r{-1, ""};
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.Out.append(buf.data(), n);
    int status = pclose(p);
    // A shell ended by a signal has no exit status; -1 keeps that from passing as success.
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Hostsim, InitMakesVariedPlayersThatShowReads) {
    TempDir dir;
    ASSERT_EQ(Hostsim("init " + dir.Path + " --players 7").Code, 0);
    // The file is nothing but records: 7 of 236 bytes make 1652.
    EXPECT_EQ(ReadWholeFile(dir.File("PLAYER.DAT")).size(), 7u * 236u);
    Result all = Hostsim("show " + dir.Path);
    EXPECT_EQ(all.Code, 0);
    EXPECT_NE(all.Out.find("Poor Pete"), std::string::npos);
    EXPECT_NE(all.Out.find("Sir Galahad"), std::string::npos);

    std::vector<HostRecord> players;
    std::string error;
    ASSERT_TRUE(ReadPlayers(dir.Path, players, error));
    ASSERT_EQ(players.size(), 7u);
    // The branches a visit can meet: a poor player (gift), a rich one, no gems, one user fight.
    bool poor = false, rich = false, noGems = false, oneFight = false;
    for (const HostRecord& r : players) {
        // At level 3, m is 1200: gold and bank together below 1200 count as poor, above 2400 as
        // rich if more than 500 is in hand.
        const int32_t m = 400 * r.Level, w = r.Gold + r.BankGold;
        poor |= w < m;
        rich |= w > 2 * m && r.Gold > 500;
        noGems |= r.Gems == 0;
        oneFight |= r.UserFights == 1;
        EXPECT_EQ(r.EmergencyClearA, 5);
        EXPECT_EQ(r.EmergencyClearB, 1);
        EXPECT_GE(int{r.Level}, 1);
        EXPECT_LE(int{r.Level}, 12);
    }
    // One matching player is enough for each flag, and one player may set several.
    EXPECT_TRUE(poor && rich && noGems && oneFight);
}

TEST(Hostsim, SetChangesFieldsAndRefusesBadOnesWithoutChangingAnything) {
    TempDir dir;
    ASSERT_EQ(Hostsim("init " + dir.Path).Code, 0);
    ASSERT_EQ(Hostsim("set " + dir.Path + " 2 gold=123456 gems=9 name=Mordred").Code, 0);
    Result one = Hostsim("show " + dir.Path + " 2");
    EXPECT_NE(one.Out.find("123456"), std::string::npos);
    EXPECT_NE(one.Out.find("Mordred"), std::string::npos);

    // Taken after the valid change, so every refused one below is compared with the same bytes.
    const std::string before = ReadWholeFile(dir.File("PLAYER.DAT"));
    // The first entry puts a valid assignment before an unknown field, so nothing may be written
    // until the whole list has been checked. 40000 and -32769 lie just outside or beyond the
    // signed 16-bit range, and "inn" has no value at all.
    const char* bad[] = {"gold=12 colour=3",
                         "gems=40000",
                         "level=-32769",
                         "charm=abc",
                         "name=ANameFarLongerThanTwentyLetters",
                         "inn",
                         "onnow=2"};
    for (const char* b : bad) {
        Result r = Hostsim("set " + dir.Path + " 2 " + b);
        EXPECT_NE(r.Code, 0) << b;
        EXPECT_NE(r.Out.find("nothing changed"), std::string::npos) << b << ": " << r.Out;
        EXPECT_EQ(ReadWholeFile(dir.File("PLAYER.DAT")), before) << b;
    }
    EXPECT_NE(Hostsim("set " + dir.Path + " 99 gold=1").Code, 0);
}

TEST(Hostsim, VisitWritesTheDropFileAndReportsWhatChanged) {
    TempDir dir;
    ASSERT_EQ(Hostsim("init " + dir.Path).Code, 0);
    // The caller enters and hangs up inside: the module saves the player as no longer online.
    Result r =
        Hostsim("visit " + dir.Path + " --player 4 --node 3 --minutes 20 --line fossil", "Y");
    EXPECT_NE(r.Out.find("exit code 0"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("inn: 5 -> 0"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("onnow: 1 -> 0"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Minutes written back:"), std::string::npos) << r.Out;
    // The node number is the file's extension, so --node 3 gives INFO.3.
    const std::string drop = ReadWholeFile(dir.File("INFO.3"));
    // Including the line end rules out a longer number that merely starts with 4.
    EXPECT_EQ(drop.substr(0, 3), "4\r\n");
    EXPECT_NE(drop.find("Elwyn\r\n"), std::string::npos);
    EXPECT_NE(drop.find("FOSSIL\r\n"), std::string::npos);
}

TEST(Hostsim, VisitOfAMissingPlayerIsAnError) {
    TempDir dir;
    ASSERT_EQ(Hostsim("init " + dir.Path).Code, 0);
    // This relies on init making fewer than 12 players when --players is not given.
    Result r = Hostsim("visit " + dir.Path + " --player 12");
    EXPECT_NE(r.Code, 0);
    EXPECT_NE(r.Out.find("no player 12"), std::string::npos);
}

}  // namespace
