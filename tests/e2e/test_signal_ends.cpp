// Signals that would end the program without a word, sent at the hall menu of a local run and
// of a FOSSIL run on a pty, with the operator watching in a tmux pane: the run ends as a hang-up
// does (the player saved as gone, the day's record and the drop file written back, no lock
// left) and both terminals are as they were before. A crash saves nothing, but puts both
// terminals back too, also when the host's mask, handed on, blocks every signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <tuple>

#include "e2e/pane.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SignalEnd {
    const char* Name;
    int Signal;
    bool Dies;            // a crash: the program dies of it, with nothing saved
    const char* Blocked;  // the signals the host's mask blocks, as env --block-signal takes them
};

const SignalEnd Ends[] = {
    {"Interrupt", SIGINT, false, ""},
    {"Quit", SIGQUIT, false, ""},
    {"User1", SIGUSR1, false, ""},
    {"User2", SIGUSR2, false, ""},
    {"Alarm", SIGALRM, false, ""},
    {"CpuTime", SIGXCPU, false, ""},
    {"VirtualAlarm", SIGVTALRM, false, ""},
    {"Crash", SIGSEGV, true, ""},
    // A host whose signal thread blocks everything for itself hands that mask on.
    {"CrashWithAllBlocked", SIGSEGV, true, "--block-signal"},
};

void PrintTo(const SignalEnd& e, std::ostream* os) {
    *os << e.Name;
}

const char* const Hall = "[T,S,H,L,?]";

class HallSignal : public ::testing::TestWithParam<std::tuple<SignalEnd, bool>> {};

TEST_P(HallSignal, EndsAsAHangUpAndPutsBothTerminalsBack) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    const auto [end, fossil] = GetParam();
    PaneNode n;
    // Line 3 in a form the program writes back as "RIP NO", so a rewritten file shows.
    std::string drop = MakeDropFile(0, 30, fossil ? 1 : 0, 3, true);
    drop.replace(drop.find("RIP NO"), 6, "rip no");
    WriteWholeFile(n.Dirs.Host("INFO.2"), drop);

    // The caller's line: a pty whose slave is the program's standard input and output, but not
    // its controlling terminal (that is the pane, the operator's screen).
    ProgramRun caller;
    std::string redirect;
    if (fossil) {
        char name[128];
        ASSERT_EQ(openpty(&caller.Line, &caller.Slave, name, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(caller.Slave, &caller.SlaveBefore), 0);
        caller.Keys = caller.Line;
        fcntl(caller.Line, F_SETFL, O_NONBLOCK);
        redirect = std::string(" <") + name + " >" + name;
    }
    // A seed that starts no ceremony, so the hall menu comes at once.
    n.Run("OSTREL_SEED=" + std::to_string(QuietSeed()) + " sh -c 'echo $$ >pid; exec " +
          (*end.Blocked != '\0' ? std::string("env ") + end.Blocked + " " : "") + "./ostrel 2 " +
          n.Dirs.HostDir.Path + "'" + redirect);
    if (fossil) {
        const size_t at = caller.WaitFor("enter the chapel?", 0, 10s);
        ASSERT_NE(at, std::string::npos) << caller.Sent;
        caller.Type("Y");
        const size_t more = caller.WaitFor("MORE", at, 10s);
        ASSERT_NE(more, std::string::npos) << caller.Sent;
        caller.Type(" ");
        ASSERT_NE(caller.WaitFor(Hall, more, 10s), std::string::npos) << caller.Sent;
    } else {
        ASSERT_TRUE(n.Op.WaitScreen("enter the chapel?")) << n.Op.Screen();
        n.Op.Key("Y");
        ASSERT_TRUE(n.Op.WaitScreen("<MORE>")) << n.Op.Screen();
        n.Op.Key("Space");
    }
    ASSERT_TRUE(n.Op.WaitScreen(Hall)) << n.Op.Screen();
    ASSERT_TRUE(WaitForFile(n.Module("pid"), 5s));
    const pid_t pid = std::stoi(ReadWholeFile(n.Module("pid")));
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(pid, end.Signal), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(n.Module("code")) && std::chrono::steady_clock::now() < deadline)
        caller.Pump(20);

    n.ExpectTerminalBack();
    const std::string players = ReadWholeFile(n.Dirs.Host("PLAYER.DAT"));
    const std::string daily = ReadWholeFile(n.Module("osplayer.dat"));
    const std::string after = ReadWholeFile(n.Dirs.Host("INFO.2"));
    ASSERT_EQ(daily.size(), 4350u);
    if (end.Dies) {
        EXPECT_EQ(ReadWholeFile(n.Module("code")), std::to_string(128 + end.Signal) + "\n");
        EXPECT_EQ(players, n.Players);
        EXPECT_EQ(daily[23], 0);
        EXPECT_EQ(after, drop);
    } else {
        EXPECT_EQ(ReadWholeFile(n.Module("code")), "0\n") << n.Op.Screen();
        ASSERT_EQ(players.size(), n.Players.size());
        EXPECT_EQ(players[155], 0) << "saved as gone";
        EXPECT_EQ(players[170], 0);
        EXPECT_EQ(players.substr(HostRecordSize), n.Players.substr(HostRecordSize));
        EXPECT_EQ(daily[23], 1) << "the day's record says the player entered the hall";
        EXPECT_NE(after.find("\r\nRIP NO\r\n"), std::string::npos) << "written back: " << after;
    }
    EXPECT_FALSE(fs::exists(n.Module("wait")));
    if (fossil) ExpectLineSettingsBack(caller);  // the caller's line is put back
}

INSTANTIATE_TEST_SUITE_P(Ends, HallSignal,
                         ::testing::Combine(::testing::ValuesIn(Ends), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) +
                                    (std::get<1>(info.param) ? "Fossil" : "Local");
                         });

}  // namespace
