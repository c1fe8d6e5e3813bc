// The ends of a run of the real program when the caller is gone in the middle of a scene: the
// line closed on each kind of line at a pause and in the middle of the output, the BBS's
// SIGHUP and SIGTERM (also when the host's signal mask, handed on, blocks them), a line that is
// stuck and a standard error that is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "e2e/door_node.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct GoneCase {
    const char* Name;
    LineKind Kind;
    int Signal;    // 0: the caller closes the line
    int Then;      // a second signal while the first end is under way, or 0
    bool Blocked;  // the host started the program with the signals blocked
};

const GoneCase GoneCases[] = {
    {"PipesClosed", LineKind::Pipes, 0, 0, false},
    {"SocketClosed", LineKind::Socket, 0, 0, false},
    {"SerialPtyClosed", LineKind::Pty, 0, 0, false},
    {"StdioPtyClosed", LineKind::PtyStdio, 0, 0, false},
    {"Hangup", LineKind::Pipes, SIGHUP, 0, false},
    {"Terminate", LineKind::Socket, SIGTERM, 0, false},
    // As BBS packages do: SIGHUP, then SIGTERM while the first is being dealt with.
    {"HangupThenTerminate", LineKind::Pipes, SIGHUP, SIGTERM, false},
    // A host that blocks its signals for a signal thread of its own passes the mask on; the line
    // stays open, as when the BBS shuts down or ends the node before the caller goes.
    {"HangupBlockedByTheHost", LineKind::Pipes, SIGHUP, 0, true},
    {"TerminateBlockedByTheHost", LineKind::PtyStdio, SIGTERM, 0, true},
};

void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.Name;
}

class CallerGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(CallerGone, SavesThePlayerAsNoLongerOnline) {
    const GoneCase& c = GetParam();
    DoorNode n(c.Kind);
    if (c.Blocked) n.Run.Blocked = {SIGHUP, SIGTERM, SIGPIPE};
    n.StartNode1();
    size_t at = n.Run.WaitFor("enter the chapel?", 0, 15s);
    ASSERT_NE(at, std::string::npos) << n.Run.Sent;
    n.Run.Type("Y");
    // The hall's opening scene, waiting at its pause.
    ASSERT_NE(n.Run.WaitFor("MORE", at, 10s), std::string::npos) << n.Run.Sent;
    const auto gone = std::chrono::steady_clock::now();
    if (c.Signal == 0)
        n.Run.HangUp();
    else
        kill(n.Run.Pid, c.Signal);
    if (c.Then != 0) {
        n.Run.Pump(300);
        if (n.Run.Running()) kill(n.Run.Pid, c.Then);
    }
    ASSERT_TRUE(n.Run.WaitExit(10s)) << "still running";
    // The BBS sends SIGKILL a few seconds after its SIGHUP.
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 3s);
    EXPECT_EQ(n.Run.ExitCode(), 0);
    EXPECT_NE(n.Errors().find("Carrier Dropped, returning TO BBS."), std::string::npos)
        << n.Errors();

    ExpectSavedNotOnline(n);
    ExpectDropRewritten(n, HostDropLines(c.Kind), {"29", "30"});
    const std::string daily = ReadWholeFile(n.Dirs.ModuleDir.File("osplayer.dat"));
    ASSERT_EQ(daily.size(), 4350u);
    EXPECT_EQ(daily[29 * Player + 23], 1) << "the player had entered the hall";
    EXPECT_FALSE(fs::exists(n.Dirs.ModuleDir.File("wait")));
}

