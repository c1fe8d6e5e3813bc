// hostsim's commands, run as a user runs them: a host directory made, shown, changed, and a
// visit of the real module reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "hostsim.h"
#include "support/command.h"
#include "support/harness.h"
#include "support/program_run.h"

namespace {

// hostsim with `args` (split at blanks); `input` is what the caller types.
CommandResult Hostsim(const std::string& args, const std::string& input = "",
                      InputEnd end = InputEnd::AfterInput, bool merge = true) {
    Command c{{OSTREL_HOSTSIM}, input, end, merge};
    std::istringstream words(args);
    for (std::string w; words >> w;) c.Argv.push_back(w);
    return RunCommand(c);
}

TEST(Hostsim, InitMakesVariedPlayersThatShowReads) {
    TempDir dir;
    ASSERT_EQ(Hostsim("init " + dir.Path + " --players 7").Code, 0);
    EXPECT_EQ(ReadWholeFile(dir.File("PLAYER.DAT")).size(), 7u * 236u);
    CommandResult all = Hostsim("show " + dir.Path);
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
        const int32_t m = 400 * r.Level, w = r.Gold + r.BankGold;
        poor |= w < m;
        rich |= w > 2 * m && r.Gold > 500;
        noGems |= r.Gems == 0;
        oneFight |= r.UserFights == 1;
        EXPECT_EQ(r.EmergencyClearA, 5);
        EXPECT_EQ(r.EmergencyClearB, 0) << "not online until a visit";
        EXPECT_GE(int{r.Level}, 1);
        EXPECT_LE(int{r.Level}, 12);
    }
    EXPECT_TRUE(poor && rich && noGems && oneFight);
}

