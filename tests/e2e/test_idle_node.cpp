// A headless node's wait for a key on the real binary: with its console socket offered and
// nobody watching, a pass that finds nothing asks the socket once and sleeps once (counted by
// strace); operator's keys are all taken, those that come in one message before it sleeps
// again, and those of a watcher who sent them and went at once; a watcher is let in while the
// caller's line takes nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/door_node.h"
#include "platform/keys.h"
#include "platform/watch.h"

namespace {

using namespace std::chrono_literals;

struct Calls {
    int Pumps = 0;  // epoll_wait of the console socket, which never blocks
    int Waits = 0;  // poll(2) with a timeout: the pass's sleep
};

Calls CountCalls(const std::string& trace) {
    Calls c;
    std::istringstream lines(trace);
    const std::regex sleep(R"(^poll\(.*\], [0-9]+, [1-9][0-9]*\))");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("epoll_wait(", 0) == 0) c.Pumps++;
        if (std::regex_search(line, sleep)) c.Waits++;
    }
    return c;
}

TEST(HeadlessWait, OnePumpOfTheConsoleSocketAPass) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    DoorNode n(LineKind::Socket);
    const std::string trace = n.Dirs.ModuleDir.File("trace");
    StartProgram(n.Run, LineKind::Socket,
                 {"/usr/bin/env", "strace", "-o", trace, "-e", "trace=epoll_wait,poll",
                  n.Dirs.Program(), "1", n.Dirs.HostDir.Path},
                 {"OSTREL_SEED=" + std::to_string(QuietSeed())});
    size_t at = ToTheHallMenu(n.Run);
    ASSERT_NE(at, std::string::npos) << n.Run.Sent;
    // Wrong keys at the menu, one a pass: each wakes the wait and is answered with the menu.
    constexpr int Keys = 20;
    for (int i = 0; i < Keys; ++i) {
        n.Run.Pump(50);
        n.Run.Type("z");
        at = n.Run.WaitFor("[T,S,H,L,?]", at, 10s);
        ASSERT_NE(at, std::string::npos) << n.Run.Sent;
    }
    n.Run.Pump(200);
    n.Run.HangUp();
    ASSERT_TRUE(n.Run.WaitExit(10s));
    const Calls c = CountCalls(ReadWholeFile(trace));
    ASSERT_GE(c.Waits, Keys);
    // A pass that takes a key asks the socket too: every key typed (the menu's and the two
    // before it) adds one, and the pass that asks the question at the door one more.
    EXPECT_LE(c.Pumps, c.Waits + Keys + 2 + 2) << c.Waits << " waits";
}

// F7 and F10 in one message, and the watcher gone with them, its screens unread (the node
// stopped meanwhile, so it finds all of it at once): the first key is dealt with in one pass,
// the second is left in the keyboard's queue, where no descriptor wakes the wait for it, and
// nobody watches any more.
TEST(HeadlessWait, OperatorKeysSentTogetherAreAllTaken) {
    DoorNode n(LineKind::Socket);
    n.StartNode1();
    size_t at = n.Run.WaitFor("enter the chapel?", 0, 20s);
    ASSERT_NE(at, std::string::npos) << n.Run.Sent;
    const std::string socketPath = n.Dirs.ModuleDir.File(WatchSocketName(1));
    int watcher = -1;
    for (int tries = 0; watcher < 0 && tries < 100; ++tries) {
        watcher = AttachWatcher(socketPath);
        if (watcher < 0) n.Run.Pump(50);
    }
    ASSERT_GE(watcher, 0) << "not attached";
    n.Run.Pump(300);
    ASSERT_EQ(kill(n.Run.Pid, SIGSTOP), 0);
    const uint8_t keys[] = {WatchKeys, 0, ScanF1 + 6, 0, ScanF10};
    const bool sent = send(watcher, keys, sizeof keys, MSG_NOSIGNAL) == ssize_t(sizeof keys);
    close(watcher);
    const auto continued = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(n.Run.Pid, SIGCONT), 0);
    ASSERT_TRUE(sent);
    EXPECT_NE(n.Run.WaitFor("Returning TO BBS", at, 10s), std::string::npos) << "not kicked";
    EXPECT_LT(std::chrono::steady_clock::now() - continued, 3s) << "the second key waited";
    ASSERT_TRUE(n.Run.WaitExit(10s));
    EXPECT_NE(ReadWholeFile(n.Dirs.ModuleDir.File("ostrel.log")).find("kicked by the operator"),
              std::string::npos);
}

// A caller who asks for the menu again and again and reads none of it: the node waits for room
// on its line, and a sysop who looks in is let in and shown the screen as it stands.
TEST(HeadlessWait, AWatcherIsLetInWhileTheLineTakesNothing) {
    DoorNode n(LineKind::Pipes);
    n.Run.PipeSize = 4096;
    n.StartNode1();
    ASSERT_NE(ToTheHallMenu(n.Run), std::string::npos) << n.Run.Sent;
    n.Run.Type(std::string(100, '?'));
    std::this_thread::sleep_for(1s);  // the line full, the node waiting for room
    ASSERT_TRUE(n.Run.Running());
    const std::string socketPath = n.Dirs.ModuleDir.File(WatchSocketName(1));
    const int watcher = AttachWatcher(socketPath);
    ASSERT_GE(watcher, 0) << "not let in";
    EXPECT_TRUE(WatcherShownAScreen(watcher));
    close(watcher);
    n.Run.HangUp();
    EXPECT_TRUE(n.Run.WaitExit(10s));
}

}  // namespace
