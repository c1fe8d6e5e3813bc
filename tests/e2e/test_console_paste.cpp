// Keys as people on Linux type them, in a real tmux pane of the common sizes: the operator
// types a wish and a chat line, pasted (one burst each) or one key at a time, and rubs out with
// Backspace, which tmux sends as DEL, while the caller on the line rubs out with DEL too. Every
// key arrives, in order, DEL erases on both sides, a character the pane types in UTF-8 is one
// key, and the status line stays on its row.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/pane.h"
#include "support/caller.h"

namespace {

using namespace std::chrono_literals;

// Waits until the caller has been sent `text` (colours taken out) after offset `from` of that
// text; returns the offset after it, or npos.
size_t WaitSeen(ProgramRun& caller, const std::string& text, size_t from) {
    const auto deadline = SteadyClock::now() + 10s;
    for (;;) {
        const size_t at = StripAnsi(caller.Sent).find(text, from);
        if (at != std::string::npos) return at + text.size();
        if (SteadyClock::now() >= deadline || !caller.Running()) return std::string::npos;
        caller.Pump(50);
    }
}

struct TypingCase {
    const char* Name;
    int Columns;
    int Rows;
    bool Paste;  // the operator's text in one burst, or one key at a time
    // The pane resized to this between the wish and the chat.
    int ChatColumns;
    int ChatRows;
};

const TypingCase Typing[] = {
    {"Paste80x24", 80, 24, true, 80, 24},
    {"Paste80x25", 80, 25, true, 80, 25},
    {"Paste100x30", 100, 30, true, 100, 30},
    {"KeyByKey80x24", 80, 24, false, 80, 24},
    {"Paste100x30Shrunk80x24", 100, 30, true, 80, 24},
};

void PrintTo(const TypingCase& c, std::ostream* os) {
    *os << c.Name;
}

class ConsolePaste : public ::testing::TestWithParam<TypingCase> {};

TEST_P(ConsolePaste, WishAndChatArriveWholeAndDelRubsOutOnBothSides) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    const TypingCase& c = GetParam();
    PaneNode n(c.Columns, c.Rows);
    const auto type = [&](const std::string& text) {
        if (c.Paste)
            n.Op.Paste(text);
        else
            n.Op.Type(text);
    };
    // The terminal row that shows the grid's row 25 in the chat: the last of a short terminal.
    const int statusRow = std::min(c.ChatRows, 25);
    const std::string status = std::string("John Smith ") + Triangle + "Chapel of St Ostrel 1.3 ";
    WriteTodayStamp(n.Dirs.ModuleDir.Path);
    WriteWholeFile(n.Dirs.Host("INFO.1"), MakeDropFile(0, 30, 1, 3, true));
    ProgramRun caller;
    n.RunOnFifos(caller, "OSTREL_SEED=" + std::to_string(QuietSeed(-1)) + "\nexport OSTREL_SEED\n");
    if (HasFatalFailure()) return;

    // The caller walks to the wish prompt, each key once its question has been sent.
    size_t at = 0;
    for (const auto& [shown, keys] :
         std::initializer_list<std::pair<const char*, const char*>>{{"<Y/n>", "Y"},
                                                                    {"<MORE>", " "},
                                                                    {"What is your wish, ", "H"},
                                                                    {"<MORE>", " "},
                                                                    {"[R,L,G,?]", "L"}}) {
        at = WaitSeen(caller, shown, at);
        ASSERT_NE(at, std::string::npos) << shown << "\n" << StripAnsi(caller.Sent);
        caller.Type(keys);
    }
    at = WaitSeen(caller, "Enter your wish.", at);
    ASSERT_NE(at, std::string::npos) << StripAnsi(caller.Sent);

    // The operator pastes, rubs out a slip with Backspace and pastes the rest; then the caller
    // adds to it and rubs out a slip of their own.
    type("a quiet night at the innx");
    n.Op.Key("BSpace");
    type(", and a hot bath");
    ASSERT_NE(WaitSeen(caller, "a hot bath", at), std::string::npos) << StripAnsi(caller.Sent);
    caller.Type("!?\x7f\r");
    at = WaitSeen(caller, "Leave this note here?", at);
    ASSERT_NE(at, std::string::npos) << StripAnsi(caller.Sent);
    EXPECT_TRUE(n.Op.WaitScreen("a quiet night at the inn, and a hot bath!")) << n.Op.Screen();
    caller.Type("y");
    at = WaitSeen(caller, "<MORE>", at);
    ASSERT_NE(at, std::string::npos) << StripAnsi(caller.Sent);
    caller.Type(" ");
    at = WaitSeen(caller, "[R,L,G,?]", at);
    ASSERT_NE(at, std::string::npos) << StripAnsi(caller.Sent);
    const std::string wishes = ReadWholeFile(n.Module("wishlist.dat"));
    const std::string wish = "`2[`0Lancelot`2]`3 a quiet night at the inn, and a hot bath!\r\n";
    ASSERT_GE(wishes.size(), wish.size());
    EXPECT_EQ(wishes.substr(wishes.size() - wish.size()), wish) << Printable(wishes);

    // The chat: a pasted line reaches the caller whole; Backspace rubs out on both screens.
    // The pane is UTF-8 as the screen it shows: each character typed is one CP437 key.
    if (c.ChatColumns != c.Columns || c.ChatRows != c.Rows) n.Op.Resize(c.ChatColumns, c.ChatRows);
    n.Op.Key("F2");
    at = WaitSeen(caller, "With a blinding FLASH!", at);
    ASSERT_NE(at, std::string::npos) << StripAnsi(caller.Sent);
    type("chat line 6 from the caf\u00e9 chapel");
    n.Op.Key("BSpace");
    type("L");
    at = WaitSeen(caller, "chat line 6 from the caf\x82 chapel\b \bL", at);
    ASSERT_NE(at, std::string::npos) << Printable(caller.Sent);
    EXPECT_TRUE(n.Op.WaitScreen("chat line 6 from the caf\u00e9 chapeL")) << n.Op.Screen();
    EXPECT_TRUE(StartsWith(n.Op.Row(statusRow), status)) << n.Op.Screen();
    for (int r = statusRow + 1; r <= c.ChatRows; ++r) EXPECT_EQ(n.Op.Row(r), "") << "row " << r;
    n.Op.Key("Escape");

    // The operator ends the visit.
    n.Op.Key("F10");
    EXPECT_NE(WaitSeen(caller, "Returning TO BBS", at), std::string::npos)
        << StripAnsi(caller.Sent);
    n.ExpectTerminalBack();
    EXPECT_EQ(ReadWholeFile(n.Module("code")), "0\n") << n.Op.Screen();
}

INSTANTIATE_TEST_SUITE_P(Typing, ConsolePaste, ::testing::ValuesIn(Typing),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