TEST(Hostsim, SetChangesFieldsAndRefusesBadOnesWithoutChangingAnything) {
    TempDir dir;
    ASSERT_EQ(Hostsim("init " + dir.Path).Code, 0);
    ASSERT_EQ(Hostsim("set " + dir.Path + " 2 gold=123456 gems=9 name=Mordred").Code, 0);
    CommandResult one = Hostsim("show " + dir.Path + " 2");
    EXPECT_NE(one.Out.find("123456"), std::string::npos);
    EXPECT_NE(one.Out.find("Mordred"), std::string::npos);

    const std::string before = ReadWholeFile(dir.File("PLAYER.DAT"));
    const char* bad[] = {"gold=12 colour=3",
                         "gems=40000",
                         "level=-32769",
                         "charm=abc",
                         "name=ANameFarLongerThanTwentyLetters",
                         "inn",
                         "onnow=2"};
    for (const char* b : bad) {
        CommandResult r = Hostsim("set " + dir.Path + " 2 " + b);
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
    CommandResult r =
        Hostsim("visit " + dir.Path + " --player 4 --node 3 --minutes 20 --line fossil", "Y");
    EXPECT_NE(r.Out.find("exit code 0"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("inn: 5 -> 0"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("onnow: 1 -> 0"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Minutes written back:"), std::string::npos) << r.Out;
    const std::string drop = ReadWholeFile(dir.File("INFO.3"));
    EXPECT_EQ(drop.substr(0, 3), "4\r\n");
    EXPECT_NE(drop.find("Elwyn\r\n"), std::string::npos);
    EXPECT_NE(drop.find("FOSSIL\r\n"), std::string::npos);
}

// Standard output and standard error apart.
CommandResult RunHostsim(const std::string& args) {
    return Hostsim(args, "", InputEnd::AfterInput, false);
}

TEST(Hostsim, HelpGoesToStandardOutputAndMistakesToStandardErrorWithCode2) {
    TempDir dir;
    ASSERT_EQ(RunHostsim("init " + dir.Path).Code, 0);
    struct Case {
        std::string Args;
        int Code;
        const char* Out;  // begins standard output; nullptr: nothing there
        const char* Err;  // found in standard error; nullptr: nothing there
    };
    const Case cases[] = {
        {"--help", 0, "usage: hostsim VERB", nullptr},
        {"-h", 0, "usage: hostsim VERB", nullptr},
        {"init --help", 0, "usage: hostsim init DIR", nullptr},
        {"show --help", 0, "usage: hostsim show DIR", nullptr},
        {"set --help", 0, "usage: hostsim set DIR", nullptr},
        {"visit --help", 0, "usage: hostsim visit DIR", nullptr},
        {"serve " + dir.Path + " --help", 0, "usage: hostsim serve DIR", nullptr},
        {"", 2, nullptr, "usage: hostsim VERB"},
        {"play " + dir.Path, 2, nullptr, "unknown verb 'play'"},
        {"show " + dir.Path + " --colour", 2, nullptr, "usage: hostsim show"},
        {"init " + dir.Path + " --players", 2, nullptr, "usage: hostsim init"},
        {"init " + dir.Path + " --players=0", 2, nullptr, "usage: hostsim init"},
        {"visit " + dir.Path + " --line modem", 2, nullptr, "usage: hostsim visit"},
        {"visit " + dir.Path + " --line serial", 2, nullptr, "usage: hostsim visit"},
        {"serve " + dir.Path + " --port 70000", 2, nullptr, "usage: hostsim serve"},
        {"serve", 2, nullptr, "usage: hostsim serve"},
    };
    for (const Case& c : cases) {
        const CommandResult s = RunHostsim(c.Args);
        EXPECT_EQ(s.Code, c.Code) << c.Args;
        if (c.Out)
            EXPECT_EQ(s.Out.rfind(c.Out, 0), 0u) << c.Args << ": " << s.Out;
        else
            EXPECT_EQ(s.Out, "") << c.Args;
        if (c.Err)
            EXPECT_NE(s.Err.find(c.Err), std::string::npos) << c.Args << ": " << s.Err;
        else
            EXPECT_EQ(s.Err, "") << c.Args;
    }
}

TEST(Hostsim, OptionsComeInAnyOrderAndWithEquals) {
    TempDir a, b;
    ASSERT_EQ(RunHostsim("init --players=3 " + a.Path).Code, 0);
    ASSERT_EQ(RunHostsim("init " + b.Path + " --players 2").Code, 0);
    EXPECT_EQ(ReadWholeFile(a.File("PLAYER.DAT")).size(), 3u * 236u);
    EXPECT_EQ(ReadWholeFile(b.File("PLAYER.DAT")).size(), 2u * 236u);
    EXPECT_EQ(RunHostsim("show --wide " + a.Path).Code, 0);
}

TEST(Hostsim, ShowFitsEightyColumnsUnlessAskedWide) {
    TempDir dir;
    ASSERT_EQ(RunHostsim("init " + dir.Path + " --players 12").Code, 0);
    ASSERT_EQ(
        RunHostsim("set " + dir.Path + " 3 gold=-2147483648 bank=2147483647 gems=-32768").Code, 0);
    for (const char* wide : {"", " --wide"}) {
        const CommandResult s = RunHostsim("show " + dir.Path + wide);
        ASSERT_EQ(s.Code, 0);
        std::istringstream in(s.Out);
        std::string line;
        size_t widest = 0, lines = 0;
        while (std::getline(in, line)) widest = std::max(widest, line.size()), ++lines;
        EXPECT_EQ(lines, 13u) << s.Out;
        if (*wide)
            EXPECT_GT(widest, 80u);
        else
            EXPECT_LE(widest, 79u) << s.Out;
        EXPECT_NE(s.Out.find("-2147483648"), std::string::npos);
        EXPECT_NE(s.Out.find("Sir Galahad"), std::string::npos);
    }
}

// Logins append players while `set` changes one: every change is made under the file's lock,
// so neither loses the other's write.
TEST(Hostsim, SetWhileNewPlayersAreAddedLosesNothing) {
    TempDir dir;
    ASSERT_EQ(RunHostsim("init " + dir.Path).Code, 0);
    std::vector<pid_t> adders;
    for (int i = 0; i < 20; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            usleep(useconds_t(2000 * i));
            _exit(AddPlayer(dir.Path, NewPlayer("Newcomer " + std::to_string(i))) >= 0 ? 0 : 1);
        }
        adders.push_back(pid);
    }
    for (int g = 1; g <= 20; ++g)
        EXPECT_EQ(RunHostsim("set " + dir.Path + " 1 gold=" + std::to_string(g)).Code, 0);
    for (pid_t pid : adders) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<HostRecord> players;
    std::string error;
    ASSERT_TRUE(ReadPlayers(dir.Path, players, error));
    ASSERT_EQ(players.size(), 25u);
    for (int i = 0; i < 20; ++i) {
        bool found = false;
        for (const HostRecord& r : players)
            found |= RecordName(r) == "Newcomer " + std::to_string(i);
        EXPECT_TRUE(found) << "Newcomer " << i;
    }
    EXPECT_EQ(int32_t{players[1].Gold}, 20);  // a copy: the packed field is unaligned
    EXPECT_EQ(RecordName(players[1]), "Poor Pete");
}

// Whether hostsim `pid` ended within 10 s (else it is killed), with its status.
bool EndedWithin10s(pid_t pid, int& status) {
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// LORD marks a player online while a door runs, clears the mark when the player quits and lets
// nobody in twice: a player online already is refused before any drop file is written.
TEST(Hostsim, VisitMarksThePlayerOnlineOnlyWhileItRunsAndRefusesOneOnline) {
    const struct {
        const char* Was;
        int Code;
        const char* Says;
    } cases[] = {{"0", 0, "No field of the player changed."}, {"1", 2, "is online already"}};
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_EQ(RunHostsim("init " + dir.Path).Code, 0);
        ASSERT_EQ(RunHostsim("set " + dir.Path + " 2 onnow=" + c.Was).Code, 0);
        // The caller declines to enter and stays on the line.
        const CommandResult r =
            Hostsim("visit " + dir.Path + " --player 2 --line fossil", "N", InputEnd::AtExit);
        EXPECT_EQ(r.Code, c.Code) << r.Out;
        EXPECT_NE(r.Out.find(c.Says), std::string::npos) << r.Out;
        EXPECT_EQ(access(dir.File("INFO.1").c_str(), F_OK) == 0, c.Code == 0) << c.Was;
        std::vector<HostRecord> players;
        std::string error;
        ASSERT_TRUE(ReadPlayers(dir.Path, players, error));
        EXPECT_EQ(int{players[2].EmergencyClearB}, std::atoi(c.Was)) << c.Was << ": " << r.Out;
    }
}

// With the caller's line on standard input/output, the line carries the module's bytes only:
// the report goes to standard error.
TEST(Hostsim, VisitOnStandardInputOutputReportsOnStandardError) {
    TempDir dir;
    ASSERT_EQ(RunHostsim("init " + dir.Path).Code, 0);
    const CommandResult r =
        Hostsim("visit " + dir.Path + " --player 2 --line fossil", "N", InputEnd::AtExit, false);
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("Compiled using"), std::string::npos) << r.Out;
    for (const char* report : {"Visit of", "ended with", "changed", "Minutes written back"}) {
        EXPECT_EQ(r.Out.find(report), std::string::npos) << report << " on the line: " << r.Out;
        EXPECT_NE(r.Err.find(report), std::string::npos) << report << ": " << r.Err;
    }
}

// A BBS whose door environment replaces the whole environment leaves no PATH, HOME or LANG: the
// visit plays all the same.
TEST(Hostsim, VisitWithAnEmptyEnvironmentPlays) {
    ProgramDirs dirs;
    ASSERT_EQ(RunHostsim("init " + dirs.HostDir.Path).Code, 0);
    const CommandResult r = RunShell("printf N | env -i OSTREL_PROGRAM=" + dirs.Program() + " " +
                                     Quoted(OSTREL_HOSTSIM) + " visit " + dirs.HostDir.Path +
                                     " --player 1 --line fossil");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("ended with exit code 0"), std::string::npos) << r.Out;
    const std::string log = ReadWholeFile(dirs.ModuleDir.File("ostrel.log"));
    EXPECT_NE(log.find("player 1 \"Poor Pete\" minutes 30 -> "), std::string::npos) << log;
    EXPECT_NE(log.find(": left at the door, exit 0"), std::string::npos) << log;
}

// A BBS ending the node signals hostsim: it ends the module as on a hang-up (which saves the
// player as it ends), lets the player go and exits 128 + the signal.
TEST(Hostsim, VisitSignalledEndsTheModuleAndReleasesThePlayer) {
    for (const int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        ProgramDirs dirs;
        ASSERT_EQ(RunHostsim("init " + dirs.HostDir.Path).Code, 0);
        const std::string out = dirs.HostDir.File("out"), err = dirs.HostDir.File("err");
        WriteWholeFile(out, "");
        WriteWholeFile(err, "");
        int keys[2];
        ASSERT_EQ(pipe(keys), 0);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("OSTREL_PROGRAM", dirs.Program().c_str(), 1);
            dup2(keys[0], 0);
            dup2(open(out.c_str(), O_WRONLY), 1);
            dup2(open(err.c_str(), O_WRONLY), 2);
            close(keys[1]);
            execl(OSTREL_HOSTSIM, OSTREL_HOSTSIM, "visit", dirs.HostDir.Path.c_str(), "--player",
                  "1", "--line", "fossil", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(keys[0]);
        // In the chapel, the caller still on the line.
        ASSERT_EQ(write(keys[1], "Y", 1), 1);
        for (int i = 0; i < 200 && ReadWholeFile(out).find("Chapel") == std::string::npos; ++i)
            usleep(25000);
        ASSERT_NE(ReadWholeFile(out).find("Chapel"), std::string::npos) << ReadWholeFile(err);
        EXPECT_EQ(ReadPlayerRecord(dirs.Host("PLAYER.DAT"), 1).EmergencyClearB, 1);
        kill(pid, sig);
        int status = 0;
        ASSERT_TRUE(EndedWithin10s(pid, status)) << ReadWholeFile(err);
        close(keys[1]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << ReadWholeFile(err);
        EXPECT_EQ(ReadPlayerRecord(dirs.Host("PLAYER.DAT"), 1).EmergencyClearB, 0);
        EXPECT_NE(ReadWholeFile(err).find("(SIGHUP sent)"), std::string::npos)
            << ReadWholeFile(err);
        // The module ended on the hang-up and wrote its line, not killed.
        EXPECT_NE(ReadWholeFile(dirs.ModuleDir.File("ostrel.log")).find(": hang-up signal, exit 0"),
                  std::string::npos)
            << ReadWholeFile(dirs.ModuleDir.File("ostrel.log"));
    }
}

// A host started with SIGCHLD ignored (as some shells and supervisors leave it) still waits for
// its visit and reports it, instead of failing or spinning in waitpid.
TEST(Hostsim, VisitIsReportedWhenStartedWithChildSignalsIgnored) {
    TempDir dir;
    ASSERT_EQ(RunHostsim("init " + dir.Path).Code, 0);
    const std::string out = dir.File("out");
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGCHLD, SIG_IGN);
        const int in = open("/dev/null", O_RDONLY);
        const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(to, 1);
        dup2(to, 2);
        execl(OSTREL_HOSTSIM, OSTREL_HOSTSIM, "visit", dir.Path.c_str(), "--player", "1", "--line",
              "fossil", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_TRUE(EndedWithin10s(pid, status)) << ReadWholeFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(out);
    EXPECT_NE(ReadWholeFile(out).find("ended with exit code 0"), std::string::npos)
        << ReadWholeFile(out);
}

TEST(Hostsim, VisitOfAMissingPlayerIsAnError) {
    TempDir dir;
    ASSERT_EQ(Hostsim("init " + dir.Path).Code, 0);
    CommandResult r = Hostsim("visit " + dir.Path + " --player 12");
    EXPECT_NE(r.Code, 0);
    EXPECT_NE(r.Out.find("no player 12"), std::string::npos);
}

}  // namespace
