// The 80 x 25 grid on operator's terminals of other sizes, in a real tmux pane: a short one shows
// the grid's bottom rows with the status line on its last row, a narrow one cuts the grid on the
// right, a large one shows it at the top left; a resize in the middle of a visit redraws it so,
// also when the host's signal mask, handed on, blocks the resize signal.
// The status bar is drawn to its last cell without scrolling, and F7 and F8 show the new time at
// once.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <regex>
#include <utility>

#include "e2e/pane.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Size {
    int Columns;
    int Rows;
};

struct SizeCase {
    const char* Name;
    Size First;
    Size Then;     // the pane resized to this in the middle of the visit
    bool Blocked;  // the host started the node with SIGWINCH blocked
};

const SizeCase Sizes[] = {
    {"Classic80x24Grows", {80, 24}, {100, 30}, false},
    {"Exact80x25Shrinks", {80, 25}, {80, 24}, false},
    {"Large100x30Shrinks", {100, 30}, {60, 20}, false},
    {"Narrow60x20Grows", {60, 20}, {80, 25}, false},
    {"ShrinksWithTheSignalBlocked", {80, 25}, {60, 20}, true},
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.Name;
}

const std::string Caller = std::string("John Smith ") + Triangle + "Chapel of St Ostrel 1.3 ";

// The terminal row that shows the grid's row 25.
int StatusRow(const Size& s) {
    return s.Rows < 25 ? s.Rows : 25;
}

// Every cursor move in `stream` stays inside `s`.
void ExpectMovesInside(const std::string& stream, const Size& s) {
    static const std::regex move("\x1b\\[([0-9]+);([0-9]+)H");
    int moves = 0;
    for (auto m = std::sregex_iterator(stream.begin(), stream.end(), move);
         m != std::sregex_iterator(); ++m, ++moves) {
        EXPECT_LE(std::stoi((*m)[1]), s.Rows) << m->str(0).substr(1);
        EXPECT_LE(std::stoi((*m)[2]), s.Columns) << m->str(0).substr(1);
    }
    EXPECT_GT(moves, 0);
}

// A terminal that wraps as soon as its last cell is written (tmux and xterm wait for the next
// character, not every terminal does) would scroll the screen up a row: every character that
// `stream` writes to the last cell of `s` goes with auto-wrap off. Returns how many there were.
int LastCellWritesWithoutWrap(const std::string& stream, const Size& s) {
    int row = 0, column = 0;  // 0: not known
    bool wrap = true;
    int writes = 0;
    for (size_t i = 0; i < stream.size();) {
        const auto b = static_cast<unsigned char>(stream[i]);
        if (b == 0x1b && i + 1 < stream.size() && stream[i + 1] == '[') {
            size_t end = i + 2;
            while (end < stream.size() && (stream[end] < 0x40 || stream[end] > 0x7e)) ++end;
            if (end == stream.size()) break;
            const std::string params = stream.substr(i + 2, end - i - 2);
            if (stream[end] == 'H') {
                const size_t semi = params.find(';');
                row = semi == 0 || params.empty() ? 1 : std::atoi(params.c_str());
                column = semi == std::string::npos ? 1 : std::atoi(params.c_str() + semi + 1);
            } else if (params == "?7") {
                wrap = stream[end] == 'h';
            }
            i = end + 1;
        } else if (b < 0x20 || b == 0x7f) {
            if (b != '\a') row = column = 0;
            ++i;
        } else {
            if (row == s.Rows && column == s.Columns) {
                ++writes;
                EXPECT_FALSE(wrap) << "the last cell written with auto-wrap on, at byte " << i;
            }
            if (column > 0) column = column < s.Columns ? column + 1 : 0;
            // A character's UTF-8 continuation bytes.
            for (++i; i < stream.size() && (static_cast<unsigned char>(stream[i]) & 0xc0) == 0x80;)
                ++i;
        }
    }
    return writes;
}

// The pane shows the grid as it should at size `s`: the status line on its row, cut to the
// width, drawn to the status bar's last cell, nothing below it or right of the grid, and the
// text above it in the rows above.
void ExpectGridShown(const Pane& op, const Size& s) {
    const int status = StatusRow(s);
    std::string row = op.WaitRow(status, [&](const std::string& r) {
        return StartsWith(r, Caller) && (s.Columns < 80 || TimeLeft(r) > 0);
    });
    ASSERT_TRUE(StartsWith(row, Caller)) << "row " << status << ":\n" << op.Screen();
    if (s.Columns >= 80) {
        EXPECT_GT(TimeLeft(row), 0) << row;
    }
    EXPECT_TRUE(op.WaitScreen("Do you want to enter the chapel?")) << op.Screen();
    const int barEnd = std::min(80, s.Columns);
    EXPECT_EQ(op.Background(status, barEnd), 45) << "the status bar's last cell";
    if (s.Columns > 80) {
        EXPECT_EQ(op.Background(status, 81), 49) << "nothing right of the grid";
    }
    for (int r = status + 1; r <= s.Rows; ++r) EXPECT_EQ(op.Row(r), "") << "row " << r;
    // The row above the status line is the grid's row 24, the chat's last row: blank here, with
    // the question a few rows above it.
    EXPECT_EQ(op.Row(status - 1), "") << op.Screen();
    bool question = false;
    for (int r = status - 8; r < status; ++r)
        question = question || op.Row(r).find("enter the chapel?") != std::string::npos;
    EXPECT_TRUE(question) << op.Screen();
}

class ConsoleSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ConsoleSize, GridShownAndRedrawnAfterAResize) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    const SizeCase& c = GetParam();
    PaneNode n(c.First.Columns, c.First.Rows);
    WriteWholeFile(n.Dirs.Host("INFO.2"), MakeDropFile(0, 30, 0));
    n.Run(std::string(c.Blocked ? "env --block-signal=WINCH " : "") + "./ostrel 2 " +
          n.Dirs.HostDir.Path);
    ExpectGridShown(n.Op, c.First);
    ExpectMovesInside(n.Written(), c.First);
    const int lastCell = LastCellWritesWithoutWrap(n.Written(), c.First);
    if (c.First.Columns <= 80 && c.First.Rows <= 25) {
        EXPECT_GT(lastCell, 0);
    }

    const size_t before = n.Written().size();
    n.Op.Resize(c.Then.Columns, c.Then.Rows);
    ASSERT_EQ(n.Op.Format("#{pane_width}x#{pane_height}"),
              std::to_string(c.Then.Columns) + "x" + std::to_string(c.Then.Rows));
    ExpectGridShown(n.Op, c.Then);
    ExpectMovesInside(n.Written().substr(before), c.Then);
    const int lastCellThen = LastCellWritesWithoutWrap(n.Written().substr(before), c.Then);
    if (c.Then.Columns <= 80 && c.Then.Rows <= 25) {
        EXPECT_GT(lastCellThen, 0);
    }

    n.Op.Key("F10");
    n.ExpectTerminalBack();
    n.ExpectScreenBack();
    EXPECT_EQ(ReadWholeFile(n.Module("code")), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConsoleSize, ::testing::ValuesIn(Sizes),
                         [](const auto& info) { return std::string(info.param.Name); });

// F7 and F8 right after the time shown has moved on a second, so that waiting for the next
// second would show the new time only about a second later.
TEST(ConsoleTime, F7AndF8ShowTheNewTimeAtOnce) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    PaneNode n(80, 24);
    WriteWholeFile(n.Dirs.Host("INFO.2"), MakeDropFile(0, 30, 0));
    n.Run("./ostrel 2 " + n.Dirs.HostDir.Path);
    // Keys are read at the prompt, not during the pauses of the start.
    ASSERT_TRUE(n.Op.WaitScreen("Do you want to enter the chapel?")) << n.Op.Screen();
    ASSERT_GT(TimeLeft(n.Op.Row(24)), 0) << n.Op.Screen();
    for (const auto& [key, change] : {std::pair{"F7", 120}, std::pair{"F8", -120},
                                      std::pair{"F8", -120}, std::pair{"F7", 120}}) {
        const int shown = TimeLeft(n.Op.Row(24));
        n.Op.WaitRow(
            24, [&](const std::string& r) { return TimeLeft(r) != shown; }, 2s);
        const int before = TimeLeft(n.Op.Row(24));
        const auto pressed = Clock::now();
        n.Op.Key(key);
        const std::string row = n.Op.WaitRow(
            24, [&](const std::string& r) { return std::abs(TimeLeft(r) - before - change) <= 1; },
            2s);
        const auto took = Clock::now() - pressed;
        EXPECT_LE(std::abs(TimeLeft(row) - before - change), 1) << key << ": " << row;
        EXPECT_LT(took, 200ms)
            << key << " took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    n.Op.Key("F10");
    n.ExpectTerminalBack();
}

// A node stopped and continued (a BBS's SIGSTOP and SIGCONT, or Ctrl-Z and fg) while a shell put
// its own settings on the terminal in between: the node makes it raw again and draws the grid
// anew, also when the host's signal mask, handed on, blocks the continue signal.
class ConsoleContinued : public ::testing::TestWithParam<bool> {};

TEST_P(ConsoleContinued, TerminalRawAgainAndGridDrawn) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    PaneNode n;
    WriteWholeFile(n.Dirs.Host("INFO.2"), MakeDropFile(0, 30, 0));
    n.Run(std::string("sh -c 'echo $$ >pid; exec ") +
          (GetParam() ? "env --block-signal=CONT " : "") + "./ostrel 2 " + n.Dirs.HostDir.Path +
          "'");
    ASSERT_TRUE(n.Op.WaitScreen("Do you want to enter the chapel?")) << n.Op.Screen();
    ASSERT_TRUE(WaitForFile(n.Module("pid"), 5s));
    const pid_t pid = std::stoi(ReadWholeFile(n.Module("pid")));
    ASSERT_GT(pid, 1);
    ASSERT_NE(n.Op.Settings().find(" -icanon"), std::string::npos);

    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // Stopped for sure before the shell's settings go on: /proc's state letter is T.
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    auto stopped = [&] {
        const std::string text = ReadWholeFile(stat);
        const size_t end = text.rfind(')');
        return end != std::string::npos && text.compare(end + 1, 3, " T ") == 0;
    };
    for (const auto until = Clock::now() + 2s; !stopped() && Clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stopped());
    const std::string tty = n.Op.Format("#{pane_tty}");
    ASSERT_EQ(std::system(("stty sane -F " + tty + " && printf '\\033[2J' >" + tty).c_str()), 0);
    for (const auto until = Clock::now() + 2s;
         n.Op.Screen().find("enter the chapel?") != std::string::npos && Clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(n.Op.Screen().find("enter the chapel?"), std::string::npos) << "cleared";
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_TRUE(n.Op.WaitScreen("Do you want to enter the chapel?", 5s)) << n.Op.Screen();
    const auto deadline = Clock::now() + 5s;
    std::string settings = n.Op.Settings();
    while (settings.find(" -icanon") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        settings = n.Op.Settings();
    }
    EXPECT_NE(settings.find(" -icanon"), std::string::npos) << "raw again: " << settings;
    n.Op.Key("F10");
    n.ExpectTerminalBack();
    EXPECT_EQ(ReadWholeFile(n.Module("code")), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Host, ConsoleContinued, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ContinueBlocked" : "Plain");
});

}  // namespace
