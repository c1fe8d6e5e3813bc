// A caller on a UTF-8 terminal behind a BBS that passes bytes through: `hostsim serve --raw`
// hands the module the socket of Debian's telnet client in a UTF-8 tmux pane, with
// OSTREL_CHARSET=utf-8 when the client reports a UTF-8 terminal. With it the start-up panel's
// box shows as box characters, each scene starts on a cleared screen and each character typed
// is one key; without it the same visit shows neither, and every file but the wish is the same.
// With --charset auto the module asks the pane's terminal itself and finds it UTF-8, whatever
// type the client reports, on the caller's socket or behind hostsim's pty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "support/command.h"
#include "support/harness.h"
#include "support/program_run.h"
#include "support/serve.h"
#include "support/tmux.h"

namespace {

using namespace std::chrono_literals;

struct Pane {
    std::string Server = "ostrel-utf8-" + std::to_string(getpid());
    std::string Run(const std::vector<std::string>& args) const { return Tmux(Server, args); }
    explicit Pane(const std::string& command) {
        // The pane's shell ends by itself, so a test killed half-way leaves no server for long.
        Run({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "timeout", "--foreground",
             "90", "sh", "-c", command});
    }
    ~Pane() { TmuxKillServer(Server); }
    std::string Screen() const { return Run({"capture-pane", "-p", "-t", "t"}); }
    std::string History() const { return Run({"capture-pane", "-p", "-S", "-", "-t", "t"}); }
    void Keys(const std::string& key) const { Run({"send-keys", "-t", "t", key}); }
    void Text(const std::string& text) const { Run({"send-keys", "-t", "t", "-l", text}); }
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 15s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (Screen().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // How often `text` has been on the screen: a scene cleared away is in the history too.
    size_t Count(const std::string& text) const {
        const std::string all = History();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // Presses `key`, then Enter through the pauses until `text` shows once more.
    bool Step(const std::string& key, const std::string& text) const {
        const size_t before = Count(text);
        Keys(key);
        for (int i = 0; i < 30; ++i) {
            for (int j = 0; j < 12; ++j) {
                if (Count(text) > before) return true;
                std::this_thread::sleep_for(50ms);
            }
            Keys("Enter");
        }
        return false;
    }
};

struct CallerCase {
    const char* Name;
    const char* Terminal;  // the client's TERM, which it reports when asked
    bool Utf8;
    const char* Wish;     // as wishlist.dat keeps "aéb€c"
    const char* Charset;  // hostsim serve --charset, "" for none
    bool Raw = true;      // the module on the caller's socket, else on a pty of hostsim's
};

const CallerCase CallerCases[] = {
    {"Utf8Terminal", "xterm-256color", true, "a.b?c", ""},
    {"BbsTerminal", "ansi-bbs", false, "a..b...c", ""},
    // The module asks the terminal itself, whatever the type it reports.
    {"Utf8TerminalAsked", "ansi-bbs", true, "a.b?c", "auto"},
    // The same through hostsim's pty and telnet, which pass the probe and its answer on.
    {"Utf8TerminalAskedOnPty", "ansi-bbs", true, "a.b?c", "auto", false},
};

// The host's and the module's files after the visit, by name.
using Files = std::map<std::string, std::string>;

Files Visit(const CallerCase& c) {
    ProgramDirs dirs;
    const std::string init =
        Quoted(OSTREL_HOSTSIM) + " init " + dirs.HostDir.Path + " --players 2 >/dev/null";
    EXPECT_EQ(std::system(init.c_str()), 0);
    ServeRun server;
    std::vector<std::string> options;
    if (c.Raw) options.push_back("--raw");
    if (*c.Charset != '\0') options.insert(options.end(), {"--charset", c.Charset});
    server.Start(OSTREL_HOSTSIM, dirs.HostDir.Path, options,
                 {"OSTREL_PROGRAM=" + dirs.Program(), "OSTREL_SEED=" + std::to_string(QuietSeed())},
                 dirs.Host("serve.log"));
    EXPECT_GT(server.Port, 0) << ReadWholeFile(server.Log);
    if (server.Port <= 0) return {};
    Pane pane("env LANG=C.UTF-8 TERM=" + std::string(c.Terminal) + " telnet -8 127.0.0.1 " +
              std::to_string(server.Port));
    EXPECT_TRUE(pane.WaitFor("Pick a player")) << pane.Screen();
    pane.Text("1");  // poor: the poor box gives, nothing to answer on the way out
    pane.Keys("Enter");
    EXPECT_TRUE(pane.WaitFor("enter the chapel?")) << pane.Screen();
    EXPECT_TRUE(pane.Step("y", "[T,S,H,L,?]")) << pane.Screen();

    const std::string panel = pane.History();
    const std::string top = "\u250c\u2500\u2500\u2500";
    const std::string side = "\u2502         Compiled using          \u2502";
    EXPECT_EQ(panel.find(top) != std::string::npos, c.Utf8) << panel;
    EXPECT_EQ(panel.find(side) != std::string::npos, c.Utf8) << panel;
    // A form feed that clears leaves the hall alone on the screen, its title on the second row;
    // one taken as a line feed leaves the previous scene above it.
    const std::string hall = pane.Screen();
    EXPECT_EQ(hall.rfind("\nThe Chapel of St Ostrel - Inside the Chapel\n", 0) == 0, c.Utf8)
        << hall;
    EXPECT_EQ(hall.find("you enter His chapel") == std::string::npos, c.Utf8) << hall;

    EXPECT_TRUE(pane.Step("H", "[R,L,G,?]")) << pane.Screen();
    pane.Keys("L");
    EXPECT_TRUE(pane.WaitFor("Max 55 characters)")) << pane.Screen();
    pane.Text("a\u00e9b\u20acc");
    EXPECT_TRUE(pane.WaitFor(std::string("> ") + c.Wish)) << pane.Screen();
    pane.Keys("Enter");
    EXPECT_TRUE(pane.WaitFor("Leave this note here?")) << pane.Screen();
    EXPECT_TRUE(pane.Step("y", "[R,L,G,?]")) << pane.Screen();
    EXPECT_TRUE(pane.Step("G", "[T,S,H,L,?]")) << pane.Screen();
    pane.Keys("L");
    bool ended = false;
    for (int i = 0; i < 30 && !ended; ++i) {
        ended = ReadWholeFile(server.Log).find("visit ended") != std::string::npos;
        if (!ended) pane.Keys("Enter");
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(ended) << ReadWholeFile(server.Log) << pane.Screen();

    Files files;
    for (const char* name : {"PLAYER.DAT", "INFO.1"}) files[name] = ReadWholeFile(dirs.Host(name));
    for (const char* name : {"osplayer.dat", "ostrtime.dat", "wishlist.dat", "OSTRTEXT.DAT"})
        files[name] = ReadWholeFile(dirs.ModuleDir.File(name));
    const std::string log = ReadWholeFile(dirs.ModuleDir.File("ostrel.log"));
    EXPECT_EQ(log.find("caller's terminal UTF-8 (the cursor probe's answer: column 2)") !=
                  std::string::npos,
              *c.Charset != '\0')
        << log;
    const std::string& wishes = files["wishlist.dat"];
    EXPECT_NE(wishes.find("`2[`0Poor Pete`2]`3 " + std::string(c.Wish) + "\r\n"), std::string::npos)
        << wishes;
    return files;
}

TEST(Utf8Caller, OneKeyPerCharacterAndScreensForTheTerminal) {
    if (std::system("command -v tmux >/dev/null && command -v telnet >/dev/null") != 0)
        GTEST_SKIP() << "tmux or telnet missing";
    std::map<std::string, Files> seen;
    for (const CallerCase& c : CallerCases) {
        SCOPED_TRACE(c.Name);
        seen[c.Name] = Visit(c);
    }
    // The setting changes what the caller's terminal gets and nothing the module keeps.
    Files utf8 = seen["Utf8Terminal"], bbs = seen["BbsTerminal"];
    utf8.erase("wishlist.dat");
    bbs.erase("wishlist.dat");
    EXPECT_EQ(utf8, bbs);
    // Found by the probe, the visit is the one of a UTF-8 terminal named as such.
    EXPECT_EQ(seen["Utf8TerminalAsked"], seen["Utf8Terminal"]);
    EXPECT_EQ(seen["Utf8TerminalAskedOnPty"], seen["Utf8Terminal"]);
}

}  // namespace
