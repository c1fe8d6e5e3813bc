// The local ANSI interpreter: bytes in, grid cells, cursor and attribute out. Sequences the
// interpreter does not take must reappear on the grid as the text they were.
#include "test_output_fixture.h"

namespace {

// Tests reach the interpreter in two ways: Feed hands it bytes directly, for checks on the grid,
// while Print goes through the door's output, for checks on what the caller is sent.
class AnsiTest : public DoorOutputTest {
   protected:
    // The cast keeps bytes from 0x80 up in the range 128 to 255 on platforms where char is signed.
    static void Feed(const std::string& bytes) {
        for (char c : bytes) AnsiPutByte(static_cast<uint8_t>(c));
    }
    // Every cell of the window holds `ch` in attribute 0x07.
    static void Fill(char ch) {
        // Row 25 lies outside the window and is left out on purpose; tests place a marker there to
        // show that clearing stops at row 24.
        for (int y = 1; y <= 24; ++y)
            for (int x = 1; x <= ScreenColumns; ++x) ScreenPokeCell(x, y, ch, 0x07);
    }
};

struct CursorCase {
    const char* Name;
    int StartX, StartY;
    std::string Input;
    int ExpectX, ExpectY;
};

// GoogleTest finds this by argument lookup and prints the case name in place of a dump of the
// struct's bytes.
void PrintTo(const CursorCase& c, std::ostream* os) {
    *os << c.Name;
}

class AnsiCursor : public AnsiTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(AnsiCursor, SequenceMovesTheCursorFromItsStart) {
    const CursorCase& c = GetParam();
    ScreenGotoXY(c.StartX, c.StartY);
    Feed(c.Input);
    EXPECT_EQ(ScreenWhereX(), c.ExpectX);
    EXPECT_EQ(ScreenWhereY(), c.ExpectY);
    // A sequence that was not recognised would be written from the start position, so a blank
    // start row shows that it was consumed. This needs the grid to be blank when the test begins.
    EXPECT_EQ(RowText(c.StartY, 1, 80), std::string(80, ' ')) << "nothing shown as text";
}

// Relative moves stop at the window's edge, but an absolute position outside it is dropped whole:
// row 30 leaves the cursor at 10,10 and does not become row 24. Parameters come row first, so 5;20
// expects X 20 and Y 5, and a missing one counts as 1. Case names must stay alphanumeric because
// they become test names.
INSTANTIATE_TEST_SUITE_P(
    Moves, AnsiCursor,
    ::testing::Values(CursorCase{"UpDefault", 10, 10, Csi("A"), 10, 9},
                      CursorCase{"UpThree", 10, 10, Csi("3A"), 10, 7},
                      CursorCase{"UpZeroActsAsOne", 10, 10, Csi("0A"), 10, 9},
                      CursorCase{"UpStopsAtTop", 10, 10, Csi("20A"), 10, 1},
                      CursorCase{"DownTwo", 10, 10, Csi("2B"), 10, 12},
                      CursorCase{"DownStopsAtBottom", 10, 10, Csi("99B"), 10, 24},
                      CursorCase{"RightFive", 10, 10, Csi("5C"), 15, 10},
                      CursorCase{"RightStopsAtEdge", 10, 10, Csi("99C"), 80, 10},
                      CursorCase{"LeftDefault", 10, 10, Csi("D"), 9, 10},
                      CursorCase{"LeftStopsAtEdge", 10, 10, Csi("30D"), 1, 10},
                      CursorCase{"HomeDefault", 10, 10, Csi("H"), 1, 1},
                      CursorCase{"RowThenColumn", 10, 10, Csi("5;20H"), 20, 5},
                      CursorCase{"LowerCaseF", 10, 10, Csi("7;3f"), 3, 7},
                      CursorCase{"RowOnly", 10, 10, Csi("7f"), 1, 7},
                      CursorCase{"ColumnOnly", 10, 10, Csi(";9H"), 9, 1},
                      CursorCase{"OutsideWindowIgnored", 10, 10, Csi("30;5H"), 10, 10},
                      CursorCase{"SaveMoveRestore", 10, 10, Csi("s") + Csi("2;2H") + Csi("u"), 10,
                                 10},
                      CursorCase{"SetModeIgnored", 10, 10, Csi("?7h") + Csi("=7l"), 10, 10},
                      CursorCase{"FiveParametersTaken", 10, 10, Csi("3;4;5;6;7H"), 4, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

// Attributes are PC text bytes: bits 0 to 2 hold the foreground, bit 3 brightness, bits 4 to 6 the
// background and bit 7 blink.
struct AttrCase {
    const char* Name;
    uint8_t Start;
    std::string Input;
    uint8_t Expect;
};

void PrintTo(const AttrCase& c, std::ostream* os) {
    *os << c.Name;
}

class AnsiAttribute : public AnsiTest, public ::testing::WithParamInterface<AttrCase> {};

// The letter after the sequence checks that the new attribute reaches the grid and not just the
// state.
TEST_P(AnsiAttribute, SetsTextAttribute) {
    const AttrCase& c = GetParam();
    Screen.TextAttr = c.Start;
    Feed(c.Input + "a");
    EXPECT_EQ(Screen.TextAttr, c.Expect);
    EXPECT_EQ(At(1, 1).Ch, 'a');
    EXPECT_EQ(At(1, 1).Attr, c.Expect);
    // The door's foreground keeps the blink bit along with brightness, and the background is held
    // separately as 0 to 7. For 0x9C that gives 0x8C and 1.
    EXPECT_EQ(Door.CurrentForeground, c.Expect & 0x8F);
    EXPECT_EQ(Door.CurrentBackground, (c.Expect >> 4) & 7);
}

// ANSI and PC number the colours differently, with red and blue swapped: 33;46 is ANSI yellow 3 on
// cyan 6, which becomes PC 6 on 3, or 0x36. Reverse is a state, not a one-time swap: repeating 7
// changes nothing, 27 undoes it, and red set while reversed lands in the background as 0x40.
INSTANTIATE_TEST_SUITE_P(
    Sgr, AnsiAttribute,
    ::testing::Values(AttrCase{"ResetIsGreyOnBlack", 0x1E, Csi("0m"), 0x07},
                      AttrCase{"EmptyIsReset", 0x1E, Csi("m"), 0x07},
                      AttrCase{"BoldRed", 0x07, Csi("1;31m"), 0x0C},
                      AttrCase{"UnderlineIsBright", 0x07, Csi("4m"), 0x0F},
                      AttrCase{"BlinkFive", 0x07, Csi("5m"), 0x87},
                      AttrCase{"BlinkSix", 0x07, Csi("6m"), 0x87},
                      AttrCase{"DarkColourSequence", 0x0F, Csi("0;32m"), 0x02},
                      AttrCase{"BrightColourSequence", 0x02, Csi("1;32m"), 0x0A},
                      AttrCase{"BackgroundKeepsForeground", 0x0A, Csi("44m"), 0x1A},
                      AttrCase{"AnsiOrderToPcOrder", 0x07, Csi("33;46m"), 0x36},
                      AttrCase{"Reverse", 0x07, Csi("0;32;7m"), 0x20},
                      AttrCase{"ReverseTwiceIsOnce", 0x07, Csi("0;32;7;7m"), 0x20},
                      AttrCase{"ReverseOff", 0x07, Csi("0;32;7;27m"), 0x02},
                      AttrCase{"ColourWhileReversed", 0x07, Csi("0;7;31m"), 0x40},
                      AttrCase{"Concealed", 0x1E, Csi("8m"), 0x00},
                      AttrCase{"FiveParameters", 0x07, Csi("0;1;5;31;44m"), 0x9C},
                      AttrCase{"UnknownValueIgnored", 0x0A, Csi("99m"), 0x0A}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TextCase {
    const char* Name;
    std::string Input;
    std::string Shown;  // row 1 from column 1
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.Name;
}

// A sequence is held back while it is being collected, so a refused one must come out complete and
// in order, its ESC taking a cell like any other character. In EscRestartsSequence just the first
// ESC is shown, because the second begins a valid colour sequence that is consumed.
class AnsiAsText : public AnsiTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(AnsiAsText, ShowsCollectedCharacters) {
    Feed(GetParam().Input);
    const std::string& shown = GetParam().Shown;
    EXPECT_EQ(RowText(1, 1, static_cast<int>(shown.size())), shown);
    EXPECT_EQ(ScreenWhereX(), static_cast<int>(shown.size()) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Unknown, AnsiAsText,
    ::testing::Values(TextCase{"PlainBytes", "abc", "abc"},
                      TextCase{"UnknownFinal", Csi("5z") + "q", Csi("5z") + "q"},
                      TextCase{"EscWithoutBracket", "\x1bxy", "\x1bxy"},
                      TextCase{"SixthParameter", Csi("1;2;3;4;5;6m"), Csi("1;2;3;4;5;6m")},
                      TextCase{"EscRestartsSequence", "\x1b\x1b[31mz", "\x1bz"},
                      TextCase{"ControlInsideSequence", Csi("3") + "\x01" + "a",
                               Csi("3") + "\x01" + "a"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A sequence given whole may be taken from what the same bytes left before; it must leave
// what its bytes one at a time leave, whatever came before it this time.
TEST_F(AnsiTest, AWholeSequenceLeavesWhatItsBytesOneByOneLeave) {
    // The list mixes sequences that start with a reset, and so do not depend on earlier colours,
    // with ones that do, such as 1;32 and 44. The rest are too long, out of range, not colours, or
    // broken off by a control byte or a new ESC.
    const std::string sequences[] = {
        Csi("0m"),
        Csi("0;32m"),
        Csi("0;1;32m"),
        Csi("0;7;31m"),
        Csi("0;32;7;27m"),
        Csi("0;1;5;31;44m"),
        Csi("0;1;2;3;4;5m"),
        Csi("0;99999;33m"),
        Csi("0;?32m"),
        Csi("1;32m"),
        Csi("44m"),
        Csi("0;5H"),
        Csi("0;32") + "\x01",
        Csi("0;36") + "\x1b",
    };
    // These leave the plain, reversed, blinking on blue, and reversed red states, so a result
    // wrongly reused from another state would show.
    const std::string before[] = {"", Csi("7m"), Csi("5;44m"), Csi("0;7;31m")};
    // One run plays the sequence four times, after a different state each time, and `first`
    // rotates which state comes first. That matters if the first result is kept for reuse: each
    // state gets its turn at being the one it was made under.
    auto play = [&before](size_t first, const std::string& sequence, bool whole) {
        AnsiInit(DoorAnsiHooks);
        ScreenClear();
        for (size_t round = 0; round < 4; ++round) {
            Feed(before[(first + round) % 4]);
            if (whole) {
                AnsiPutBytes(reinterpret_cast<const uint8_t*>(sequence.data()), sequence.size());
            } else {
                Feed(sequence);
            }
            // The text and colour changes bring out what the attribute byte alone would hide: a
            // reverse state still switched on sends the red to the background, and a sequence left
            // open swallows or shows the "a" differently.
            Feed("a" + Csi("31m") + "b" + Csi("27m") + "c");
        }
        // Everything it left, in one text that shows the difference.
        return "attr " + std::to_string(Screen.TextAttr) + ", colours " +
               std::to_string(Door.CurrentForeground) + "/" +
               std::to_string(Door.CurrentBackground) + ", cursor " +
               std::to_string(ScreenWhereX()) + "," + std::to_string(ScreenWhereY()) + ", row " +
               RowText(1, 1, 80);
    };
    for (const std::string& sequence : sequences) {
        for (size_t first = 0; first < 4; ++first) {
            // The leading ESC is cut from the message so that a failure does not send a live
            // sequence to the terminal.
            EXPECT_EQ(play(first, sequence, true), play(first, sequence, false))
                << sequence.substr(1) << " first after " << before[first];
        }
    }
}

// Parameters may take effect only once the final byte is known; 31 would otherwise have turned the
// text red before the z refused the sequence.
TEST_F(AnsiTest, UnknownFinalLeavesColoursAlone) {
    Screen.TextAttr = 0x1E;
    Feed(Csi("31z"));
    EXPECT_EQ(Screen.TextAttr, 0x1E);
}

// The first three cells, ESC, bracket and digit, show that the bytes came out as text, and the
// unchanged attribute shows that the final m was not obeyed.
TEST_F(AnsiTest, OverlongParameterIsShownNotTaken) {
    std::string digits(100, '1');
    Feed(Csi(digits + "m"));
    EXPECT_EQ(RowText(1, 1, 3), Csi("1"));
    EXPECT_EQ(Screen.TextAttr, 0x07);
}

// x goes to column 79, y to 80, and z overwrites y because the cursor stays at the edge. Row 4
// must remain blank.
TEST_F(AnsiTest, LastColumnDoesNotWrap) {
    Feed(Csi("3;79H") + "xyz");
    EXPECT_EQ(RowText(3, 79, 2), "xz");
    EXPECT_EQ(ScreenWhereX(), 80);
    EXPECT_EQ(ScreenWhereY(), 3);
    EXPECT_EQ(RowText(4, 1, 1), " ");
}

// A missing parameter clears the whole window and homes the cursor, unlike an explicit 0, which
// clears from the cursor on. Both partial forms include the cursor's own cell: from column 5, 0J
// keeps four characters and 1J blanks five.
TEST_F(AnsiTest, EraseDisplay) {
    const struct {
        const char* Name;
        std::string Sequence;
        int Blank3Until;  // row 3 blank from column 1 up to this column (0 none)
        bool Row2Blank, Row4Blank;
        int ExpectX, ExpectY;
    } cases[] = {
        {"All", Csi("2J"), 80, true, true, 1, 1},
        {"NoParameterIsAll", Csi("J"), 80, true, true, 1, 1},
        {"FromCursor", Csi("0J"), 0, false, true, 5, 3},
        {"ToCursor", Csi("1J"), 5, true, false, 5, 3},
    };
    for (const auto& c : cases) {
        Fill('#');
        ScreenPokeCell(1, 25, 'S', 0x5B);
        ScreenGotoXY(5, 3);
        Feed(c.Sequence);
        std::string row3 = RowText(3, 1, 80);
        // Zero stands for the opposite pattern, text in columns 1 to 4 and blanks from the cursor
        // on. Otherwise the blanks come first: 5 gives 5 blanks and 75 marks, 80 a fully blank
        // row.
        std::string want3 = c.Blank3Until > 0 ? std::string(c.Blank3Until, ' ') +
                                                    std::string(80 - c.Blank3Until, '#')
                                              : std::string(4, '#') + std::string(76, ' ');
        EXPECT_EQ(row3, want3) << c.Name;
        EXPECT_EQ(RowText(2, 1, 80) == std::string(80, ' '), c.Row2Blank) << c.Name;
        EXPECT_EQ(RowText(4, 1, 80) == std::string(80, ' '), c.Row4Blank) << c.Name;
        EXPECT_EQ(ScreenWhereX(), c.ExpectX) << c.Name;
        EXPECT_EQ(ScreenWhereY(), c.ExpectY) << c.Name;
        EXPECT_EQ(RowText(25, 1, 1), "S") << c.Name;
    }
}

// The parameter makes no difference here: even 1K and 2K must keep columns 1 to 4 and leave the
// cursor in place.
TEST_F(AnsiTest, EraseLineEveryFormClearsToTheEnd) {
    for (const std::string& sequence : {Csi("K"), Csi("0K"), Csi("1K"), Csi("2K")}) {
        Fill('#');
        ScreenGotoXY(5, 3);
        Feed(sequence);
        EXPECT_EQ(RowText(3, 1, 80), std::string(4, '#') + std::string(76, ' ')) << sequence;
        EXPECT_EQ(ScreenWhereX(), 5);
    }
}

TEST_F(AnsiTest, FormFeedClearsTheWindowOnly) {
    Fill('#');
    ScreenPokeCell(1, 25, 'S', 0x5B);
    ScreenGotoXY(9, 9);
    Feed("\x0c");
    EXPECT_EQ(RowText(1, 1, 80), std::string(80, ' '));
    EXPECT_EQ(RowText(24, 1, 80), std::string(80, ' '));
    EXPECT_EQ(At(1, 25).Ch, 'S');
    EXPECT_EQ(ScreenWhereX(), 1);
    EXPECT_EQ(ScreenWhereY(), 1);
}

TEST_F(AnsiTest, BellRingsWithoutWriting) {
    Screen.BellPending = false;
    Feed("\x07");
    EXPECT_TRUE(Screen.BellPending);
    EXPECT_EQ(ScreenWhereX(), 1);
    EXPECT_EQ(At(1, 1).Ch, ' ');
}

// The row scrolled in keeps the foreground but loses the background, so 0x1E becomes 0x0E there.
// The current attribute must survive the scroll, and the next character is again written in 0x1E.
TEST_F(AnsiTest, LineFeedScrollsInABlackBackground) {
    Screen.TextAttr = 0x1E;
    ScreenGotoXY(1, 24);
    Feed("\n");
    EXPECT_EQ(At(1, 24).Attr, 0x0E);
    EXPECT_EQ(Screen.TextAttr, 0x1E);
    Feed("x");
    EXPECT_EQ(At(1, 24).Attr, 0x1E);
}

// Forget drops what the positioning sent, leaving the request itself and then the reply. The reply
// puts the row first, so column 10, row 5 is reported as 5;10.
TEST_F(AnsiTest, CursorReportGoesToTheCaller) {
    GotoXY(10, 5);
    Forget();
    Print(Csi("6n"));
    EXPECT_EQ(Sent(), Csi("6n") + Csi("5;10R"));
}

TEST_F(AnsiTest, OtherDeviceReportsAnswerNothing) {
    Print(Csi("5n") + Csi("n"));
    EXPECT_EQ(Sent(), Csi("5n") + Csi("n"));
}

// No reply may go out without a remote caller, yet the request is still consumed: shown as text,
// it would have moved the cursor off column 3.
TEST_F(AnsiTest, CursorReportInLocalModeStaysLocal) {
    StartLocal();
    ScreenGotoXY(3, 4);
    Feed(Csi("6n"));
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(ScreenWhereX(), 3);
}

// If the collected "[3" survived the reset, "1m" would complete it as red and nothing would be
// shown.
TEST_F(AnsiTest, ResetForgetsAHalfSequence) {
    Feed("\x1b[3");
    AnsiInit(DoorAnsiHooks);
    Feed("1m");
    EXPECT_EQ(RowText(1, 1, 2), "1m");
}

}  // namespace
