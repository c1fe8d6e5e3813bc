// What only the program's own start sets up: the local ANSI interpreter's hooks. A scene text
// with raw ANSI in it, shown by the real program with a caller on FIFOs and the operator on a
// tmux pane: a cursor report reaches the caller's line, and an SGR colour stays on the
// operator's screen across the status line's drawing turn.
#include <gtest/gtest.h>

#include <optional>

#include "e2e/pane.h"
#include "support/caller.h"

namespace {

using namespace std::chrono_literals;

// The chapel's section with `lines` before its prompt, in the shipped file's place.
void WriteChapelSection(const PaneNode& n, const std::vector<std::string>& lines) {
    const std::string path = n.Module("OSTRTEXT.DAT");
    std::string text = ReadWholeFile(path);
    const size_t from = text.find("@#CHAPEL\r\n");
    const size_t to = text.find("@#HERBGARD");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string section = "@#CHAPEL\r\n";
    for (const std::string& line : lines) section += line + "\r\n";
    section += "`2Do you want to enter the chapel? `2<`0Y`2/`0n`2>\r\n";
    WriteWholeFile(path, text.substr(0, from) + section + text.substr(to));
}

// More than a status-line turn's 1,001 bytes of text without a colour code.
std::vector<std::string> LongText() {
    return std::vector<std::string>(16, std::string(70, '='));
}

struct StartCase {
    const char* Name;
    std::vector<std::string> Lines;     // the section's text
    std::string Reply;                  // what the caller must get back after the text, if any
    std::optional<CellColours> Marked;  // the colours of "MARK" on the operator's screen
};

const StartCase StartCases[] = {
    // Row 5, column 12, then four characters: the cursor stands at column 16.
    {"CursorReportOnTheCallersLine",
     {"\x1b[5;12HHere\x1b[6n", "MARK"},
     "\x1b[6n\x1b[5;16R",
     std::nullopt},
    // Light red on blue (PC colours 12 and 1) through the whole text and past the turn.
    {"SgrColourAcrossTheStatusLineTurn",
     [] {
         std::vector<std::string> lines = {"\x1b[1;31;44m"};
         for (const std::string& line : LongText()) lines.push_back(line);
         lines.push_back("MARK");
         return lines;
     }(),
     "", CellColours{91, 44}},
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.Name;
}

class DoorStartHooks : public ::testing::TestWithParam<StartCase> {};

TEST_P(DoorStartHooks, RawAnsiInASceneText) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    const StartCase& c = GetParam();
    PaneNode n;
    WriteTodayStamp(n.Dirs.ModuleDir.Path);
    WriteWholeFile(n.Dirs.Host("INFO.1"), MakeDropFile(0, 30, 1, 3, true));
    WriteChapelSection(n, c.Lines);
    if (HasFatalFailure()) return;
    ProgramRun caller;
    n.RunOnFifos(caller);
    if (HasFatalFailure()) return;
    const size_t prompt = caller.WaitFor("<\x1b[1;32mY", 0, 15s);
    ASSERT_NE(prompt, std::string::npos) << Printable(caller.Sent);
    if (!c.Reply.empty()) {
        EXPECT_NE(caller.Sent.find(c.Reply), std::string::npos) << Printable(caller.Sent);
    }

    ASSERT_TRUE(n.Op.WaitScreen("enter the chapel?")) << n.Op.Screen();
    std::optional<CellColours> marked;
    for (int row = 1; row <= 24 && !marked; ++row) {
        const size_t at = n.Op.Row(row).find("MARK");
        if (at != std::string::npos) marked = n.Op.Colours(row, int(at) + 1);
    }
    ASSERT_TRUE(marked.has_value()) << n.Op.Screen();
    if (c.Marked) {
        EXPECT_EQ(marked->Foreground, c.Marked->Foreground) << n.Op.ScreenWithColours();
        EXPECT_EQ(marked->Background, c.Marked->Background) << n.Op.ScreenWithColours();
    }

    caller.Type("n");
    n.ExpectTerminalBack();
    EXPECT_EQ(ReadWholeFile(n.Module("code")), "0\n") << n.Op.Screen();
}

INSTANTIATE_TEST_SUITE_P(Cases, DoorStartHooks, ::testing::ValuesIn(StartCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
