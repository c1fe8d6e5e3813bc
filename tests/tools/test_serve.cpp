// hostsim serve over real sockets with a scripted telnet peer and a stand-in module: what the
// caller types reaches the module as meant, however the segments fall; the negotiation ends;
// each caller's terminal gets the screen it can show; LORD's rules for who may log in; the
// hang-up sequence of a BBS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "hostsim.h"
#include "support/command.h"
#include "support/program_run.h"
#include "tools/serve_peer.h"

namespace {

using namespace std::string_literals;

constexpr int IAC = 255, DONT = 254, DO = 253, WILL = 251, WONT = 252, NOP = 241;
constexpr int Echo = 1;

// Logs in as `player`: waits for the prompt, then sends `segments` one by one.
bool Login(TelnetPeer& peer, const std::vector<std::string>& segments) {
    if (!peer.WaitFor("Pick a player")) return false;
    for (const std::string& s : segments) {
        peer.Send(s);
        peer.Pump(20);
    }
    return true;
}

struct SplitCase {
    const char* Name;
    std::vector<std::string> Segments;  // the login's last segments and what follows
    std::string Module;                 // what the module gets
};

TEST(Serve, TheCallersBytesReachTheModuleAsMeantWhereverTheSegmentsFall) {
    const SplitCase cases[] = {
        {"CR | LF: one Enter for the login", {"0\r", "\nx", "Z"}, "xZ"},
        {"CR | NUL: one Enter", {"1\r", Bytes({0}) + "y", "Z"}, "yZ"},
        {"IAC | NOP after the Enter", {"2\r\n" + Bytes({IAC}), Bytes({NOP}) + "q", "Z"}, "qZ"},
        {"a key with the login's Enter", {"3\rk", "Z"}, "kZ"},
        {"keys after, Enter in telnet's forms", {"4\r\n", "a\r\nb\r", Bytes({0}) + "Z"}, "a\rb\rZ"},
        {"IAC IAC split", {"0\r\n" + Bytes({IAC}), Bytes({IAC}) + "Z"}, "\xffZ"},
    };
    ServeHost host(5, {});
    ASSERT_GT(host.Port, 0) << host.ServerLog();
    const std::string input = host.File("input.1");  // one caller at a time: node 1
    for (const SplitCase& c : cases) {
        std::remove(input.c_str());
        const size_t logged = host.ServerLog().size();
        TelnetPeer peer(host.Port);
        ASSERT_TRUE(Login(peer, c.Segments)) << c.Name << ": " << peer.Data;
        EXPECT_TRUE(host.WaitForFile(input, "Z")) << c.Name;
        EXPECT_EQ(ReadWholeFile(input), c.Module) << c.Name;
        peer.HangUp();
        // The player is free again before the next case picks it.
        EXPECT_TRUE(host.WaitForLog("node 1 is free again", 10000, logged)) << host.ServerLog();
    }
}

struct NegotiationCase {
    const char* Name;
    std::vector<std::string> Requests;  // sent once the visit runs, each when the last settled
    std::vector<std::pair<int, int>> Answers;
};

TEST(Serve, APeerThatAcknowledgesEverythingGetsOneAnswerPerRequest) {
    const NegotiationCase cases[] = {
        {"DONT ECHO", {Bytes({IAC, DONT, Echo})}, {{WONT, Echo}}},
        {"DONT, then DO ECHO",
         {Bytes({IAC, DONT, Echo}), Bytes({IAC, DO, Echo})},
         {{WONT, Echo}, {WILL, Echo}}},
        {"WILL ECHO", {Bytes({IAC, WILL, Echo})}, {{DONT, Echo}}},
        {"DO NAWS", {Bytes({IAC, DO, 31})}, {{WONT, 31}}},
    };
    ServeHost host(5, {});
    ASSERT_GT(host.Port, 0) << host.ServerLog();
    int player = 0;
    for (const NegotiationCase& c : cases) {
        TelnetPeer peer(host.Port);
        ASSERT_TRUE(Login(peer, {std::to_string(player++) + "\r"})) << c.Name;
        ASSERT_TRUE(peer.WaitFor(StandInScreen)) << c.Name << ": " << peer.Data;
        peer.Pump(200);
        peer.Negotiations.clear();
        for (const std::string& request : c.Requests) {
            peer.Send(request);
            peer.Pump(500);  // a loop would answer thousands of times by now
        }
        EXPECT_EQ(peer.Negotiations, c.Answers) << c.Name;
    }
}

struct TerminalCase {
    const char* Name;
    std::vector<std::string> Options;
    std::string Terminal;
    std::string Screen;  // what the caller gets of the stand-in's screen
};

TEST(Serve, EachCallersTerminalGetsTheScreenItCanShow) {
    const std::string asSent = StandInScreen;  // 0xFF went doubled: the data is as sent
    const std::string utf8 = "\x1b[2J\x1b[HA\u2550\u2551 B";
    const TerminalCase cases[] = {
        {"ansi-bbs: as the module sent it", {}, "ansi-bbs", asSent},
        {"syncterm: as sent", {}, "syncterm", asSent},
        {"xterm-256color: UTF-8", {}, "xterm-256color", utf8},
        {"--utf8: UTF-8 for every caller", {"--utf8"}, "ansi-bbs", utf8},
    };
    for (const TerminalCase& c : cases) {
        ServeHost host(2, c.Options);
        ASSERT_GT(host.Port, 0) << host.ServerLog();
        TelnetPeer peer(host.Port);
        peer.Terminal = c.Terminal;
        ASSERT_TRUE(Login(peer, {"1\r"})) << c.Name;
        EXPECT_TRUE(peer.WaitFor("B", 5000)) << c.Name;
        const size_t from = peer.Data.rfind("\r\n", peer.Data.find("B", peer.Data.find("Pick")));
        EXPECT_EQ(peer.Data.substr(from + 2), c.Screen) << c.Name;
        // What the caller types reaches the module as CP437, UTF-8 terminal or not.
        peer.Send("\xc3\xa9Z");
        const bool asUtf8 = c.Screen == utf8;
        EXPECT_TRUE(host.WaitForFile(host.File("input.1"), "Z")) << c.Name;
        EXPECT_EQ(ReadWholeFile(host.File("input.1")), asUtf8 ? "\x82Z" : "\xc3\xa9Z") << c.Name;
        EXPECT_NE(host.ServerLog().find("(" + c.Terminal), std::string::npos) << host.ServerLog();
    }
}

TEST(Serve, APlayerOnlineIsRefusedASecondLoginUntilTheFirstHangsUp) {
    ServeHost host(3, {});
    ASSERT_GT(host.Port, 0) << host.ServerLog();
    TelnetPeer first(host.Port);
    ASSERT_TRUE(Login(first, {"2\r"}));
    ASSERT_TRUE(first.WaitFor(StandInScreen));
    TelnetPeer second(host.Port);
    ASSERT_TRUE(Login(second, {"2\r"}));
    EXPECT_TRUE(second.WaitFor("Lady Morgana is playing on another node.")) << second.Data;
    EXPECT_EQ(ReadPlayerRecord(host.File("PLAYER.DAT"), 2).EmergencyClearB, 1);
    first.HangUp();
    ASSERT_TRUE(host.WaitForLog("node 1 is free again")) << host.ServerLog();
    EXPECT_EQ(ReadPlayerRecord(host.File("PLAYER.DAT"), 2).EmergencyClearB, 0);
    second.Send("2\r");
    EXPECT_TRUE(second.WaitFor(StandInScreen)) << second.Data;
}

// A BBS shutting down hangs its callers up: each module gets the hang-up, each player is let go,
// the callers' connections close and the server ends 128 + the signal.
TEST(Serve, StoppingTheServerEndsEveryVisitAsAHangUp) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        ServeHost host(3, {});
        ASSERT_GT(host.Port, 0) << host.ServerLog();
        TelnetPeer first(host.Port), second(host.Port);
        ASSERT_TRUE(Login(first, {"1\r"}));
        ASSERT_TRUE(Login(second, {"2\r"}));
        ASSERT_TRUE(first.WaitFor(StandInScreen));
        ASSERT_TRUE(second.WaitFor(StandInScreen));
        kill(host.Server.Pid, sig);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 150 && !ended; ++i) {
            ended = waitpid(host.Server.Pid, &status, WNOHANG) == host.Server.Pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(ended) << host.ServerLog();
        host.Server.Pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << host.ServerLog();
        for (int player : {1, 2})
            EXPECT_EQ(ReadPlayerRecord(host.File("PLAYER.DAT"), player).EmergencyClearB, 0);
        EXPECT_EQ(CountOf(host.ServerLog(), "visit ended: hostsim stops; "), 2u)
            << host.ServerLog();
        EXPECT_FALSE(first.Pump(500));
        EXPECT_FALSE(second.Pump(500));
    }
}

