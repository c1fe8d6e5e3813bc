// Keys as people on Linux type them, in a real tmux pane: the operator pastes a wish and a chat
// line (one burst each) and rubs out with Backspace, which tmux sends as DEL, while the caller
// on the line rubs out with DEL too. Every key arrives, in order, and DEL erases on both sides.
#include <gtest/gtest.h>

#include "e2e/caller.h"
#include "e2e/pane.h"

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

TEST(ConsolePaste, WishAndChatArriveWholeAndDelRubsOutOnBothSides) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    PaneNode n(80, 24);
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
    n.Op.Paste("a quiet night at the innx");
    n.Op.Key("BSpace");
    n.Op.Paste(", and a hot bath");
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
    n.Op.Key("F2");
    at = WaitSeen(caller, "With a blinding FLASH!", at);
    ASSERT_NE(at, std::string::npos) << StripAnsi(caller.Sent);
    n.Op.Paste("chat line 6 from the chapel");
    n.Op.Key("BSpace");
    n.Op.Paste("L");
    at = WaitSeen(caller, "chat line 6 from the chapel\b \bL", at);
    ASSERT_NE(at, std::string::npos) << Printable(caller.Sent);
    EXPECT_TRUE(n.Op.WaitScreen("chat line 6 from the chapeL")) << n.Op.Screen();
    n.Op.Key("Escape");

    // The operator ends the visit.
    n.Op.Key("F10");
    EXPECT_NE(WaitSeen(caller, "Returning TO BBS", at), std::string::npos)
        << StripAnsi(caller.Sent);
    n.ExpectTerminalBack();
    EXPECT_EQ(ReadWholeFile(n.Module("code")), "0\n") << n.Op.Screen();
}

}  // namespace
