// The operator's terminal in a real tmux pane of 80 x 25: the status line on row 25, the
// operator's F1, F7 and F10, and the pane's terminal settings put back at the end of a local run
// (after the kick and after a signal), checked from the shell of that same pane.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "e2e/pane.h"
#include "support/command.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(OperatorConsole, StatusLineKeysAndKickThroughHostsim) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    PaneNode n;
    // The fixture's pattern marks the player online, and hostsim lets nobody in twice.
    const std::string playerFile = n.Dirs.Host("PLAYER.DAT");
    HostRecord galahad = ReadPlayerRecord(playerFile, 1);
    galahad.EmergencyClearB = 0;
    WritePlayerFile(playerFile, {ReadPlayerRecord(playerFile, 0), galahad});
    n.Players = ReadWholeFile(playerFile);
    n.Run("OSTREL_PROGRAM=" + n.Dirs.Program() + " " + Quoted(OSTREL_HOSTSIM) + " visit " +
          n.Dirs.HostDir.Path + " --player 1 --node 0 --line local --minutes 30");

    // Node 0 is node 1 once start-up is done, but row 25 was drawn during the banner.
    const std::string caller = std::string("Sir Galahad of the Realm ") + Triangle +
                               "Chapel of St Ostrel 1.3 " + Triangle + "Node ";
    const std::string node0 = caller + "0 Local";
    const std::string node1 = caller + "1 Local";
    std::string row = n.Op.WaitRow25(
        [&](const std::string& r) { return StartsWith(r, node0) && TimeLeft(r) > 0; });
    ASSERT_TRUE(StartsWith(row, node0)) << row << "\n" << n.Op.Screen();
    const std::string raw = n.Op.Settings();
    EXPECT_NE(raw.find(" -icanon"), std::string::npos) << "raw while the program runs: " << raw;
    EXPECT_NE(raw.find(" -echo "), std::string::npos) << raw;
    int left = TimeLeft(row);
    EXPECT_GT(left, 29 * 60 + 30) << row;
    EXPECT_LE(left, 30 * 60) << row;

    n.Op.Key("F1");
    const std::string keys = std::string("F1 Help ") + Triangle + "F2 Chat " + Triangle + "F7 +2 " +
                             Triangle + "F8 -2 " + Triangle + "F10 Kick Off" + Triangle + ".ANS " +
                             Triangle + "Fossil";
    row = n.Op.WaitRow25(
        [&](const std::string& r) { return StartsWith(r, keys) && TimeLeft(r) > 0; });
    EXPECT_TRUE(StartsWith(row, keys)) << row;
    EXPECT_GT(TimeLeft(row), 0) << "the time stays on the keys line: " << row;

    const int before = TimeLeft(n.Op.Row25());
    n.Op.Key("F7");
    row = n.Op.WaitRow25([&](const std::string& r) { return TimeLeft(r) > before + 60; });
    const int after = TimeLeft(row);
    EXPECT_GE(after - before, 115) << before << " -> " << row;
    EXPECT_LE(after - before, 120) << before << " -> " << row;

    n.Op.Key("F1");
    row = n.Op.WaitRow25([&](const std::string& r) { return StartsWith(r, node1); });
    EXPECT_TRUE(StartsWith(row, node1)) << "F1 switches back: " << row;

    n.Op.Key("F10");
    n.ExpectTerminalBack();
    EXPECT_EQ(ReadWholeFile(n.Module("code")), "0\n");
    const std::string screen = n.Op.Screen();
    EXPECT_NE(screen.find("ended with exit code 0."), std::string::npos) << screen;
    // The two minutes were the operator's gift to this visit, not to the host.
    EXPECT_NE(screen.find("Minutes written back: 29 (of 30)"), std::string::npos) << screen;
    EXPECT_EQ(ReadWholeFile(n.Dirs.Host("PLAYER.DAT")), n.Players) << "nothing changed";
    EXPECT_FALSE(fs::exists(n.Module("wait")));
}

