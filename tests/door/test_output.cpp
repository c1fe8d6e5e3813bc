// Colour-coded output: the backtick walk, the colour and cursor operations, the bytes they put
// on the line, and what reaches the local screen. Expected bytes are written out literally.
#include "test_output_fixture.h"

namespace {

using OutputTest = DoorOutputTest;

// Expected holds the complete bytes for the caller, colour sequences included, so a sequence too
// many fails a case just as a missing one does.
struct WalkCase {
    const char* Name;
    std::string Text;
    std::string Expected;
};

// Lets googletest name the case in a failure message instead of dumping the struct's bytes.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.Name;
}

class BacktickWalk : public DoorOutputTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(BacktickWalk, SendsExactBytes) {
    // Clearing makes the door forget the last colour sent, so the first colour code of a case is
    // sent in full. Forget then drops the bytes recorded so far, the form feed among them.
    ClearScreen();
    Forget();
    Print(GetParam().Text);
    EXPECT_EQ(Sent(), GetParam().Expected);
}

// A backtick and an unknown character are both sent. In "``2z" the first backtick is sent alone
// and the second still starts a code, giving a backtick, green and z. A column code takes the two
// characters after the star: in "`*abz" they are no digits and vanish, leaving z, and with fewer
// than two left the text ends there. A colour equal to the last one sent adds no bytes.
INSTANTIATE_TEST_SUITE_P(
    Codes, BacktickWalk,
    ::testing::Values(WalkCase{"YesNoPrompt", "`2<`0Y`2/`0n`2>",
                               Csi("0;32m") + "<" + Csi("1;32m") + "Y" + Csi("0;32m") + "/" +
                                   Csi("1;32m") + "n" + Csi("0;32m") + ">"},
                      WalkCase{"BVanishesEitherCase", "a`bc`Bd", "acd"},
                      WalkCase{"UnknownCodeSendsBoth", "`x", "`x"},
                      WalkCase{"TrailingBacktickSent", "abc`", "abc`"},
                      WalkCase{"LoneBacktick", "`", "`"},
                      WalkCase{"TwoBackticksThenColour", "``2z", "`" + Csi("0;32m") + "z"},
                      WalkCase{"TwoBackticksThenLetter", "``x", "``x"},
                      WalkCase{"RepeatedColourSentOnce", "`2a`2b", Csi("0;32m") + "a" + "b"},
                      WalkCase{"ColumnCodeLettersSwallowed", "`*abz", "z"},
                      WalkCase{"ColumnCodeTooShortEndsText", "q`*3", "q"},
                      WalkCase{"ColumnCodeNothingAfter", "q`*", "q"},
                      WalkCase{"AllBrightCodes", "`0`!`@`#`$`%",
                               Csi("1;32m") + Csi("1;36m") + Csi("1;31m") + Csi("1;35m") +
                                   Csi("1;33m") + Csi("1;37m")},
                      WalkCase{"AllDarkCodes", "`1`2`3`4`5`6`7`8`9",
                               Csi("0;34m") + Csi("0;32m") + Csi("0;36m") + Csi("0;31m") +
                                   Csi("0;35m") + Csi("0;33m") + Csi("0;37m") + Csi("1;30m") +
                                   Csi("1;34m")},
                      WalkCase{"NoCodeForBlack", "`-", "`-"}, WalkCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// What the same walks leave on the local screen: every character in the colour and at the place
// its codes gave it, codes acting where they stand in the text, remote and local.
struct GridCase {
    // Row and Attrs run in parallel, one hex digit for each cell. In "ab`4c`*07de" the c stands in
    // column 3 and d in column 7, so columns 4 to 6 are skipped and keep the 7 of the cleared
    // screen: "77477744".
    const char* Name;
    std::string Text;
    std::string Row;    // row 1 from column 1
    std::string Attrs;  // the attribute of each of those cells, one hex digit (background 0)
};

TEST_F(OutputTest, CodesActWhereTheyStandOnTheLocalScreen) {
    const GridCase cases[] = {
        {"ColourChanges", "ab`2cd`%ef", "abcdef", "7722FF"},
        {"ColourRepeatedAndBVanish", "a`2b`2c`Bd`7e", "abcde", "72227"},
        {"ColumnCodeMidText", "ab`4c`*07de", "abc   de", "77477744"},
        {"UnknownCodeAndTrailingBacktick", "a`xb`", "a`xb`", "77777"},
        // Controls deep in a long run of text still act where they stand.
        {"ReturnAfterSixteen", "0123456789abcdef\rXY", "XY23456789abcdef", "7777777777777777"},
        {"BackspaceAfterNine", "abcdefghi\bZ`3k", "abcdefghZk", "7777777773"},
    };
    for (bool local : {false, true}) {
        for (const GridCase& c : cases) {
            if (local) {
                StartLocal();
            } else {
                StartRemote();
            }
            // Grey on black is set before the clear, so that both the first characters and the
            // cells a text skips show attribute 7.
            LocalForeground(7);
            LocalBackground(0);
            ClearScreen();
            Print(c.Text);
            std::string attrs;
            // The mask keeps the foreground, the lower four bits, and uses it as an index into the
            // hex digits.
            for (size_t x = 1; x <= c.Row.size(); ++x)
                attrs.push_back("0123456789ABCDEF"[At(int(x), 1).Attr & 0x0F]);
            EXPECT_EQ(RowText(1, 1, int(c.Row.size())), c.Row) << c.Name << " local " << local;
            EXPECT_EQ(attrs.substr(0, c.Attrs.size()), c.Attrs) << c.Name << " local " << local;
        }
    }
}

struct ColourCase {
    int Colour;
    std::string Expected;
};

TEST_F(OutputTest, EveryForegroundColourSendsItsSequence) {
    // The screen's colour numbers and the ANSI digits run in different orders: 1 is blue and sends
    // 34, 4 is red and sends 31. Numbers 8 to 15 reuse the digits of 0 to 7 with a leading 1 for
    // bright.
    const ColourCase cases[] = {
        {0, Csi("0;30m")},  {1, Csi("0;34m")},  {2, Csi("0;32m")},  {3, Csi("0;36m")},
        {4, Csi("0;31m")},  {5, Csi("0;35m")},  {6, Csi("0;33m")},  {7, Csi("0;37m")},
        {8, Csi("1;30m")},  {9, Csi("1;34m")},  {10, Csi("1;32m")}, {11, Csi("1;36m")},
        {12, Csi("1;31m")}, {13, Csi("1;35m")}, {14, Csi("1;33m")}, {15, Csi("1;37m")},
    };
    for (const ColourCase& c : cases) {
        // 99 is no colour, so it equals none of the cases and each one has to send its sequence.
        Door.LastForeground = 99;
        Forget();
        SetForeground(c.Colour);
        EXPECT_EQ(Sent(), c.Expected) << "colour " << c.Colour;
        EXPECT_EQ(Door.LastForeground, c.Colour);
        EXPECT_EQ(Door.CurrentForeground, c.Colour);
        EXPECT_EQ(Screen.TextAttr & 0x0F, c.Colour);
    }
}

// Without the clear, the second `2 would send nothing, since green was the last colour sent. The
// form feed makes the door send it again.
TEST_F(OutputTest, ClearScreenSendsFormFeedAndForgetsTheColour) {
    Print("`2x");
    Forget();
    ClearScreen();
    Print("`2y");
    EXPECT_EQ(Sent(), "\x0c" + Csi("0;32m") + "y");
    EXPECT_EQ(Door.LineCounter, 1);
}

// With ANSI the form feed clears the local window through the interpreter, even in the middle
// of a sequence it is collecting; as plain text it does not, and the window is cleared alike.
TEST_F(OutputTest, ClearScreenClearsTheWindowInEitherGraphicsMode) {
    // The cast gives both values the same type, which the braced list in a range-for needs.
    for (uint8_t mode : {GraphicsAnsi, uint8_t(1)}) {
        for (const char* before : {"hello", "hello\x1b[3"}) {
            // A fresh start for each round, so that a half-collected sequence from one round
            // cannot swallow the output of the next.
            StartRemote();
            Door.Drop.GraphicsMode = mode;
            Print(before);
            ClearScreen();
            EXPECT_EQ(RowText(1, 1, ScreenColumns), std::string(ScreenColumns, ' '))
                << before << " mode " << int(mode);
            EXPECT_EQ(ScreenWhereX(), 1);
            EXPECT_EQ(ScreenWhereY(), 1);
        }
    }
}

// SetColour sends both colours in one sequence and records the foreground, so the `7 that follows
// adds no bytes.
TEST_F(OutputTest, SetColourThenSameCodeSendsNothingForTheCode) {
    SetColour(7, 0);
    Print("`7a");
    EXPECT_EQ(Sent(), Csi("0;37;40m") + "a");
}

// The colour a text leaves is the one the next text and SetForeground find sent.
TEST_F(OutputTest, TheColourATextSentIsKeptForWhatFollows) {
    // After "`4c" red counts as sent, so neither the `4 of the next text nor SetForeground(4)
    // sends it again; `2 differs and does. The letters fill columns 1 to 5, which puts the green e
    // in column 5.
    Print("a`2b`4c");
    Print("`4d");
    SetForeground(4);
    Print("`2e");
    EXPECT_EQ(Sent(), "a" + Csi("0;32m") + "b" + Csi("0;31m") + "cd" + Csi("0;32m") + "e");
    EXPECT_EQ(Door.LastForeground, 2);
    EXPECT_EQ(Door.CurrentForeground, 2);
    EXPECT_EQ(At(5, 1).Attr, 0x02);
}

// A background has eight colours, so 9 folds to 1, blue, sent as 44. The attribute holds the
// background in the upper half: 1 and 14 make 0x1E.
TEST_F(OutputTest, SetColourBrightForegroundFoldsBackground) {
    SetColour(14, 9);
    EXPECT_EQ(Sent(), Csi("1;33;44m"));
    EXPECT_EQ(Door.CurrentForeground, 14);
    EXPECT_EQ(Door.CurrentBackground, 1);
    EXPECT_EQ(Screen.TextAttr, 0x1E);
}

// Backgrounds lose 8 when bright: 12 becomes 4 and 8 becomes 0. Unlike a foreground, a repeated
// background is sent again, hence two equal sequences.
TEST_F(OutputTest, SetBackgroundFoldsBrightOntoDarkAndRepeats) {
    SetBackground(12);
    EXPECT_EQ(Sent(), Csi("41m"));
    EXPECT_EQ(Door.CurrentBackground, 4);
    EXPECT_EQ((Screen.TextAttr >> 4) & 7, 4);
    Forget();
    SetBackground(8);
    SetBackground(8);
    EXPECT_EQ(Sent(), Csi("40m") + Csi("40m"));
    EXPECT_EQ(Door.CurrentBackground, 0);
}

TEST_F(OutputTest, ColoursOutsideTheRangeAreRefused) {
    SetForeground(16);
    SetForeground(-1);
    SetBackground(16);
    // The foreground 3 is valid, but the background is not, and the whole call is refused without
    // sending either.
    SetColour(3, 200);
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(Door.LastForeground, 99);
}

// The arguments are column, then row, while the sequence wants the row first. The line counter
// takes the row, which ties paging to the place of the cursor.
TEST_F(OutputTest, GotoXYSendsRowThenColumnAndSetsLineCounter) {
    GotoXY(12, 5);
    EXPECT_EQ(Sent(), Csi("5;12f"));
    EXPECT_EQ(ScreenWhereX(), 12);
    EXPECT_EQ(ScreenWhereY(), 5);
    EXPECT_EQ(Door.LineCounter, 5);
}

// The code names a column alone; the row in the sequence comes from the cursor, here 7.
TEST_F(OutputTest, ColumnCodeMovesBothCursorsOnTheCurrentRow) {
    GotoXY(1, 7);
    Forget();
    Print("`*30x");
    EXPECT_EQ(Sent(), Csi("7;30f") + "x");
    EXPECT_EQ(At(30, 7).Ch, 'x');
    EXPECT_EQ(ScreenWhereY(), 7);
    EXPECT_EQ(Door.LineCounter, 7);
}

TEST_F(OutputTest, ColumnCodeWithLettersMovesNothing) {
    GotoXY(4, 7);
    Forget();
    Print("`*ab");
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(ScreenWhereX(), 4);
}

// Clearing starts at the cursor's own cell: from column 3, "abcdef" keeps "ab" and loses the other
// four letters.
TEST_F(OutputTest, ClearToEolSendsAndClearsLocally) {
    Print("abcdef");
    GotoXY(3, 1);
    Forget();
    ClearToEol();
    EXPECT_EQ(Sent(), Csi("K"));
    EXPECT_EQ(RowText(1, 1, 6), "ab    ");
}

// With ANSI off the colour codes are still taken out of the text but change neither the line nor
// the local attribute. Cursor moves and the clear to the line's end go out all the same.
TEST_F(OutputTest, AnsiOffSwallowsColoursButNotCursorSequences) {
    Door.AnsiEnabled = false;
    uint8_t attr = Screen.TextAttr;
    Print("`2a`%b");
    SetBackground(3);
    SetColour(1, 2);
    GotoXY(2, 3);
    ClearToEol();
    EXPECT_EQ(Sent(), "ab" + Csi("3;2f") + Csi("K"));
    EXPECT_EQ(Screen.TextAttr, attr);
    EXPECT_EQ(Door.LastForeground, 99);
}

TEST_F(OutputTest, LocalModeSendsNothingButColoursTheScreen) {
    StartLocal();
    ClearScreen();
    Print("`2hi");
    SetBackground(1);
    GotoXY(5, 5);
    ClearToEol();
    PrintLn("`%line");
    SetColour(4, 0);
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(At(1, 1).Ch, 'h');
    EXPECT_EQ(At(1, 1).Attr, 0x02);
    EXPECT_EQ(At(5, 5).Ch, 'l');
    // Background 1 in the upper half and bright white, 15, in the lower make 0x1F. The "h" printed
    // before SetBackground keeps 0x02.
    EXPECT_EQ(At(5, 5).Attr, 0x1F);
    EXPECT_EQ(Door.CurrentForeground, 4);
}

TEST_F(OutputTest, PlainGraphicsWritesToTheConsoleAsText) {
    Door.Drop.GraphicsMode = 1;
    Print("ab\r\ncd");
    EXPECT_EQ(RowText(1, 1, 2), "ab");
    EXPECT_EQ(RowText(2, 1, 2), "cd");
    EXPECT_EQ(Sent(), "ab\r\ncd");
}

// ---------------------------------------------------------------------------------------------
// Lines and pages.

TEST_F(OutputTest, PrintLnCutsTheJoinedTextTo255) {
    // The line end is joined on before the cut. 253 characters and two bytes just fit, 254 lose
    // the line feed, and from 255 on nothing of the line end is left. The line counter goes up by
    // one in each case.
    struct {
        size_t Length;
        std::string Ending;
    } cases[] = {{253, "\r\n"}, {254, "\r"}, {255, ""}, {300, ""}};
    for (const auto& c : cases) {
        ClearScreen();
        Forget();
        PrintLn(std::string(c.Length, 'a'));
        size_t kept = c.Length < 255 ? c.Length : 255;
        EXPECT_EQ(Sent(), std::string(kept, 'a') + c.Ending) << c.Length;
        EXPECT_EQ(Door.LineCounter, 2) << c.Length;
    }
}

// The last backtick meets the carriage return, which is no known code, so both are sent and the
// line end stays whole.
TEST_F(OutputTest, TheLineEndJoinsTheBacktickWalk) {
    PrintLn("ab`");
    EXPECT_EQ(Sent(), "ab`\r\n");
}

// Six backspaces return to the start of the six-character prompt, six blanks cover it and six more
// backspaces go back again. The form feed at the end comes from the clear that starts the new
// page.
std::string MoreErase() {
    return "<More>\b\b\b\b\b\b      \b\b\b\b\b\b\x0c";
}

TEST_F(OutputTest, TwentyThirdLineAfterClearPauses) {
    ClearScreen();
    // The key is queued before the pause, which would otherwise wait for one until a watchdog
    // ended the run. It must still be pending after 22 lines and be gone after the 23rd.
    MemoryLineFeed("k");
    for (int i = 1; i <= 22; ++i) PrintLn("L");
    EXPECT_EQ(Door.LineCounter, 23);
    EXPECT_EQ(MemoryLinePending(), 1u);
    Forget();
    PrintLn("L");
    EXPECT_EQ(Sent(), "L\r\n" + MoreErase());
    EXPECT_EQ(MemoryLinePending(), 0u);
    EXPECT_EQ(Door.LineCounter, 1);
    EXPECT_EQ(Door.LastForeground, 99);
}

// The prompt takes "k" and leaves "j", so a key typed ahead is still there for the next read.
TEST_F(OutputTest, MorePromptWaitsForOneKeyAndErasesItself) {
    ClearScreen();
    MemoryLineFeed("kj");
    Forget();
    MorePrompt();
    EXPECT_EQ(Sent(), MoreErase());
    EXPECT_EQ(GetKey(), 'j');
    EXPECT_EQ(RowText(1, 1, 6), "      ");
}

// Twenty lines bring the counter to 21 and the wait sets it back to 1. Had it stayed at 21, the
// third of the next 22 lines would pause; as it is they end at 23, one short of a pause.
TEST_F(OutputTest, AnInputWaitStartsThePageAgain) {
    ClearScreen();
    for (int i = 0; i < 20; ++i) PrintLn("L");
    MemoryLineFeed("k");
    uint8_t key = 0;
    WaitKey(key);
    Forget();
    for (int i = 0; i < 22; ++i) PrintLn("L");
    EXPECT_EQ(Sent().find("<More>"), std::string::npos);
    EXPECT_EQ(Door.LineCounter, 23);
}

// GotoXY sets the counter to the row, and a pause comes once a line end brings it to 24 or more.
// From row 20 the fourth line does so, from row 23 the first. Row 24 goes to 25, past the mark,
// and must pause as well.
TEST_F(OutputTest, CursorRowCountsTowardsThePage) {
    const struct {
        int16_t Row;
        int LinesBeforePause;
    } cases[] = {{20, 4}, {23, 1}, {24, 1}};
    for (const auto& c : cases) {
        ClearScreen();
        GotoXY(1, c.Row);
        MemoryLineFeed("k");
        for (int i = 1; i < c.LinesBeforePause; ++i) PrintLn("L");
        Forget();
        PrintLn("L");
        EXPECT_EQ(Sent(), "L\r\n" + MoreErase()) << "row " << c.Row;
    }
}

TEST_F(OutputTest, PagingOffNeverPauses) {
    Door.PagingEnabled = false;
    ClearScreen();
    for (int i = 0; i < 30; ++i) PrintLn("L");
    EXPECT_EQ(Sent().find("<More>"), std::string::npos);
    // With paging off the counter still starts again at 1 after the 23rd line, and the seven lines
    // left bring it to 8.
    EXPECT_EQ(Door.LineCounter, 30 - 23 + 1);
}

// ---------------------------------------------------------------------------------------------
// Watchdogs in every byte.

bool BodyFinished = false;

// The flag is set after Print, so it stays false when a watchdog ends the run inside it. The exit
// code cannot tell, as it is 0 either way.
void PrintOneLetter() {
    BodyFinished = false;
    Print("a");
    BodyFinished = true;
}

void PrintNothing() {
    BodyFinished = false;
    Print("");
    BodyFinished = true;
}

TEST_F(OutputTest, KeyboardTimeoutEndsTheRunBeforeTheByte) {
    ClockAdvance(181 * 1000);
    EXPECT_EQ(RunBody(PrintOneLetter), 0);
    EXPECT_FALSE(BodyFinished);
    EXPECT_TRUE(ScreenShows(KeyboardTimeoutText));
    // The polls come before the byte is sent, so what the caller got does not begin with the
    // letter.
    EXPECT_NE(Sent().substr(0, 1), "a");
}

TEST_F(OutputTest, TimeLimitEndsTheRun) {
    TimerSet(Door.TimeLimitTimer, 5);
    ClockAdvance(6 * 1000);
    EXPECT_EQ(RunBody(PrintOneLetter), 0);
    EXPECT_FALSE(BodyFinished);
    EXPECT_TRUE(ScreenShows(TimeLimitText));
}

void BellThenColour() {
    BodyFinished = false;
    Print("`2ding\a`3dong");
    BodyFinished = true;
}

// The tone passes the limit: the colour's sequence, the byte after it, ends the run, and the
// colour taken just before its polls is the end message's on the local screen.
TEST_F(OutputTest, AColourTakenBeforeTheEndColoursTheEndMessage) {
    // Leaves 50 ms of the five seconds: enough for the first colour and "ding", but not for the
    // tone.
    TimerSet(Door.TimeLimitTimer, 5);
    ClockAdvance(4950);
    EXPECT_EQ(RunBody(BellThenColour), 0);
    EXPECT_FALSE(BodyFinished);
    EXPECT_EQ(Sent(), Csi("0;32m") + "ding\a");
    bool found = false;
    // The status row 25 is left out of the search. find counts from 0 and At from 1, hence the
    // added one.
    for (int y = 1; y <= 24 && !found; ++y) {
        const size_t x = ScreenRowText(y).find(TimeLimitText);
        if (x == std::string::npos) continue;
        found = true;
        // Cyan from `3 is already the local colour although its sequence was not sent.
        EXPECT_EQ(At(int(x) + 1, y).Attr, 0x03);
    }
    EXPECT_TRUE(found);
}

TEST_F(OutputTest, LostCarrierEndsTheRun) {
    MemoryLineHangUp();
    EXPECT_EQ(RunBody(PrintOneLetter), 0);
    EXPECT_FALSE(BodyFinished);
    EXPECT_TRUE(ScreenShows(CarrierText));
}

// Both the carrier and the keyboard timeout would end the run here, but the polls belong to each
// byte sent, and an empty text has none.
TEST_F(OutputTest, EmptyTextPollsNoWatchdog) {
    MemoryLineHangUp();
    ClockAdvance(181 * 1000);
    EXPECT_EQ(RunBody(PrintNothing), 0);
    EXPECT_TRUE(BodyFinished);
}

// The same lost line and 181 seconds that end a remote run leave a local one alone, and the letter
// reaches the screen.
TEST_F(OutputTest, LocalModeIgnoresKeyboardTimerAndLine) {
    StartLocal();
    MemoryLineHangUp();
    ClockAdvance(181 * 1000);
    EXPECT_EQ(RunBody(PrintOneLetter), 0);
    EXPECT_TRUE(BodyFinished);
    EXPECT_EQ(At(1, 1).Ch, 'a');
}

TEST_F(OutputTest, LocalModeStillKeepsTheTimeLimit) {
    StartLocal();
    TimerSet(Door.TimeLimitTimer, 5);
    ClockAdvance(6 * 1000);
    EXPECT_EQ(RunBody(PrintOneLetter), 0);
    EXPECT_FALSE(BodyFinished);
    EXPECT_TRUE(ScreenShows(TimeLimitText));
}

}  // namespace
