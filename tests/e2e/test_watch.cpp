// A headless node (its caller on a socket line, no operator's terminal) watched from a tmux pane
// with `ostrel --watch 1`, as a sysop attaches to a running node: the pane shows the node's
// screen and status line, its F7, F2 and F10 act as the operator's keys, detaching leaves the
// visit running and the pane as it was, another user and a second watcher are refused, and a
// stopped watcher holds nothing up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "e2e/pane.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int NodeUid = 1501;
constexpr int OtherUid = 1502;

struct WatchedNode {
    PaneNode Op;        // the sysop's pane, and the module and host directories
    ProgramRun Caller;  // the node, headless, and the caller's end of its socket line

    // Starts node 1 for Galahad (player 1), as `uid` when >= 0.
    explicit WatchedNode(int uid = -1) {
        WriteWholeFile(Op.Dirs.Host("INFO.1"), MakeDropFile(1, 30, 1));
        if (uid >= 0) {
            for (const std::string& dir : {Op.Dirs.ModuleDir.Path, Op.Dirs.HostDir.Path})
                chmod(dir.c_str(), 01777);
            for (const std::string& file :
                 {Op.Dirs.Host("INFO.1"), Op.Dirs.Host("PLAYER.DAT"), Op.Module("wishlist.dat")})
                chmod(file.c_str(), 0666);
        }
        Caller.RunAsUid = uid;
        StartProgram(Caller, LineKind::Socket, {Op.Dirs.Program(), "1", Op.Dirs.HostDir.Path},
                     {"OSTREL_SEED=" + std::to_string(QuietSeed())});
    }
    std::string Socket() const { return Op.Module("ostrel-watch.1"); }
    // The visit is at the door and its console offered.
    bool AtTheDoor() {
        if (Caller.WaitFor("enter the chapel?", 0, 10s) == std::string::npos) return false;
        const auto deadline = Clock::now() + 5s;
        while (!fs::is_socket(fs::symlink_status(Socket())) && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return fs::is_socket(fs::symlink_status(Socket()));
    }
    // The pane's shell runs `ostrel --watch 1` (after `prefix`, such as a setpriv), writing the
    // watcher's process id to wpid.
    void Watch(const std::string& prefix = "") const {
        Op.Run("sh -c 'echo $$ >wpid; exec " + prefix + "./ostrel --watch 1'");
    }
    std::string Log() const { return ReadWholeFile(Op.Module("ostrel.log")); }
};

const std::string StatusPrefix =
    std::string("John Smith ") + Triangle + "Chapel of St Ostrel 1.3 " + Triangle + "Node 1";

// The pane shows the node's screen: the door's question and the status line with a time.
void ExpectNodeShown(const Pane& pane) {
    ASSERT_TRUE(pane.WaitScreen("Do you want to enter the chapel?")) << pane.Screen();
    const std::string row = pane.WaitRow25(
        [](const std::string& r) { return StartsWith(r, StatusPrefix) && TimeLeft(r) > 0; });
    EXPECT_TRUE(StartsWith(row, StatusPrefix)) << row << "\n" << pane.Screen();
    EXPECT_GT(TimeLeft(row), 29 * 60);
}

// The visit at the door and the pane attached to it, showing it.
void WatchAtTheDoor(WatchedNode& n) {
    ASSERT_TRUE(n.AtTheDoor()) << n.Caller.Sent << n.Caller.Errors();
    n.Watch();
    ExpectNodeShown(n.Op.Op);
}

TEST(WatchedConsole, F7GivesTwoMinutesAndF10Kicks) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    WatchedNode n;
    WatchAtTheDoor(n);
    if (HasFatalFailure()) return;

    const int before = TimeLeft(n.Op.Op.Row25());
    n.Op.Op.Key("F7");
    const std::string row =
        n.Op.Op.WaitRow25([&](const std::string& r) { return TimeLeft(r) > before + 60; });
    EXPECT_GE(TimeLeft(row) - before, 115) << before << " -> " << row;
    EXPECT_LE(TimeLeft(row) - before, 120) << before << " -> " << row;

    const size_t sent = n.Caller.Sent.size();
    n.Op.Op.Key("F10");
    EXPECT_NE(n.Caller.WaitFor("Returning TO BBS, please stAND-by....", sent, 10s),
              std::string::npos)
        << n.Caller.Sent.substr(sent);
    ASSERT_TRUE(n.Caller.WaitExit(10s));
    EXPECT_EQ(n.Caller.ExitCode(), 0);
    // The minutes were the operator's gift to this visit, not to the host.
    bool clean = false;
    const auto drop = CrLfLines(ReadWholeFile(n.Op.Dirs.Host("INFO.1")), clean);
    ASSERT_EQ(drop.size(), 14u);
    EXPECT_TRUE(drop[4] == "29" || drop[4] == "30") << drop[4];
    EXPECT_NE(n.Log().find(": kicked by the operator, exit 0"), std::string::npos) << n.Log();