// The other ends of a local run: the BBS's signals, and a fatal file error whose report stays
// on the operator's screen after the terminal is put back.
enum class PlayerFileAfter { NotOnline, Unchanged, Missing };

struct LocalEnd {
    const char* Name;
    int Signal;  // sent at the enter prompt; 0 for none
    PlayerFileAfter Players;
    const char* Code;        // as the pane's shell reports it
    const char* ShownAfter;  // on the pane once the program has ended, or nullptr
};

const LocalEnd LocalEnds[] = {
    {"Hangup", SIGHUP, PlayerFileAfter::NotOnline, "0\n", nullptr},
    {"Terminate", SIGTERM, PlayerFileAfter::NotOnline, "0\n", nullptr},
    // Signals that would end the program without a word end the run as a hang-up does.
    {"Interrupt", SIGINT, PlayerFileAfter::NotOnline, "0\n", nullptr},
    {"Quit", SIGQUIT, PlayerFileAfter::NotOnline, "0\n", nullptr},
    // The program dies of a crash, but not with the terminal in raw mode.
    {"Crash", SIGSEGV, PlayerFileAfter::Unchanged, "139\n", nullptr},
    {"NoPlayerFile", 0, PlayerFileAfter::Missing, "2\n", "Runtime error 2"},
};

void PrintTo(const LocalEnd& c, std::ostream* os) {
    *os << c.Name;
}

class LocalRunEnd : public ::testing::TestWithParam<LocalEnd> {};

TEST_P(LocalRunEnd, TerminalPutBack) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    const LocalEnd& c = GetParam();
    PaneNode n;
    WriteWholeFile(n.Dirs.Host("INFO.2"), MakeDropFile(0, 30, 0));
    if (c.Players == PlayerFileAfter::Missing) fs::remove(n.Dirs.Host("PLAYER.DAT"));
    n.Run("sh -c 'echo $$ >pid; exec ./ostrel 2 " + n.Dirs.HostDir.Path + "'");
    if (c.Signal != 0) {
        const std::string caller = std::string("John Smith ") + Triangle;
        std::string row =
            n.Op.WaitRow25([&](const std::string& r) { return StartsWith(r, caller); });
        ASSERT_TRUE(StartsWith(row, caller)) << row << "\n" << n.Op.Screen();
        ASSERT_TRUE(n.Op.WaitScreen("enter the chapel?")) << n.Op.Screen();
        ASSERT_TRUE(WaitForFile(n.Module("pid"), 5s));
        const pid_t pid = std::stoi(ReadWholeFile(n.Module("pid")));
        ASSERT_GT(pid, 1);
        ASSERT_EQ(kill(pid, c.Signal), 0);
    }
    if (c.Signal != 0 && c.Signal != SIGSEGV)
        n.ExpectShownBeforeLeaving("Carrier Dropped, returning TO BBS.");
    n.ExpectTerminalBack();
    n.ExpectScreenBack();
    EXPECT_EQ(ReadWholeFile(n.Module("code")), c.Code) << n.Op.Screen();
    if (c.ShownAfter != nullptr) {
        EXPECT_NE(n.Op.Screen().find(c.ShownAfter), std::string::npos) << n.Op.Screen();
    }
    if (c.Players == PlayerFileAfter::Missing) {
        EXPECT_FALSE(fs::exists(n.Dirs.Host("PLAYER.DAT")));
        return;
    }
    const std::string players = ReadWholeFile(n.Dirs.Host("PLAYER.DAT"));
    switch (c.Players) {
        case PlayerFileAfter::Missing:
            break;
        case PlayerFileAfter::Unchanged:
            EXPECT_EQ(players, n.Players);
            break;
        case PlayerFileAfter::NotOnline:
            ASSERT_EQ(players.size(), n.Players.size());
            EXPECT_EQ(players[155], 0);
            EXPECT_EQ(players[170], 0);
            EXPECT_EQ(players.substr(HostRecordSize), n.Players.substr(HostRecordSize));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, LocalRunEnd, ::testing::ValuesIn(LocalEnds),
                         [](const auto& info) { return std::string(info.param.Name); });

