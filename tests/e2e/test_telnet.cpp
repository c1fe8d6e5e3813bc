// Play over telnet: hostsim serve with Debian's telnet client in tmux panes of 80 x 25, two
// callers at once on nodes 1 and 2, and a caller who hangs up inside the chapel.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/pane.h"
#include "support/command.h"
#include "support/harness.h"
#include "support/serve.h"

namespace {

using namespace std::chrono_literals;

bool Available(const char* tool) {
    return RunShell(std::string("command -v ") + tool).Code == 0;
}

// Goes on from the chapel's front into the hall: Enter at each pause and at a ceremony's
// question (a wedding may come first), each time once the screen has taken the key.
bool IntoTheHall(const Pane& p) {
    for (int i = 0; i < 40; ++i) {
        const std::string screen = p.Screen();
        if (screen.find("Inside the Chapel") != std::string::npos &&
            screen.find("L,?]") != std::string::npos)
            return true;
        p.Key("Enter");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (p.Screen() == screen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Calls in with `telnet`, waits for the login's `greeting`, picks player `pick` and goes in.
bool PlayerIntoTheHall(const Pane& p, const std::string& telnet, const char* greeting,
                       const char* pick) {
    p.Line(telnet);
    if (!p.WaitScreen(greeting, 15s)) return false;
    p.Key(pick);
    p.Key("Enter");
    if (!p.WaitScreen("enter the chapel?", 15s)) return false;
    p.Key("y");
    return IntoTheHall(p);
}

TEST(Telnet, TwoCallersPlayAndOneHangsUp) {
    if (!Available("telnet") || !Available("tmux")) GTEST_SKIP() << "telnet or tmux missing";
    TempDir host;
    ASSERT_EQ(std::system((Quoted(OSTREL_HOSTSIM) + " init " + host.Path + " >/dev/null").c_str()),
              0);
    // However the test ends, the server and its sessions go with it.
    ServeRun server;
    server.Start(OSTREL_HOSTSIM, host.Path, {}, {}, host.File("serve.log"));
    ASSERT_GT(server.Port, 0) << ReadWholeFile(server.Log);
    const std::string telnet = "telnet 127.0.0.1 " + std::to_string(server.Port);
    Pane a;
    ASSERT_TRUE(PlayerIntoTheHall(a, telnet, "Pick a player", "0")) << a.Screen();
    const std::string hall = a.Screen();
    EXPECT_NE(hall.find("The Chapel of St Ostrel - Inside the Chapel"), std::string::npos) << hall;
    EXPECT_NE(hall.find("eave the chapel"), std::string::npos) << hall;
    EXPECT_NE(hall.find("What is your wish, Sir Galahad?"), std::string::npos) << hall;

    Pane b;
    ASSERT_TRUE(PlayerIntoTheHall(b, telnet, "node 2", "1")) << b.Screen();
    EXPECT_NE(b.Screen().find("What is your wish, Poor Pete?"), std::string::npos);

    // Caller a hangs up: the module sees its carrier drop and saves the player as gone.
    a.Key("C-]");
    ASSERT_TRUE(a.WaitScreen("telnet>", 5s)) << a.Screen();
    a.Line("quit");
    bool saved = false;
    for (int i = 0; i < 100 && !saved; ++i) {
        HostRecord r = ReadPlayerRecord(host.File("PLAYER.DAT"), 0);
        saved = r.EmergencyClearA == 0 && r.EmergencyClearB == 0;
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(saved);
    HostRecord other = ReadPlayerRecord(host.File("PLAYER.DAT"), 1);
    EXPECT_EQ(other.EmergencyClearA, 5) << "caller b still plays";
    EXPECT_NE(ReadWholeFile(server.Log).find("node 2: Poor Pete plays"), std::string::npos);
}

}  // namespace