// A caller who never picks a player is let go after the login's time, and the node is free.
TEST(Serve, ACallerWhoNeverLogsInIsLetGo) {
    ServeHost host(2, {"--login-timeout", "1"});
    ASSERT_GT(host.Port, 0) << host.ServerLog();
    TelnetPeer idle(host.Port);
    ASSERT_TRUE(idle.WaitFor("Pick a player"));
    idle.Send("Sir");  // half a name, never an Enter
    EXPECT_TRUE(idle.WaitFor("No login in time.", 5000)) << idle.Data;
    EXPECT_FALSE(idle.Pump(500)) << "the connection closes";
    EXPECT_TRUE(host.WaitForLog("node 1: no login")) << host.ServerLog();
    EXPECT_TRUE(host.WaitForLog("node 1 is free again")) << host.ServerLog();
    // A login in time is not cut off.
    TelnetPeer caller(host.Port);
    ASSERT_TRUE(Login(caller, {"0\r"}));
    ASSERT_TRUE(caller.WaitFor(StandInScreen));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(caller.Pump(100)) << "the visit goes on past the login's time";
}

// make serve's script hands SERVE_OPTIONS to hostsim serve as options of their own, and makes
// the demo host the first time.
TEST(Serve, MakeServesOptionsReachTheServer) {
    ProgramDirs dirs;
    const std::string demo = dirs.HostDir.File("demo"), log = dirs.HostDir.File("serve.log");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        close(out[0]);
        setenv("PORT", "0", 1);
        setenv("SERVE_OPTIONS", "--charset auto --login-timeout 3", 1);
        setenv("OSTREL_PROGRAM", dirs.Program().c_str(), 1);
        execl("/bin/sh", "sh", OSTREL_SOURCE_DIR "/scripts/serve.sh", OSTREL_BUILD_DIR,
              demo.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string port;
    for (char c; read(out[0], &c, 1) == 1 && c != '\n';) port += c;
    close(out[0]);
    struct Ended {
        pid_t Pid;
        ~Ended() {
            kill(-Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    } ended{pid};
    ASSERT_GT(std::atoi(port.c_str()), 0) << ReadWholeFile(log);
    TelnetPeer caller(std::atoi(port.c_str())), idle(std::atoi(port.c_str()));
    ASSERT_TRUE(Login(caller, {"0\r"}));
    EXPECT_TRUE(idle.WaitFor("No login in time.", 6000)) << idle.Data;
    EXPECT_NE(ReadWholeFile(log).find("OSTREL_CHARSET=auto)"), std::string::npos)
        << ReadWholeFile(log);
    EXPECT_EQ(ReadWholeFile(demo + "/PLAYER.DAT").size(), 5u * 236u);
}

// `set` under the same lock as the logins' new players: nobody's write is lost.
TEST(Serve, SetDuringTwentyLoginsLosesNoPlayer) {
    ServeHost host(2, {});
    ASSERT_GT(host.Port, 0) << host.ServerLog();
    std::vector<std::unique_ptr<TelnetPeer>> peers;
    for (int i = 0; i < 20; ++i) {
        peers.push_back(std::make_unique<TelnetPeer>(host.Port));
        ASSERT_TRUE(peers.back()->WaitFor("Pick a player")) << i;
    }
    std::thread setter([&] {
        for (int g = 1; g <= 20; ++g) {
            const std::string cmd = Quoted(OSTREL_HOSTSIM) + " set " + host.Dir.Path +
                                    " 0 gold=" + std::to_string(g) + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        }
    });
    for (int i = 0; i < 20; ++i) {
        const std::string login = "Newcomer " + std::to_string(i) + "\r";
        send(peers[i]->Fd, login.data(), login.size(), 0);
    }
    setter.join();
    for (auto& p : peers) EXPECT_TRUE(p->WaitFor(StandInScreen)) << p->Data;
    std::vector<HostRecord> players;
    std::string error;
    ASSERT_TRUE(ReadPlayers(host.Dir.Path, players, error)) << error;
    ASSERT_EQ(players.size(), 22u);
    for (int i = 0; i < 20; ++i) {
        bool found = false;
        for (const HostRecord& r : players)
            found |= RecordName(r) == "Newcomer " + std::to_string(i);
        EXPECT_TRUE(found) << "Newcomer " << i;
    }
    EXPECT_EQ(int32_t{players[0].Gold}, 20);  // a copy: the packed field is unaligned
}

double ReadTime(const std::string& path) {
    return std::atof(ReadWholeFile(path).c_str());
}

double Now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A module that ignores the hang-up and SIGTERM is killed 5 s after SIGTERM, and the log says so.
TEST(Serve, AModuleThatWillNotEndGetsSigtermThenSigkill) {
    ServeHost host(2, {});
    ASSERT_GT(host.Port, 0) << host.ServerLog();
    WriteWholeFile(host.File("stubborn"), "");
    TelnetPeer peer(host.Port);
    ASSERT_TRUE(Login(peer, {"0\r"}));
    ASSERT_TRUE(peer.WaitFor(StandInScreen));
    const double hungUp = Now();
    peer.HangUp();
    ASSERT_TRUE(host.WaitForLog("killed by SIGKILL", 15000)) << host.ServerLog();
    const double killed = Now();
    const double hup = ReadTime(host.File("hup.1")), term = ReadTime(host.File("term.1"));
    EXPECT_LT(hup - hungUp, 1.0);
    EXPECT_NEAR(term - hup, 5.0, 0.7);
    EXPECT_NEAR(killed - term, 5.0, 0.7);
    EXPECT_NE(host.ServerLog().find("Sir Galahad's visit ended: the caller hung up"),
              std::string::npos)
        << host.ServerLog();
}

// A caller who types far ahead while the module sends a lot and reads no key meanwhile: the
// relay goes on reading what the module sends while keys wait for it, so both get through.
TEST(Serve, KeysTypedAheadDoNotStopAModuleThatIsSending) {
    ServeHost host(2, {});
    ASSERT_GT(host.Port, 0) << host.ServerLog();
    WriteWholeFile(host.File("flood"), "");
    TelnetPeer peer(host.Port);
    ASSERT_TRUE(Login(peer, {"0\r"}));
    ASSERT_TRUE(peer.WaitFor(StandInScreen));
    // Far more than the module's terminal holds, sent as the connection takes them.
    const std::string keys(200 * 1000, 'k');
    const std::string flood(1000 * 1000, 'x');
    size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((sent < keys.size() || peer.Data.find(flood) == std::string::npos) &&
           std::chrono::steady_clock::now() < until) {
        if (sent < keys.size()) {
            const ssize_t n =
                send(peer.Fd, keys.data() + sent, keys.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent += size_t(n);
        }
        ASSERT_TRUE(peer.Pump(20)) << "the server hung up";
    }
    EXPECT_EQ(sent, keys.size());
    EXPECT_NE(peer.Data.find(flood), std::string::npos)
        << "x's received: " << std::count(peer.Data.begin(), peer.Data.end(), 'x');
    EXPECT_TRUE(host.WaitForFile(host.File("input.1"), keys, 10000))
        << "the keys reached the module";
}

// --raw: the module has the caller's socket itself, with OSTREL_TELNET=1; without, a pty.
TEST(Serve, RawHandsTheModuleTheCallersSocket) {
    const struct {
        std::vector<std::string> Options;
        std::string Login;  // the login's last segment: Enter and the first keys
        const char* Env;
    } cases[] = {
        {{}, "1\rab", "telnet= charset= line=character special file\n"},
        {{"--raw"}, "1\rab", "telnet=1 charset= line=socket\n"},
        {{"--raw"}, "1\r\nab", "telnet=1 charset= line=socket\n"},
        {{"--raw", "--utf8"}, "1\r\0ab"s, "telnet=1 charset=utf-8 line=socket\n"},
    };
    for (const auto& [options, login, env] : cases) {
        ServeHost host(2, options);
        ASSERT_GT(host.Port, 0) << host.ServerLog();
        TelnetPeer peer(host.Port);
        // Keys typed with the login's Enter are the module's, on the pty or on the socket.
        ASSERT_TRUE(Login(peer, {login}));
        // Raw, the module's bytes come unfiltered: the stand-in's 0xFF is not doubled.
        const std::string screen = options.empty() ? StandInScreen
                                                   : "\x0c"
                                                     "A\xcd\xba";
        EXPECT_TRUE(peer.WaitFor(screen)) << env;
        EXPECT_TRUE(host.WaitForFile(host.File("env.1"), "\n")) << env;
        EXPECT_EQ(ReadWholeFile(host.File("env.1")), env);
        peer.Send("hello");
        EXPECT_TRUE(host.WaitForFile(host.File("input.1"), "hello")) << env;
        EXPECT_EQ(ReadWholeFile(host.File("input.1")), "abhello") << env;
        peer.HangUp();
        EXPECT_TRUE(host.WaitForLog("node 1 is free again")) << host.ServerLog();
    }
}

}  // namespace
