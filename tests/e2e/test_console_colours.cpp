// The operator's screen in colour: a note in each of the fifteen colour codes read at the icon
// of a local visit, each letter read back from a real tmux pane with its colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pane.h"
#include "support/caller.h"

namespace {

using namespace std::chrono_literals;

// The foreground of each character of a row captured with its escape sequences: 30..37 and
// 90..97 as set, 39 for the terminal's own.
std::vector<std::pair<char, int>> Foregrounds(const std::string& row) {
    std::vector<std::pair<char, int>> cells;
    int fg = 39;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] != '\x1b' || i + 1 >= row.size() || row[i + 1] != '[') {
            cells.emplace_back(row[i], fg);
            continue;
        }
        size_t end = row.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
        if (end == std::string::npos) break;
        if (row[end] == 'm') {
            std::string params = row.substr(i + 2, end - i - 2);
            if (params.empty()) params = "0";
            size_t at = 0;
            while (at <= params.size()) {
                size_t semi = params.find(';', at);
                if (semi == std::string::npos) semi = params.size();
                const int p = std::atoi(params.substr(at, semi - at).c_str());
                if (p == 0 || p == 39) fg = 39;
                if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) fg = p;
                if (p == 38) break;  // 256 colours: not written for the sixteen
                at = semi + 1;
            }
        }
        i = end;
    }
    return cells;
}

// Each step waits for its text, then types its keys; a page pause on the cursor's row on the
// way is answered with a blank.
struct PaneStep {
    const char* Shown;
    const char* Keys;
};

bool PlayOnPane(const Pane& op, const std::vector<PaneStep>& steps) {
    for (const PaneStep& step : steps) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (op.Screen().find(step.Shown) != std::string::npos) break;
            const int cursor = std::atoi(op.Format("#{cursor_y}").c_str()) + 1;
            const std::string row = op.Row(cursor);
            if (row.find("MORE") != std::string::npos) {
                op.Key("Space");
                op.WaitRow(
                    cursor, [&](const std::string& r) { return r != row; }, 5s);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        if (*step.Keys != '\0') op.Key(step.Keys);
    }
    return true;
}

TEST(OperatorColours, EachColourCodeShowsInItsTerminalColour) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    PaneNode n;
    WriteWholeFile(n.Dirs.Host("INFO.2"), MakeDropFile(0, 30, 0));
    // The PC's colour order (1 blue, 4 red, 3 cyan, 6 brown) against the terminal's (1 red,
    // 4 blue, 3 yellow, 6 cyan), the bright half on 90..97.
    const std::string note = "`1A`2B`3C`4D`5E`6F`7G`8H`9I`0J`!K`@L`#M`$N`%O";
    const int expected[] = {34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    std::string notes;
    for (int i = 0; i < 14; ++i) notes += "\r\n";
    WriteWholeFile(n.Module("wishlist.dat"), notes + note + "\r\n");
    n.Run("OSTREL_SEED=" + std::to_string(QuietSeed()) + " ./ostrel 2 " + n.Dirs.HostDir.Path);
    ASSERT_TRUE(PlayOnPane(n.Op, {{"enter the chapel?", "Y"},
                                  {"[T,S,H,L,?]", "H"},
                                  {"[R,L,G,?]", "R"},
                                  {"ABCDEFGHIJKLMNO", ""}}))
        << n.Op.Screen();
    std::string row;
    for (int r = 1; r <= 24 && row.empty(); ++r) {
        if (n.Op.Row(r).find("ABCDEFGHIJKLMNO") != std::string::npos) row = n.Op.Row(r, true);
    }
    std::vector<int> shown;
    for (const auto& [c, fg] : Foregrounds(row))
        if (c >= 'A' && c <= 'O') shown.push_back(fg);
    EXPECT_EQ(shown, std::vector<int>(std::begin(expected), std::end(expected))) << row;
    n.Op.Key("F10");
}

}  // namespace