    // The watcher is told, and its terminal is as it was.
    n.Op.ExpectTerminalBack();
    n.Op.ExpectScreenBack();
    EXPECT_EQ(ReadWholeFile(n.Op.Module("code")), "0\n");
    EXPECT_NE(n.Op.Op.Screen().find("The visit on node 1 has ended."), std::string::npos)
        << n.Op.Op.Screen();
    EXPECT_FALSE(fs::exists(fs::symlink_status(n.Socket()))) << "removed at the end";
}

TEST(WatchedConsole, ChatReachesTheCallerAndDetachingLeavesTheVisitRunning) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    WatchedNode n;
    WatchAtTheDoor(n);
    if (HasFatalFailure()) return;
    EXPECT_EQ(n.Op.Op.Format("#{alternate_on}"), "1");

    size_t from = n.Caller.Sent.size();
    n.Op.Op.Key("F2");
    ASSERT_NE(n.Caller.WaitFor("A higher power appears before you!", from, 10s), std::string::npos)
        << n.Caller.Sent.substr(from);
    // The watcher's keys are the ones its UTF-8 terminal types: "é" one CP437 key.
    n.Op.Op.Type("hello from the sysop caf\u00e9");
    EXPECT_NE(n.Caller.WaitFor("hello from the sysop caf\x82", from, 10s), std::string::npos)
        << n.Caller.Sent.substr(from);
    EXPECT_TRUE(n.Op.Op.WaitScreen("hello from the sysop caf\u00e9")) << n.Op.Op.Screen();
    n.Op.Op.Key("Escape");

    // A second watcher, even of the same user, is told who watches and refused.
    Pane second;
    second.Line(n.Op.Dirs.Program() + " --watch 1; echo refused $?");
    EXPECT_TRUE(second.WaitScreen("refused 1")) << second.Screen();
    EXPECT_NE(second.Screen().find("refused: root (uid 0) has watched node 1 since"),
              std::string::npos)
        << second.Screen();

    // The listing names the node, its player and its watcher.
    Pane lister;
    lister.Line(n.Op.Dirs.Program() + " --watch");
    EXPECT_TRUE(lister.WaitScreen("root (uid 0)")) << lister.Screen();
    const std::string listing = lister.Screen();
    EXPECT_NE(listing.find("NODE  PLAYER"), std::string::npos) << listing;
    EXPECT_NE(listing.find("1     Galahad"), std::string::npos) << listing;

    n.Op.Op.Key("C-]");
    n.Op.ExpectTerminalBack();
    n.Op.ExpectScreenBack();
    EXPECT_EQ(ReadWholeFile(n.Op.Module("code")), "0\n");
    EXPECT_NE(n.Op.Op.Screen().find("Detached from node 1; its visit goes on."), std::string::npos)
        << n.Op.Op.Screen();

    // The visit goes on: the caller enters the chapel.
    ASSERT_TRUE(n.Caller.Running());
    from = n.Caller.Sent.size();
    n.Caller.Type("Y");
    from = n.Caller.WaitFor("MORE", from, 10s);
    ASSERT_NE(from, std::string::npos) << n.Caller.Sent;
    n.Caller.Type(" ");
    EXPECT_NE(n.Caller.WaitFor("What is your wish", from, 10s), std::string::npos)
        << n.Caller.Sent.substr(from);
    const std::string log = n.Log();
    EXPECT_NE(log.find("node 1: watched by root (uid 0)"), std::string::npos) << log;
    EXPECT_NE(log.find("node 1: no longer watched by root (uid 0)"), std::string::npos) << log;
    EXPECT_LT(log.find("watched by root"), log.find("no longer watched")) << log;
}

TEST(WatchedConsole, OnlyTheNodesUserAndRoot) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
    WatchedNode n(NodeUid);
    ASSERT_TRUE(n.AtTheDoor()) << n.Caller.Sent << n.Caller.Errors();
    struct stat st;
    ASSERT_EQ(lstat(n.Socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(NodeUid));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string other = "setpriv --reuid=" + std::to_string(OtherUid) +
                              " --regid=" + std::to_string(OtherUid) + " --clear-groups ";
    Pane stranger;
    stranger.Line("cd " + n.Op.Dirs.ModuleDir.Path + " && " + other +
                  "./ostrel --watch 1; echo rc $?");
    EXPECT_TRUE(stranger.WaitScreen("rc 1")) << stranger.Screen();
    EXPECT_NE(stranger.Screen().find("the node runs as uid 1501"), std::string::npos)
        << stranger.Screen();
    EXPECT_EQ(n.Log().find("watched by"), std::string::npos) << n.Log();

    // Root may watch any node.
    n.Watch();
    ExpectNodeShown(n.Op.Op);
    n.Op.Op.Key("C-]");
    n.Op.ExpectTerminalBack();
    EXPECT_TRUE(n.Caller.Running());
}

