// Play over telnet: hostsim serve with Debian's telnet client in tmux panes of 80 x 25, two
// callers at once on nodes 1 and 2, and a caller who hangs up inside the chapel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/harness.h"

namespace {

std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

struct Tmux {
    std::string Socket = "ostrel-test-" + std::to_string(getpid());
    std::string Cmd(const std::string& args) const { return "tmux -L " + Socket + " " + args; }
    ~Tmux() { Shell(Cmd("kill-server")); }
    void Start(const std::string& name, const std::string& command) const {
        Shell(Cmd("new-session -d -s " + name + " -x 80 -y 25 '" + command + "'"));
    }
    std::string Pane(const std::string& name) const {
        return Shell(Cmd("capture-pane -p -t " + name));
    }
    void Keys(const std::string& name, const std::string& keys) const {
        Shell(Cmd("send-keys -t " + name + " " + keys));
    }
    // Waits until the pane shows `text`; true when it did within `seconds`.
    bool WaitFor(const std::string& name, const std::string& text, int seconds = 15) const {
        for (int i = 0; i < seconds * 10; ++i) {
            if (Pane(name).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

bool Available(const char* tool) {
    return Shell(std::string("command -v ") + tool) != "";
}

// Presses Enter until the hall's menu shows: it goes on past pauses and answers a ceremony's
// question (a wedding may come first).
bool IntoTheHall(const Tmux& t, const std::string& name) {
    for (int i = 0; i < 40; ++i) {
        std::string pane = t.Pane(name);
        if (pane.find("Inside the Chapel") != std::string::npos &&
            pane.find("L,?]") != std::string::npos)
            return true;
        t.Keys(name, "Enter");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    return false;
}

TEST(Telnet, TwoCallersPlayAndOneHangsUp) {
    if (!Available("telnet") || !Available("tmux")) GTEST_SKIP() << "telnet or tmux missing";
    TempDir host;
    ASSERT_EQ(
        std::system((std::string(OSTREL_HOSTSIM) + " init " + host.Path + " >/dev/null").c_str()),
        0);
    const std::string log = host.File("serve.log");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t server = fork();
    if (server == 0) {
        freopen(log.c_str(), "w", stderr);
        dup2(out[1], 1);
        execl(OSTREL_HOSTSIM, OSTREL_HOSTSIM, "serve", host.Path.c_str(), "--port", "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // However the test ends, the server and its sessions go with it.
    struct Reaper {
        pid_t Pid;
        int Out;
        ~Reaper() {
            close(Out);
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    } reaper{server, out[0]};
    // The server prints the port it bound once it listens: no guessing, no sleeping.
    std::string portText;
    for (char c; read(out[0], &c, 1) == 1 && c != '\n';) portText += c;
    const int port = std::atoi(portText.c_str());
    ASSERT_GT(port, 0) << ReadWholeFile(log);
    Tmux t;
    const std::string telnet = "telnet 127.0.0.1 " + std::to_string(port);
    t.Start("a", telnet);
    ASSERT_TRUE(t.WaitFor("a", "Pick a player")) << t.Pane("a");
    t.Keys("a", "0 Enter");
    ASSERT_TRUE(t.WaitFor("a", "Y")) << t.Pane("a");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // logo, then the chapel's front
    t.Keys("a", "y");
    ASSERT_TRUE(IntoTheHall(t, "a")) << t.Pane("a");
    const std::string hall = t.Pane("a");
    EXPECT_NE(hall.find("The Chapel of St Ostrel - Inside the Chapel"), std::string::npos) << hall;
    EXPECT_NE(hall.find("eave the chapel"), std::string::npos) << hall;
    EXPECT_NE(hall.find("What is your wish, Sir Galahad?"), std::string::npos) << hall;

    t.Start("b", telnet);
    ASSERT_TRUE(t.WaitFor("b", "node 2")) << t.Pane("b");
    t.Keys("b", "1 Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    t.Keys("b", "y");
    ASSERT_TRUE(IntoTheHall(t, "b")) << t.Pane("b");
    EXPECT_NE(t.Pane("b").find("What is your wish, Poor Pete?"), std::string::npos);

    // Caller a hangs up: the module sees its carrier drop and saves the player as gone.
    t.Keys("a", "C-] Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.Keys("a", "quit Enter");
    bool saved = false;
    for (int i = 0; i < 100 && !saved; ++i) {
        HostRecord r = ReadPlayerRecord(host.File("PLAYER.DAT"), 0);
        saved = r.EmergencyClearA == 0 && r.EmergencyClearB == 0;
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(saved);
    HostRecord other = ReadPlayerRecord(host.File("PLAYER.DAT"), 1);
    EXPECT_EQ(other.EmergencyClearA, 5) << "caller b still plays";
    EXPECT_NE(ReadWholeFile(log).find("node 2: Poor Pete plays"), std::string::npos);
}

}  // namespace
