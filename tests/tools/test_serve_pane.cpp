// hostsim serve seen through Debian's telnet client in a UTF-8 tmux pane: a client that reports
// a UTF-8 terminal sees the CP437 screen as box characters on a cleared screen; one that reports
// a BBS terminal gets the bytes as sent, which such a pane cannot show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/tmux.h"
#include "tools/serve_peer.h"

namespace {

struct Pane {
    std::string Server = "ostrel-serve-" + std::to_string(getpid());
    std::string Run(const std::string& args) const {
        std::vector<std::string> words;
        std::istringstream in(args);
        for (std::string w; in >> w;) words.push_back(w);
        return Tmux(Server, words);
    }
    explicit Pane(const std::string& command) {
        // The pane's shell ends by itself, so a test killed half-way leaves no server for long.
        Tmux(Server, {"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "timeout",
                      "--foreground", "60", "sh", "-c", command});
    }
    ~Pane() { TmuxKillServer(Server); }
    std::string Screen() const { return Run("capture-pane -p -t t"); }
    bool WaitFor(const std::string& text, int ms = 10000) const {
        for (int i = 0; i < ms / 50; ++i) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

struct PaneCase {
    const char* Term;
    bool Utf8;
};

TEST(ServePane, AUtf8TerminalSeesBoxCharactersOnAClearedScreen) {
    if (std::system("command -v tmux >/dev/null && command -v telnet >/dev/null") != 0)
        GTEST_SKIP() << "tmux or telnet missing";
    const PaneCase cases[] = {{"xterm-256color", true}, {"ansi-bbs", false}};
    for (const PaneCase& c : cases) {
        ServeHost host(2, {});
        ASSERT_GT(host.Port, 0) << host.ServerLog();
        Pane pane("env TERM=" + std::string(c.Term) + " LANG=C.UTF-8 telnet 127.0.0.1 " +
                  std::to_string(host.Port));
        ASSERT_TRUE(pane.WaitFor("Pick a player")) << pane.Screen();
        pane.Run("send-keys -t t 1 Enter");
        // The stand-in has started and sent its screen.
        ASSERT_TRUE(host.WaitForFile(host.File("env.1"), "\n")) << pane.Screen();
        if (c.Utf8) pane.WaitFor("A\u2550\u2551 B");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string screen = pane.Screen();
        if (c.Utf8) {
            // The form feed cleared the screen: the stand-in's line is the pane's first.
            EXPECT_EQ(screen.rfind("A\u2550\u2551 B\n", 0), 0u) << c.Term << "\n" << screen;
            EXPECT_EQ(screen.find("Pick a player"), std::string::npos) << screen;
        } else {
            // A form feed is a line feed here, and CP437 no UTF-8: the login stays, no box.
            EXPECT_NE(screen.find("Pick a player"), std::string::npos) << screen;
            EXPECT_EQ(screen.find("\u2550"), std::string::npos) << screen;
        }
        EXPECT_TRUE(host.WaitForLog(c.Utf8 ? "sent UTF-8" : "plays (")) << host.ServerLog();
    }
}

}  // namespace
