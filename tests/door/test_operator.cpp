// The operator's function keys inside a wait: the status line switch, the chat, two minutes
// more or less, the kick; every other extended key is swallowed.
#include <string>
#include <vector>

#include "test_input_fixture.h"

namespace {

constexpr int64_t Noon = 12LL * 3600 * 1000;
const std::string Banner = " With a blinding FLASH! A higher power appears before you!";

TEST_F(RemoteDoor, ExtendedKeysThatAreNoFunctionAreSwallowed) {
    // Arrows, Home, End, PgUp, PgDn, Ins, Del, F3 to F6, F9, and codes no key table knows.
    const uint8_t scans[] = {72, 80, 75, 77, 71, 79, 73, 81, 82, 83, 61, 62, 63, 64, 67, 1, 133};
    for (uint8_t scan : scans) {
        KeyboardFeed(ExtendedKey(scan) + "k");
        MemoryLineClearSent();
        EXPECT_EQ(GetKey(), 'k') << int(scan);
        EXPECT_EQ(SentNow(), "") << int(scan);
        EXPECT_EQ(Door.StatusLineMode, 1) << int(scan);
        EXPECT_EQ(TimerRemaining(Door.TimeLimitTimer), 3600) << int(scan);
    }
}

TEST_F(RemoteDoor, MapFunctionKeyLeavesNoKeyBehind) {
    const uint8_t scans[] = {61, 62, 63, 64, 67, 72, 0, 255};
    for (uint8_t scan : scans) {
        uint8_t key = scan;
        MapFunctionKey(key);
        EXPECT_EQ(key, 0) << int(scan);
    }
}

TEST_F(RemoteDoor, LoneZeroFromTheKeyboardIsNoKey) {
    KeyboardFeed(std::string(1, '\0'));
    MemoryLineFeedAt(Noon + 2000, "r");
    EXPECT_EQ(GetKey(), 'r');
}

TEST_F(RemoteDoor, F1SwitchesTheStatusLineAtOnce) {
    KeyboardFeed(ExtendedKey(59) + "k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(Door.StatusLineMode, 2);
    EXPECT_NE(ScreenRowText(25).find("F1 Help"), std::string::npos);
    KeyboardFeed(ExtendedKey(59) + "k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(Door.StatusLineMode, 1);
    EXPECT_NE(ScreenRowText(25).find("Node 1"), std::string::npos);
}

TEST_F(RemoteDoor, F7AndF8MoveTheTimeLimitButNotTheMinutesWrittenBack) {
    struct Case {
        uint8_t Scan;
        int32_t Remaining;
        const char* Shown;
    };
    const Case cases[] = {{65, 3720, "    62:00"},
                          {65, 3840, "    64:00"},
                          {66, 3720, "    62:00"},
                          {66, 3600, "    60:00"},
                          {66, 3480, "    58:00"}};
    for (const Case& c : cases) {
        KeyboardFeed(ExtendedKey(c.Scan) + "k");
        EXPECT_EQ(GetKey(), 'k');
        EXPECT_EQ(TimerRemaining(Door.TimeLimitTimer), c.Remaining) << int(c.Scan);
        EXPECT_EQ(TimerRemaining(Door.MinutesTimer), 3600);
        // Shown at once, with no time passing and the key after it already typed.
        EXPECT_EQ(ScreenRowText(25).substr(69, 9), c.Shown) << int(c.Scan);
    }
}

TEST_F(RemoteDoor, F7ChangesTheTimeShownOnRow25) {
    KeyboardFeed(ExtendedKey(65));
    MemoryLineFeedAt(Noon + 1500, "k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_NE(ScreenRowText(25).find("61:5"), std::string::npos) << ScreenRowText(25);
}

TEST_F(RemoteDoor, F7KeepsAFullDayAtOneDay) {
    Start(false, TimeCapMinutes * 60);
    KeyboardFeed(ExtendedKey(65) + "k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(Door.TimeLimitTimer.End - Door.TimeLimitTimer.Start, TicksPerDay);
}

TEST_F(RemoteDoor, F8WithLessThanTwoMinutesLeftEndsTheRun) {
    Start(false, 100);
    KeyboardFeed(ExtendedKey(66) + "k");
    int code = RunWhole([] { GetKey(); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ScreenShows(TimeLimitText));
    EXPECT_TRUE(LocalKeyWaiting());  // the run ended at the poll right after the key
    EXPECT_LT(ElapsedSince(Noon), 1500);
}

TEST_F(RemoteDoor, F10KicksTheCallerBackToTheHost) {
    KeyboardFeed(ExtendedKey(68) + "k");
    int code = RunWhole([] { GetKey(); });
    EXPECT_EQ(code, 0);
    EXPECT_NE(SentNow().find("Returning TO BBS, please stAND-by...."), std::string::npos);
}

// The chat runs inside the wait. The operator's keys come one per wait; once they are all
// typed (and EndAfter has passed) the screen is kept for the test and ESC ends the chat.
struct ChatTest : RemoteDoor {
    static inline std::string Rows[ScreenRows + 1];
    static inline uint8_t Attrs[ScreenRows + 1][ScreenColumns];
    static inline int64_t EndAfter = 0;  // ms since noon before ESC is pressed
    static inline bool Ended = false;

    void SetUp() override {
        RemoteDoor::SetUp();
        EndAfter = 0;
        Ended = false;
        Timing.BeforeWaitHook = [] {
            if (!OperatorScript().empty()) return TypeNextKey();
            if (Ended || ElapsedSince(Noon) < EndAfter) return;
            for (int row = 1; row <= ScreenRows; ++row) {
                Rows[row] = Trimmed(ScreenRowText(row));
                for (int col = 1; col <= ScreenColumns; ++col)
                    Attrs[row][col - 1] = Screen.Cells[row - 1][col - 1].Attr;
            }
            Ended = true;
            KeyboardFeed("\x1b");
        };
    }

    // Runs a chat from F2 with `keys` typed by the operator; returns what GetKey gave.
    uint8_t Chat(const std::vector<std::string>& keys) {
        OperatorScript().assign(keys.begin(), keys.end());
        KeyboardFeed(ExtendedKey(60));
        return GetKey();
    }
    uint8_t Chat(const std::string& keys) {
        std::vector<std::string> each;
        for (char c : keys) each.emplace_back(1, c);
        return Chat(each);
    }
};

TEST_F(ChatTest, F2ChatsAndTheWaitReturns3) {
    PrintLn("Game text");
    EXPECT_EQ(Chat("hi"), 3);
    EXPECT_TRUE(Ended);
    EXPECT_FALSE(Door.InChat);
    EXPECT_EQ(Rows[19], Banner + "[ESC] to exit.");
    EXPECT_EQ(Rows[20], "\xAFhi");
    EXPECT_EQ(CountOf(SentNow(), Banner), 1u);
    EXPECT_EQ(CountOf(SentNow(), "[ESC] to exit."), 0u);  // local only
    // Leaving clears the chat rows and leaves the game's screen as it was.
    for (int row = 19; row <= 24; ++row) EXPECT_EQ(Trimmed(ScreenRowText(row)), "") << row;
    EXPECT_EQ(Trimmed(ScreenRowText(1)), "Game text");
}

TEST_F(ChatTest, F2InsideTheChatDoesNothing) {
    EXPECT_EQ(Chat(std::vector<std::string>{"a", ExtendedKey(60), "b"}), 3);
    EXPECT_EQ(Rows[20],
              "\xAF"
              "ab");
    EXPECT_EQ(CountOf(SentNow(), Banner), 1u);
}

TEST_F(ChatTest, WordCrossingColumn75MovesWholeToTheNextLine) {
    Chat(std::string(70, 'a') + " bcdefg");
    EXPECT_EQ(Rows[20], "\xAF" + std::string(70, 'a'));
    EXPECT_EQ(Rows[21], "bcdefg");
}

TEST_F(ChatTest, LineWithoutABlankIsBrokenAtColumn75) {
    Chat(std::string(76, 'a'));
    EXPECT_EQ(Rows[20], "\xAF" + std::string(74, 'a'));
    EXPECT_EQ(Rows[21], "aa");
}

// DEL is the Backspace key of Linux terminals; both sides see it rub out.
TEST_F(ChatTest, BackspaceOrDelShortensTheWordThatWraps) {
    for (const char* rubOut : {"\b", "\x7f"}) {
        Chat(std::string(70, 'a') + " bcx" + rubOut + "de");
        EXPECT_EQ(Rows[20], "\xAF" + std::string(70, 'a')) << int(*rubOut);
        EXPECT_EQ(Rows[21], "bcde") << int(*rubOut);
        EXPECT_EQ(SentNow().find('\x7f'), std::string::npos);
        Ended = false;
    }
}

TEST_F(ChatTest, LinesRunDownTheBandsAndRestartAtRow19) {
    Chat("1\r2\r3\r4\r5\r6\r7\r8\r9");
    const std::string expected[] = {
        "\xAF"
        "6",
        "\xAF"
        "7",
        "\xAF"
        "8",
        "\xAF"
        "9",
        "",
        ""};
    for (int row = 19; row <= 24; ++row) EXPECT_EQ(Rows[row], expected[row - 19]) << row;
}

TEST_F(ChatTest, ReachingRow22ClearsTheLowerBand) {
    Chat("1\r2\r3\r4\r5\r6");
    const std::string expected[] = {
        "\xAF"
        "6",
        "",
        "",
        "\xAF"
        "3",
        "\xAF"
        "4",
        "\xAF"
        "5"};
    for (int row = 19; row <= 24; ++row) EXPECT_EQ(Rows[row], expected[row - 19]) << row;
}

TEST_F(ChatTest, CallerAndOperatorTypeInTheirOwnColours) {
    MemoryLineFeedAt(Noon + 2000, "c");
    EndAfter = 3000;
    Chat("o");
    EXPECT_EQ(Rows[20],
              "\xAF"
              "oc");
    EXPECT_EQ(Attrs[20][1], 0x0B);  // operator: light cyan
    EXPECT_EQ(Attrs[20][2], 0x0E);  // caller: yellow
    // The caller sees both keys too, with the colour switch between them.
    const std::string sent = SentNow();
    const size_t o = sent.find('o', sent.rfind('\xAF'));
    ASSERT_NE(o, std::string::npos);
    EXPECT_NE(sent.find('c', o), std::string::npos);
}

TEST_F(ChatTest, FunctionKeysKeepWorkingInTheChat) {
    EXPECT_EQ(Chat(std::vector<std::string>{ExtendedKey(65), "z"}), 3);
    EXPECT_EQ(Rows[20], "\xAFz");
    EXPECT_EQ(TimerRemaining(Door.TimeLimitTimer), 3720);
}

}  // namespace