// Another user's socket under a node's name in a directory everybody may write, answered by
// something that is no node of this program: root's watcher must not connect its keys to it.
TEST(WatchedConsole, RootTrustsNoPlantedSocket) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
    PaneNode op;
    chmod(op.Dirs.ModuleDir.Path.c_str(), 01777);
    const std::string path = op.Module("ostrel-watch.1");
    int got[2];
    ASSERT_EQ(pipe(got), 0);
    const pid_t planter = fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        close(got[0]);
        if (setgid(OtherUid) != 0 || setuid(OtherUid) != 0) _exit(2);
        const int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0)
            _exit(3);
        chmod(path.c_str(), 0600);
        const int c = accept(s, nullptr, nullptr);
        char buf[64];
        const ssize_t n = c < 0 ? -1 : read(c, buf, sizeof buf);
        const char heard = n > 0 ? 'h' : 'q';
        if (write(got[1], &heard, 1) != 1) _exit(4);
        _exit(0);
    }
    close(got[1]);
    const auto deadline = Clock::now() + 5s;
    while (!fs::is_socket(fs::symlink_status(path)) && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::is_socket(fs::symlink_status(path)));

    op.Op.Line("cd " + op.Dirs.ModuleDir.Path + " && ./ostrel --watch 1; echo rc $?");
    EXPECT_TRUE(op.Op.WaitScreen("rc 1")) << op.Op.Screen();
    EXPECT_NE(op.Op.Screen().find("not trusted"), std::string::npos) << op.Op.Screen();
    char heard = 0;
    EXPECT_EQ(read(got[0], &heard, 1), 1);
    EXPECT_EQ(heard, 'q') << "the planted socket was sent what root's watcher says";
    close(got[0]);
    int status = 0;
    waitpid(planter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(WatchedConsole, AStoppedWatcherDoesNotHoldUpTheCaller) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    WatchedNode n;
    WatchAtTheDoor(n);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForFile(n.Op.Module("wpid"), 5s));
    const pid_t watcher = std::stoi(ReadWholeFile(n.Op.Module("wpid")));
    ASSERT_GT(watcher, 1);
    ASSERT_EQ(kill(watcher, SIGSTOP), 0);

    // Far more screens than the watcher's socket holds, each waited for by the caller: wrong
    // keys at the hall's menu, each echoed with the hotkeys again, so every screen differs.
    const size_t start = n.Caller.Sent.size();
    n.Caller.Type("Y");
    size_t from = n.Caller.WaitFor("MORE", start, 10s);
    ASSERT_NE(from, std::string::npos) << n.Caller.Sent.substr(start);
    n.Caller.Type(" ");
    from = n.Caller.WaitFor("What is your wish", from, 10s);
    ASSERT_NE(from, std::string::npos) << n.Caller.Sent.substr(start);
    const std::string wrong = "abcdefgijkmnopqruvwxyz";
    const auto began = Clock::now();
    constexpr int Keys = 80;
    int shown = 0;
    for (; shown < Keys; ++shown) {
        n.Caller.Type(std::string(1, wrong[size_t(shown) % wrong.size()]));
        from = n.Caller.WaitFor("[T,S,H,L,?]", from, 5s);
        if (from == std::string::npos) break;
    }
    ASSERT_EQ(shown, Keys) << "the caller was held up";
    EXPECT_LT(Clock::now() - began, 30s);
    EXPECT_EQ(CountOf(n.Caller.Sent.substr(start), "[T,S,H,L,?]"), size_t(Keys) + 1)
        << "every menu reached the caller";

    // Continued, the watcher catches up with the screen as it is, and leaves.
    ASSERT_EQ(kill(watcher, SIGCONT), 0);
    const std::string row = n.Op.Op.WaitRow25(
        [](const std::string& r) { return StartsWith(r, StatusPrefix) && TimeLeft(r) > 0; });
    EXPECT_TRUE(StartsWith(row, StatusPrefix)) << row;
    EXPECT_TRUE(n.Op.Op.WaitScreen("[T,S,H,L,?] " + wrong.substr((Keys - 1) % wrong.size(), 1)))
        << n.Op.Op.Screen();
    n.Op.Op.Key("C-]");
    n.Op.ExpectTerminalBack();
    n.Op.ExpectScreenBack();
    EXPECT_TRUE(n.Caller.Running());
}

}  // namespace
