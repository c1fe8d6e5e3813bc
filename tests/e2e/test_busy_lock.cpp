// A caller who hangs up while the node waits for the daily files' lock, which another node
// holds: the BBS kills the node a few seconds after its SIGHUP, so the player must be saved as
// gone by then, and the other node's lock must be left alone.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/door_node.h"
#include "platform/watch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct BusyLockNode {
    DoorNode Node{LineKind::Pipes};
    ProgramRun& Run = Node.Run;

    BusyLockNode() { Node.StartNode1(); }
    std::string Lock() const { return Node.Dirs.ModuleDir.File("wait"); }

    // The lock taken by another node before this one starts: the logo, its pause, then the
    // day's reset waits at the lock.
    void HeldAtStartUp() {
        WriteWholeFile(Lock(), "");
        ASSERT_NE(Run.WaitFor("Version 1.3", 0, 15s), std::string::npos) << Run.Sent;
        Run.Pump(1200);
        ASSERT_EQ(Run.Sent.find("enter the chapel?"), std::string::npos) << "no wait for the lock";
    }

    // SIGHUP while the node is stuck at the lock; checks how soon it ends and what it saved.
    void HangUpAndCheck(int32_t goldSaved) {
        Run.Pump(600);  // well inside the lock wait
        ASSERT_TRUE(Run.Running());
        const auto gone = Clock::now();
        kill(Run.Pid, SIGHUP);
        ASSERT_TRUE(Run.WaitExit(40s));
        EXPECT_LT(Clock::now() - gone, 3s) << "the BBS sends SIGKILL a few seconds after SIGHUP";
        EXPECT_EQ(Run.ExitCode(), 0);
        const HostRecord saved = ReadPlayerRecord(Node.Dirs.Host("PLAYER.DAT"), Player);
        EXPECT_EQ(saved.EmergencyClearA, 0);
        EXPECT_EQ(saved.EmergencyClearB, 0);
        EXPECT_EQ(int32_t{saved.Gold}, goldSaved);
        ExpectDropRewritten(Node, HostDropLines(LineKind::Pipes), {"29", "30"});
        EXPECT_TRUE(fs::exists(Lock())) << "the other node's lock stays";
    }
};

// The lock is taken by another node before this one starts: the day's reset waits for it.
TEST(BusyLock, HangupWhileWaitingAtStartUp) {
    BusyLockNode n;
    n.HeldAtStartUp();
    if (HasFatalFailure()) return;
    n.HangUpAndCheck(100);
}

// A sysop who looks in on a node held up at the lock is let in and shown its screen.
TEST(BusyLock, AWatcherIsLetInWhileTheNodeWaits) {
    BusyLockNode n;
    n.HeldAtStartUp();
    if (HasFatalFailure()) return;
    const int watcher = AttachWatcher(n.Node.Dirs.ModuleDir.File(WatchSocketName(1)));
    ASSERT_GE(watcher, 0) << "not let in";
    EXPECT_TRUE(WatcherShownAScreen(watcher));
    close(watcher);
    n.HangUpAndCheck(100);
}

// Another node takes the lock while this one is on its way out: the write-back waits for it,
// and the gift from the poor box must still reach PLAYER.DAT.
TEST(BusyLock, HangupWhileWaitingToWriteBack) {
    BusyLockNode n;
    size_t at = ToTheHallMenu(n.Run);
    ASSERT_NE(at, std::string::npos) << n.Run.Sent;
    n.Run.Type("L");
    // The poor box's pauses, up to the last one, after the gift.
    for (;;) {
        at = n.Run.WaitFor("MORE", at, 10s);
        ASSERT_NE(at, std::string::npos) << n.Run.Sent;
        if (n.Run.Sent.find("leaving the chapel...") < at) break;
        n.Run.Type(" ");
    }
    WriteWholeFile(n.Lock(), "");
    n.Run.Type(" ");
    n.HangUpAndCheck(1300);
}

}  // namespace