INSTANTIATE_TEST_SUITE_P(Ends, CallerGone, ::testing::ValuesIn(GoneCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The caller goes while the program is in the middle of its output: keys typed ahead show the
// hall's room again and again, the caller reads part of it and hangs up. The program notices
// the line gone from its writes and ends as at a pause.
class GoneMidOutput : public ::testing::TestWithParam<LineKind> {};

TEST_P(GoneMidOutput, EndsWithTheCarrierExitAndSavesThePlayer) {
    DoorNode n(GetParam());
    n.StartNode1();
    size_t at = n.Run.WaitFor("enter the chapel?", 0, 15s);
    ASSERT_NE(at, std::string::npos) << n.Run.Sent;
    n.Run.Type("Y");
    at = n.Run.WaitFor("MORE", at, 10s);
    ASSERT_NE(at, std::string::npos) << n.Run.Sent;
    // Each '?' shows the room and the menu again: more than the line and the kernel hold, so
    // the program is still sending when the caller has read 64 KB of it and goes.
    constexpr size_t Keys = 2000;
    n.Run.Type(" " + std::string(Keys, '?'));
    const size_t before = n.Run.Sent.size();
    const auto reading = std::chrono::steady_clock::now();
    while (n.Run.Sent.size() < before + 64 * 1024 &&
           std::chrono::steady_clock::now() - reading < 10s) {
        char buf[1024];
        const ssize_t got = read(n.Run.Line, buf, sizeof buf);
        if (got > 0) {
            n.Run.Sent.append(buf, size_t(got));
        } else {
            pollfd p{n.Run.Line, POLLIN, 0};
            poll(&p, 1, 5);
        }
    }
    ASSERT_GE(n.Run.Sent.size(), before + 64 * 1024) << "the room was not shown again";
    ASSERT_TRUE(n.Run.Running());
    const auto gone = std::chrono::steady_clock::now();
    n.Run.HangUp();
    ASSERT_TRUE(n.Run.WaitExit(10s)) << "still running";
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 3s);
    EXPECT_LT(CountOf(n.Run.Sent, "What is your wish"), Keys) << "it had not finished";
    EXPECT_EQ(n.Run.ExitCode(), 0);
    EXPECT_NE(n.Errors().find("Carrier Dropped, returning TO BBS."), std::string::npos)
        << n.Errors();
    ExpectSavedNotOnline(n);
    ExpectDropRewritten(n, HostDropLines(GetParam()), {"29", "30"});
    EXPECT_FALSE(fs::exists(n.Dirs.ModuleDir.File("wait")));
}

INSTANTIATE_TEST_SUITE_P(Ends, GoneMidOutput,
                         ::testing::Values(LineKind::Pipes, LineKind::Socket, LineKind::Pty,
                                           LineKind::PtyStdio),
                         [](const auto& info) { return std::string(LineName(info.param)); });

// A caller whose line takes nothing more: the program blocks with output pending, and a hang-up
// must still end it at once, the stuck output discarded.
TEST(StuckLine, HangupEndsARunThatCannotSend) {
    DoorNode n(LineKind::Pipes);
    n.Run.PipeSize = 4096;
    n.StartNode1();
    std::this_thread::sleep_for(2500ms);  // nothing is read: the line fills and stays full
    ASSERT_EQ(waitpid(n.Run.Pid, &n.Run.Status, WNOHANG), 0) << "waiting for room on the line";
    const auto gone = std::chrono::steady_clock::now();
    kill(n.Run.Pid, SIGHUP);
    while (std::chrono::steady_clock::now() - gone < 10s &&
           waitpid(n.Run.Pid, &n.Run.Status, WNOHANG) != n.Run.Pid)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(n.Run.Running()) << "still running";
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 3s);
    EXPECT_EQ(n.Run.ExitCode(), 0);
    ExpectSavedNotOnline(n);
    ExpectDropRewritten(n, HostDropLines(LineKind::Pipes), {"29", "30"});
    EXPECT_FALSE(fs::exists(n.Dirs.ModuleDir.File("wait")));
}

// A caller who types on and reads nothing: the line is full, the keys wait unread behind it, and
// the node sleeps until the line takes output again (or a watchdog or the hang-up ends it).
class TypingStuckLine : public ::testing::TestWithParam<LineKind> {};

TEST_P(TypingStuckLine, SleepsAndTheHangupStillEndsIt) {
    DoorNode n(GetParam());
    n.Run.PipeSize = 4096;
    n.StartNode1();
    size_t at = n.Run.WaitFor("enter the chapel?", 0, 15s);
    ASSERT_NE(at, std::string::npos) << n.Run.Sent;
    n.Run.Type("Y");
    ASSERT_NE(n.Run.WaitFor("MORE", at, 10s), std::string::npos) << n.Run.Sent;
    // Each '?' shows the room again: far more than the line holds, and most keys stay unread.
    n.Run.Type(" " + std::string(3000, '?'));
    std::this_thread::sleep_for(1s);
    const long before = CpuMs(n.Run.Pid);
    std::this_thread::sleep_for(2s);
    const long used = CpuMs(n.Run.Pid) - before;
    ASSERT_GE(before, 0);
    ASSERT_TRUE(n.Run.Running());
    EXPECT_LT(used, 200) << "ms of CPU in 2 s with the line full";
    n.Run.HangUp();
    ASSERT_TRUE(n.Run.WaitExit(10s)) << "still running";
    EXPECT_EQ(n.Run.ExitCode(), 0);
    EXPECT_NE(n.Errors().find("Carrier Dropped, returning TO BBS."), std::string::npos)
        << n.Errors();
    ExpectSavedNotOnline(n);
}

INSTANTIATE_TEST_SUITE_P(Lines, TypingStuckLine,
                         ::testing::Values(LineKind::Pipes, LineKind::Socket, LineKind::Pty,
                                           LineKind::PtyStdio),
                         [](const auto& info) { return std::string(LineName(info.param)); });

// Standard error a pipe whose reader is stuck, full before the start (a BBS's logger that hangs,
// a pager left waiting): the messages of the end cannot be copied there, and the caller's
// hang-up still ends the run at once with the player saved.
TEST(StuckErrors, HangUpEndsARunWhoseStandardErrorTakesNothing) {
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    fcntl(errors[1], F_SETFL, O_NONBLOCK);
    const std::string page(4096, 'x');
    while (write(errors[1], page.data(), page.size()) > 0) {
    }
    fcntl(errors[1], F_SETFL, 0);
    DoorNode n(LineKind::Pipes);
    n.Run.ErrorsTo = errors[1];
    n.StartNode1();
    close(errors[1]);
    const size_t at = n.Run.WaitFor("enter the chapel?", 0, 15s);
    ASSERT_NE(at, std::string::npos) << n.Run.Sent;
    n.Run.Type("Y");
    ASSERT_NE(n.Run.WaitFor("MORE", at, 10s), std::string::npos) << n.Run.Sent;
    const auto gone = std::chrono::steady_clock::now();
    n.Run.HangUp();
    ASSERT_TRUE(n.Run.WaitExit(10s)) << "still running";
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 3s);
    EXPECT_EQ(n.Run.ExitCode(), 0);
    close(errors[0]);
    ExpectSavedNotOnline(n);
    ExpectDropRewritten(n, HostDropLines(LineKind::Pipes), {"29", "30"});
    EXPECT_FALSE(fs::exists(n.Dirs.ModuleDir.File("wait")));
}

}  // namespace