// The process state letter of `pid` from /proc (T: stopped), or "" once it is gone.
std::string ProcessState(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? "" : stat.substr(end + 2, 1);
}

// The caller on FIFOs as standard input/output, the operator on the pane as /dev/tty: the BBS's
// signals end the caller's visit, and the operator's screen is still written to and put back.
class FossilRunSignal : public ::testing::TestWithParam<int> {};

TEST_P(FossilRunSignal, RecordsSavedAndTheOperatorsTerminalPutBack) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    PaneNode n;
    ProgramRun caller;
    WriteWholeFile(n.Dirs.Host("INFO.1"), MakeDropFile(0, 30, 1, 3, true));
    n.RunOnFifos(caller);
    if (HasFatalFailure()) return;
    ASSERT_NE(caller.WaitFor("enter the chapel?", 0, 10s), std::string::npos) << caller.Sent;
    ASSERT_TRUE(n.Op.WaitScreen("Do you want to enter the chapel?")) << n.Op.Screen();
    ASSERT_EQ(n.Op.Format("#{alternate_on}"), "1");
    ASSERT_TRUE(WaitForFile(n.Module("pid"), 5s));
    const pid_t pid = std::stoi(ReadWholeFile(n.Module("pid")));
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(pid, GetParam()), 0);
    // The operator's screen shows why the visit ended before it is put back.
    n.ExpectShownBeforeLeaving("Carrier Dropped, returning TO BBS.");
    n.ExpectTerminalBack();
    n.ExpectScreenBack();
    EXPECT_EQ(ReadWholeFile(n.Module("code")), "0\n");
    const std::string players = ReadWholeFile(n.Dirs.Host("PLAYER.DAT"));
    ASSERT_EQ(players.size(), n.Players.size());
    EXPECT_EQ(players[155], 0) << "saved as not online";
    EXPECT_EQ(players.substr(HostRecordSize), n.Players.substr(HostRecordSize));
    EXPECT_EQ(ReadWholeFile(n.Module("osplayer.dat")).size(), 4350u);
}

INSTANTIATE_TEST_SUITE_P(Signals, FossilRunSignal, ::testing::Values(SIGHUP, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGHUP ? "Hangup" : "Terminate");
                         });

// A BBS that starts its nodes in the background of its terminal (`node &` from a shell with job
// control, the terminal set to stop background writers): the node is not stopped when it puts
// the operator's terminal in raw mode, draws on it or puts it back. It leaves the keys to the
// foreground job, and follows the terminal's size; the caller's visit goes on.
TEST(OperatorConsole, NodeInTheBackgroundOfItsTerminalIsNotStopped) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    // A node that was stopped and then hung up as an orphan must fail the test, not kill it.
    signal(SIGPIPE, SIG_IGN);
    PaneNode n;
    n.Op.Line("stty tostop");
    ProgramRun caller;
    WriteWholeFile(n.Dirs.Host("INFO.1"), MakeDropFile(0, 30, 1, 3, true));
    n.RunOnFifos(caller, "set -m\nps -o tpgid= -p $$ >foreground\n", " &\nwait $!");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForFile(n.Module("pid"), 5s));
    const pid_t pid = std::stoi(ReadWholeFile(n.Module("pid")));
    ASSERT_GT(pid, 1);
    const size_t at = caller.WaitFor("enter the chapel?", 0, 10s);
    ASSERT_NE(at, std::string::npos) << "state " << ProcessState(pid) << ": " << caller.Sent;
    EXPECT_NE(getpgid(pid), std::stoi(ReadWholeFile(n.Module("foreground"))))
        << "the node is not the terminal's foreground job";
    ASSERT_TRUE(n.Op.WaitScreen("Do you want to enter the chapel?")) << n.Op.Screen();
    EXPECT_EQ(n.Op.Format("#{alternate_on}"), "1");
    // A key typed on the terminal is the foreground job's: reading it would stop the node.
    n.Op.Key("x");
    std::this_thread::sleep_for(200ms);
    caller.Type("Y");
    ASSERT_NE(caller.WaitFor("MORE", at, 10s), std::string::npos)
        << "state " << ProcessState(pid) << ": " << caller.Sent;
    EXPECT_TRUE(n.Op.WaitScreen("Remembering St Ostrel")) << n.Op.Screen();
    // The resize signal goes to the foreground job only; the node follows the resize all the
    // same, its status line on the shrunk terminal's last row.
    n.Op.Resize(60, 20);
    const std::string status = std::string("John Smith ") + Triangle + "Chapel of St Ostrel";
    const std::string last =
        n.Op.WaitRow(20, [&](const std::string& r) { return StartsWith(r, status); });
    EXPECT_TRUE(StartsWith(last, status)) << n.Op.Screen();
    caller.HangUp();
    n.ExpectTerminalBack();
    n.ExpectScreenBack();
    EXPECT_EQ(ReadWholeFile(n.Module("code")), "0\n") << n.Op.Screen();
    EXPECT_NE(n.Op.Settings().find(" tostop"), std::string::npos);
}

