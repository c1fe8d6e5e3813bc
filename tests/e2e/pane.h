// A tmux pane as the operator's terminal for the end-to-end tests: a plain shell on a private
// tmux server, what the pane shows, and a module directory whose visit runs from that shell
// with the pane terminal's settings recorded before and after.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program_run.h"

// Runs tmux on the private server `server` with `args`; returns what it printed.
std::string Tmux(const std::string& server, const std::vector<std::string>& args);
bool HaveTmux();

bool StartsWith(const std::string& text, const std::string& prefix);
// Waits until `path` exists and is not empty.
bool WaitForFile(const std::string& path, std::chrono::milliseconds limit);

constexpr const char* Triangle = "\u25ba";  // CP437 0x10 as the terminal shows it

// One pane of 80 x 25 running a plain shell, on a tmux server of its own. The shell ends by
// itself after three minutes, so a test killed half-way leaves no server behind for long.
struct Pane {
    std::string Server = "ostrel-console-" + std::to_string(getpid());
    Pane();
    ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    void Line(const std::string& command) const;  // typed, then Enter
    void Key(const std::string& key) const;       // a tmux key name
    std::string Screen() const;
    // The pane terminal's settings as `stty -a` shows them, read from outside the pane.
    std::string Settings() const;
    std::string Row25() const;
    bool WaitScreen(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits until `ok` holds for row 25; returns the row as last seen.
    template <typename Pred>
    std::string WaitRow25(Pred ok,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string row = Row25();
        while (!ok(row) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            row = Row25();
        }
        return row;
    }
};

// A module directory and a host directory with Lancelot (record 0) and Galahad (record 1),
// and the pane the visit runs in.
struct PaneNode {
    ProgramDirs Dirs;
    Pane Op;
    std::string Players;  // PLAYER.DAT as written

    PaneNode();
    std::string Module(const std::string& name) const { return Dirs.ModuleDir.File(name); }
    // From the pane's shell, a script: the settings before, the visit as `command`, its exit
    // code, the settings after. A script, because an interactive shell drops the rest of a
    // command line whose program died of SIGINT.
    void Run(const std::string& command) const;
    // The pane's terminal is as it was: the same settings, in canonical mode with echo.
    void ExpectTerminalBack() const;
};
