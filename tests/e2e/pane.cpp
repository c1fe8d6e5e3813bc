// The operator's pane: tmux on a private server, driven and read from outside the pane.
#include "e2e/pane.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The output goes through a file: a server that tmux starts keeps a pipe open for as long as it
// lives.
std::string Tmux(const std::string& server, const std::vector<std::string>& args) {
    char name[] = "/tmp/ostrel-tmux-XXXXXX";
    int out = mkstemp(name);
    if (out < 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        std::vector<std::string> all{"tmux", "-f", "/dev/null", "-L", server};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("tmux", argv.data());
        _exit(127);
    }
    close(out);
    waitpid(pid, nullptr, 0);
    std::string text = ReadWholeFile(name);
    unlink(name);
    return text;
}

bool HaveTmux() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!fs::exists(path) || fs::file_size(path) == 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

Pane::Pane() {
    Tmux(Server, {"new-session", "-d", "-s", "op", "-x", "80", "-y", "25", "timeout",
                  "--foreground", "180", "env", "PS1=$ ", "sh"});
}

Pane::~Pane() {
    Tmux(Server, {"kill-server"});
}

void Pane::Line(const std::string& command) const {
    Tmux(Server, {"send-keys", "-t", "op", "-l", command});
    Key("Enter");
}

void Pane::Key(const std::string& key) const {
    Tmux(Server, {"send-keys", "-t", "op", key});
}

std::string Pane::Screen() const {
    return Tmux(Server, {"capture-pane", "-p", "-t", "op"});
}

std::string Pane::Settings() const {
    std::string tty = Tmux(Server, {"display-message", "-p", "-t", "op", "#{pane_tty}"});
    while (!tty.empty() && tty.back() == '\n') tty.pop_back();
    const std::string file = "/tmp/ostrel-stty-" + std::to_string(getpid());
    std::system(("stty -a -F " + tty + " >" + file + " 2>&1").c_str());
    std::string text = " " + ReadWholeFile(file);
    unlink(file.c_str());
    return text;
}

std::string Pane::Row25() const {
    std::string row = Tmux(Server, {"capture-pane", "-p", "-t", "op", "-S", "24", "-E", "24"});
    while (!row.empty() && (row.back() == '\n' || row.back() == ' ')) row.pop_back();
    return row;
}

bool Pane::WaitScreen(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Screen().find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

PaneNode::PaneNode() {
    std::vector<HostRecord> records{MakeHostRecord("Lancelot", 7, 900),
                                    MakeHostRecord("Galahad", 9, 5000)};
    WritePlayerFile(Dirs.Host("PLAYER.DAT"), records);
    Players = ReadWholeFile(Dirs.Host("PLAYER.DAT"));
}

void PaneNode::Run(const std::string& command) const {
    WriteWholeFile(Module("visit.sh"), "cd " + Dirs.ModuleDir.Path + "\nstty -g >before\n" +
                                           command +
                                           "\necho $? >code\nstty -g >after\n"
                                           "stty -a >settings\n");
    Op.Line("sh " + Module("visit.sh"));
}

void PaneNode::ExpectTerminalBack() const {
    ASSERT_TRUE(WaitForFile(Module("settings"), std::chrono::seconds(10))) << Op.Screen();
    EXPECT_EQ(ReadWholeFile(Module("after")), ReadWholeFile(Module("before")));
    const std::string settings = " " + ReadWholeFile(Module("settings"));
    const std::regex on("[ \n](icanon|echo)[ \n]");
    const std::regex off("[ \n]-(icanon|echo)[ \n]");
    EXPECT_EQ(std::distance(std::sregex_iterator(settings.begin(), settings.end(), on),
                            std::sregex_iterator()),
              2)
        << settings;
    EXPECT_FALSE(std::regex_search(settings, off)) << settings;
}