// A remote run with the operator watching in the pane: the caller on a serial pty named by
// OSTREL_COM1, or on FIFOs as standard input/output with the pane as the controlling terminal.
class RemoteConsole : public ::testing::TestWithParam<bool> {};

TEST_P(RemoteConsole, MirrorsTheCallerAndKicks) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    const bool serial = GetParam();
    PaneNode n;
    ProgramRun caller;
    WriteWholeFile(n.Dirs.Host("INFO.1"), MakeDropFile(0, 30, 1, 3, !serial));
    const std::string host = n.Dirs.HostDir.Path;
    if (serial) {
        char name[128];
        ASSERT_EQ(openpty(&caller.Line, &caller.Slave, name, nullptr, nullptr), 0);
        tcgetattr(caller.Slave, &caller.SlaveBefore);
        caller.Keys = caller.Line;
        fcntl(caller.Line, F_SETFL, O_NONBLOCK);
        n.Run(std::string("OSTREL_COM1=") + name + " ./ostrel 1 " + host);
    } else {
        n.RunOnFifos(caller);
        if (HasFatalFailure()) return;
    }

    const std::string status = std::string("John Smith ") + Triangle + "Chapel of St Ostrel 1.3 " +
                               Triangle + "Node 1 14400";
    std::string row = n.Op.WaitRow25([&](const std::string& r) { return StartsWith(r, status); });
    EXPECT_TRUE(StartsWith(row, status)) << row << "\n" << n.Op.Screen();
    size_t at = caller.WaitFor("enter the chapel?", 0, 10s);
    ASSERT_NE(at, std::string::npos) << caller.Sent;
    EXPECT_TRUE(n.Op.WaitScreen("Do you want to enter the chapel?")) << n.Op.Screen();
    caller.Type("Y");
    ASSERT_NE(caller.WaitFor("MORE", at, 10s), std::string::npos) << caller.Sent;
    EXPECT_TRUE(n.Op.WaitScreen("Remembering St Ostrel")) << "the caller's screen mirrored";

    n.Op.Key("F10");
    EXPECT_NE(caller.WaitFor("Returning TO BBS, please stAND-by....", at, 10s), std::string::npos)
        << "the caller sees the kick";
    n.ExpectTerminalBack();
    EXPECT_EQ(ReadWholeFile(n.Module("code")), "0\n");
    EXPECT_EQ(ReadWholeFile(n.Dirs.Host("PLAYER.DAT")), n.Players) << "nothing changed";
    const std::string daily = ReadWholeFile(n.Module("osplayer.dat"));
    ASSERT_EQ(daily.size(), 4350u);
    EXPECT_EQ(daily[23], 1) << "the player had entered the hall";
    if (serial) ExpectLineSettingsBack(caller);  // the device is put back
}

INSTANTIATE_TEST_SUITE_P(Lines, RemoteConsole, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "SerialPty" : "StdioFifos");
                         });

}  // namespace
