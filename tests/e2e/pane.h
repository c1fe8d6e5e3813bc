// A real tmux pane as the operator's terminal, on a tmux server of its own: its shell runs a
// node, and the test reads what the pane shows (text, colours, the alternate screen), its size
// and its terminal settings from outside.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"
#include "support/tmux.h"

struct CellColours {
    int Foreground = 39;
    int Background = 49;
    bool operator==(const CellColours&) const = default;
};

// One pane running a plain shell. The shell ends by itself after three minutes, so a test killed
// half-way leaves no server behind for long.
struct Pane {
    std::string Server;
    int Columns;
    int Rows;
    explicit Pane(int columns = 80, int rows = 25);
    ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    void Line(const std::string& command) const;
    void Key(const std::string& key) const;
    // Keys typed as they are, in one burst (a paste).
    void Paste(const std::string& text) const;
    // The same keys one at a time, each sent on its own (a UTF-8 character one key).
    void Type(const std::string& text) const;
    std::string Screen() const;
    // The screen with its colours as escape sequences (capture-pane -e).
    std::string ScreenWithColours() const;
    // One row, 1-based, trailing blanks dropped; `colours` keeps the escape sequences.
    std::string Row(int row, bool colours = false) const;
    std::string LastRow() const { return Row(Rows); }
    std::string Row25() const { return Row(25); }
    // The colours of one cell (1-based) as their SGR codes: the foreground 30..37 or 90..97
    // (39 the terminal's own), the background 40..47 or 100..107 (49).
    CellColours Colours(int row, int column) const;
    int Background(int row, int column) const { return Colours(row, column).Background; }
    // A tmux format of the pane, such as #{alternate_on}.
    std::string Format(const std::string& format) const;
    void Resize(int columns, int rows);
    // The pane terminal's settings as `stty -a` shows them, read from outside the pane.
    std::string Settings() const;
    // From now on every byte written to the pane is also kept in `file` (tmux pipe-pane), so a
    // test sees what a screen showed only for a moment.
    void Record(const std::string& file) const;
    bool WaitScreen(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits until `ok` holds for `row`; returns the row as last seen.
    template <typename Pred>
    std::string WaitRow(int row, Pred ok,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string text = Row(row);
        while (!ok(text) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            text = Row(row);
        }
        return text;
    }
    template <typename Pred>
    std::string WaitRow25(Pred ok,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return WaitRow(25, ok, limit);
    }
};

// The text of a stream of terminal output: each escape sequence becomes a blank, runs of
// blanks one blank, so text drawn in pieces (the cells that changed) reads as it shows.
std::string StreamText(const std::string& stream);

// The time left at the end of a status line in seconds, or -1.
int TimeLeft(const std::string& row);
bool StartsWith(const std::string& text, const std::string& prefix);
bool WaitForFile(const std::string& path, std::chrono::milliseconds limit);

extern const char Triangle[];  // CP437 0x10 as the terminal shows it

// A host directory with two players and a pane for the operator.
struct PaneNode {
    ProgramDirs Dirs;
    Pane Op;
    std::string Players;

    explicit PaneNode(int columns = 80, int rows = 25);
    std::string Module(const std::string& name) const { return Dirs.ModuleDir.File(name); }

    // From the pane's shell, a script: the settings before, the visit as `command`, its exit
    // code, the settings after. A script, because an interactive shell drops the rest of a
    // command line whose program died of SIGINT.
    void Run(const std::string& command) const;

    // The caller on FIFOs as standard input/output, the operator on the pane as /dev/tty: node
    // 1 started by Run with `before` and `after` around its command line (which writes the
    // node's process id to `pid`); `caller` gets the FIFOs' other ends.
    void RunOnFifos(ProgramRun& caller, const std::string& before = "",
                    const std::string& after = "") const;
    // Everything written to the pane since Run (the shell's echo included).
    std::string Written() const { return ReadWholeFile(Module("pane-output")); }
    // `text` was on the program's screen before it left the alternate screen.
    void ExpectShownBeforeLeaving(const std::string& text) const;

    // The pane's terminal is as it was: the same settings, in canonical mode with echo.
    void ExpectTerminalBack() const;
    // And the screen too: off the alternate screen, and the shell's text after the run in the
    // terminal's own colours.
    void ExpectScreenBack() const;
};
