// Row 25: the status line's two modes, its pacing, and the time-left cells.
#include "test_output_fixture.h"

namespace {

// Draws the status line and the time left on the in-memory screen, either by direct calls or
// through printed bytes, and reads row 25 back. Two counters set the pace: PollCount decides on
// which call a pending redraw is carried out, and TimeLeftCountdown how many calls pass before the
// time is looked at again. Tests set these counters before a call to bring about or rule out a
// drawing. The fixture begins with an hour left, a redraw pending and a remote caller.
class StatusLineTest : public DoorOutputTest {
   protected:
    void SetUp() override {
        DoorOutputTest::SetUp();
        Door.ModuleName = "Chapel of St Ostrel";
        Door.ModuleVersion = "1.3";
    }
    // Turns the status line once with the counter just before a drawing turn.
    static void DrawNow() {
        // DrawStatusLine counts up first and draws at 1, so 0 makes the next call the drawing one.
        // A redraw must still be pending, or nothing is drawn.
        Door.PollCount = 0;
        DrawStatusLine();
    }
    static std::string Row25(int n) { return RowText(25, 1, n); }
    // Columns x..x+n-1 of row 25 all have attribute `attr`.
    static bool Row25Attr(int x, int n, uint8_t attr) {
        for (int i = 0; i < n; ++i)
            if (At(x + i, 25).Attr != attr) return false;
        return true;
    }
};

struct TimeCase {
    int32_t Seconds;
    const char* Text;
};

TEST(FormatTimeLeft, MinutesRightAlignedSecondsTwoDigits) {
    // Six places for the minutes, a colon and two digits make nine cells. 59999999 s are 999999
    // minutes and 59 seconds, the largest time that fits; negative times show as zero.
    const TimeCase cases[] = {
        {3600, "    60:00"},  {60, "     1:00"},      {59, "     0:59"},
        {0, "     0:00"},     {-5, "     0:00"},      {61, "     1:01"},
        {86400, "  1440:00"}, {5999999, " 99999:59"}, {59999999, "999999:59"},
    };
    for (const TimeCase& c : cases) EXPECT_EQ(FormatTimeLeft(c.Seconds), c.Text) << c.Seconds;
}

TEST_F(StatusLineTest, TimeLeftIsPokedIntoRow25) {
    ScreenGotoXY(4, 6);
    uint8_t attr = Screen.TextAttr;
    // With the countdown at 0 this call may write at once; any higher value would only be counted
    // down.
    Door.TimeLeftCountdown = 0;
    ShowTimeLeft();
    EXPECT_EQ(RowText(25, 70, 9), "    60:00");
    EXPECT_TRUE(Row25Attr(70, 9, 0x5E));
    EXPECT_EQ(RowText(25, 79, 2), "  ");
    EXPECT_EQ(Door.LastTimeLeftText, "    60:00");
    EXPECT_EQ(Door.TimeLeftCountdown, 10);
    // The cells are written without moving the cursor or changing the colour, so the caller's text
    // carries on where it was.
    EXPECT_EQ(ScreenWhereX(), 4);
    EXPECT_EQ(ScreenWhereY(), 6);
    EXPECT_EQ(Screen.TextAttr, attr);
}

TEST_F(StatusLineTest, TimeLeftSkipsWhileCountingDown) {
    Door.TimeLeftCountdown = 3;
    ShowTimeLeft();
    EXPECT_EQ(Door.TimeLeftCountdown, 2);
    EXPECT_EQ(RowText(25, 70, 9), std::string(9, ' '));
}

TEST_F(StatusLineTest, UnchangedTimeIsNotRewrittenAndCountdownStaysZero) {
    Door.TimeLeftCountdown = 0;
    ShowTimeLeft();
    // A marker that a rewrite would wipe out. The text is the same as before, so the Z stays, and
    // the countdown stays at 0 so that the very next call compares again.
    ScreenPokeCell(70, 25, 'Z', 0x07);
    Door.TimeLeftCountdown = 0;
    ShowTimeLeft();
    EXPECT_EQ(At(70, 25).Ch, 'Z');
    EXPECT_EQ(Door.TimeLeftCountdown, 0);
    ClockAdvance(1000);
    ShowTimeLeft();
    EXPECT_EQ(RowText(25, 70, 9), "    59:59");
    EXPECT_EQ(Door.TimeLeftCountdown, 10);
}

TEST_F(StatusLineTest, AfterAWriteTenCallsAreSkippedEvenIfTheTimeMoves) {
    Door.TimeLeftCountdown = 0;
    ShowTimeLeft();
    ClockAdvance(1000);
    // These ten calls only bring the countdown from 10 to 0; the eleventh compares the time and
    // writes it.
    for (int i = 0; i < 10; ++i) ShowTimeLeft();
    EXPECT_EQ(RowText(25, 70, 9), "    60:00");
    ShowTimeLeft();
    EXPECT_EQ(RowText(25, 70, 9), "    59:59");
}

// F7 and F8 move the limit within one tick; the time shown must follow at once.
TEST_F(StatusLineTest, ANewLimitInTheSameTickIsShown) {
    Door.TimeLeftCountdown = 0;
    ShowTimeLeft();
    EXPECT_EQ(RowText(25, 70, 9), "    60:00");
    const int32_t tick = BiosTicks();
    AddTime(120);
    // Without this the test would prove nothing: a time kept for the whole tick is out of date
    // only if the limit moved within it.
    ASSERT_EQ(BiosTicks(), tick);
    Door.TimeLeftCountdown = 0;
    ShowTimeLeft();
    EXPECT_EQ(RowText(25, 70, 9), "    62:00");
}

// The run ends inside Print when the limit is reached, so the call needs a body that RunBody can
// end.
void PrintOneLetter() {
    Print("a");
}

TEST_F(StatusLineTest, ReachedLimitShowsZeroBeforeTheRunEnds) {
    TimerSet(Door.TimeLimitTimer, 2);
    ClockAdvance(3000);
    Door.TimeLeftCountdown = 0;
    EXPECT_EQ(RunBody(PrintOneLetter), 0);
    EXPECT_TRUE(ScreenShows(TimeLimitText));
    EXPECT_EQ(RowText(25, 70, 9), "     0:00");
}

// Each byte sent makes one call. The countdown starts at 10, so ten bytes use it up and the
// eleventh shows the time.
TEST_F(StatusLineTest, TimeLeftAppearsOnTheEleventhByte) {
    Print(std::string(10, 'x'));
    EXPECT_EQ(RowText(25, 70, 9), std::string(9, ' '));
    Print("x");
    EXPECT_EQ(RowText(25, 70, 9), "    60:00");
}

TEST_F(StatusLineTest, ModeOneRemote) {
    DrawNow();
    const std::string names = "John Smith";
    // The literals are split after \x10 because a hex escape takes in every hex digit that
    // follows: the C of Chapel would become part of the number.
    const std::string rest =
        " \x10"
        "Chapel of St Ostrel 1.3 \x10"
        "Node 1 14400";
    // The blanks up to column 80 include the time-left cells, which drawing the line doesn't fill.
    EXPECT_EQ(Row25(80), names + rest + std::string(80 - names.size() - rest.size(), ' '));
    EXPECT_TRUE(Row25Attr(1, static_cast<int>(names.size()), 0x5F));
    EXPECT_TRUE(
        Row25Attr(static_cast<int>(names.size()) + 1, 80 - static_cast<int>(names.size()), 0x5B));
    EXPECT_FALSE(Door.StatusRedrawPending);
}

TEST_F(StatusLineTest, ModeOneLocalAndNodeZero) {
    StartLocal();
    Door.ModuleName = "Chapel of St Ostrel";
    Door.ModuleVersion = "1.3";
    // The line shows the number as it stands; turning node 0 into 1 is left to the start-up.
    Door.NodeNumber = 0;
    DrawNow();
    const std::string want =
        "John Smith \x10"
        "Chapel of St Ostrel 1.3 \x10"
        "Node 0 Local";
    EXPECT_EQ(Row25(80), want + std::string(80 - want.size(), ' '));
}

TEST_F(StatusLineTest, ModeTwoListsKeysAndTheGraphicsMode) {
    const std::string keys =
        "F1 Help \x10"
        "F2 Chat \x10"
        "F7 +2 \x10"
        "F8 -2 \x10"
        "F10 Kick Off";
    // Guards the split literals above: a swallowed letter would change the length.
    ASSERT_EQ(keys.size(), 44u);
    const struct {
        uint8_t Graphics;
        std::string Tail;
    } cases[] = {
        {3,
         "\x10.ANS \x10"
         "Fossil "},
        {1,
         "\x10.ASC \x10"
         "Fossil "},
    };
    for (const auto& c : cases) {
        Door.StatusLineMode = 2;
        // The draw of the case before cleared the request.
        Door.StatusRedrawPending = true;
        Door.Drop.GraphicsMode = c.Graphics;
        DrawNow();
        std::string want = keys + c.Tail;
        EXPECT_EQ(Row25(80), want + std::string(80 - want.size(), ' ')) << c.Tail;
        EXPECT_TRUE(Row25Attr(1, 80, 0x5B));
    }
}

TEST_F(StatusLineTest, DrawingRestoresColoursWindowAndCursor) {
    SetColour(14, 1);
    ScreenGotoXY(7, 9);
    DrawNow();
    EXPECT_EQ(Door.CurrentForeground, 14);
    EXPECT_EQ(Door.CurrentBackground, 1);
    // Background 1 times 16 plus foreground 14.
    EXPECT_EQ(Screen.TextAttr, 0x1E);
    EXPECT_EQ(Screen.WinTop, 1);
    // Text scrolls within the window, so a window left open to row 25 would carry the status line
    // away.
    EXPECT_EQ(Screen.WinBottom, 24);
    EXPECT_EQ(ScreenWhereX(), 7);
    EXPECT_EQ(ScreenWhereY(), 9);
}

TEST_F(StatusLineTest, LongNamesStopAtTheRightEdge) {
    Door.Drop.Text7 = std::string(100, 'n');
    // On the last text row, a name running past column 80 would show as a moved cursor or a
    // scrolled screen.
    ScreenGotoXY(1, 24);
    DrawNow();
    EXPECT_EQ(Row25(80), std::string(80, 'n'));
    EXPECT_EQ(RowText(24, 1, 1), " ");
    EXPECT_EQ(ScreenWhereY(), 24);
}

TEST_F(StatusLineTest, DrawsOnlyWhenTheCounterIsOne) {
    const struct {
        int16_t Before;
        int16_t After;
        bool Draws;
    } cases[] = {{0, 1, true}, {1, 2, false}, {5, 6, false}, {999, 1000, false}, {1000, 0, false}};
    // The counter goes from 1000 back to 0, so a request is met once in 1001 calls and stays
    // pending until then.
    for (const auto& c : cases) {
        ScreenPokeCell(1, 25, '?', 0x07);
        Door.StatusRedrawPending = true;
        Door.PollCount = c.Before;
        DrawStatusLine();
        EXPECT_EQ(Door.PollCount, c.After) << c.Before;
        EXPECT_EQ(At(1, 25).Ch != '?', c.Draws) << c.Before;
        EXPECT_EQ(Door.StatusRedrawPending, !c.Draws) << c.Before;
    }
}

TEST_F(StatusLineTest, NoRedrawWithoutARequest) {
    DrawNow();
    // This marker survives the second drawing turn because the first one used up the request.
    ScreenPokeCell(1, 25, '?', 0x07);
    DrawNow();
    EXPECT_EQ(At(1, 25).Ch, '?');
}

TEST_F(StatusLineTest, FirstByteSentDrawsTheLine) {
    Print("x");
    EXPECT_EQ(Row25(10), "John Smith");
    // The status line is drawn during the same byte, yet the letter lands in the text window.
    EXPECT_EQ(At(1, 1).Ch, 'x');
}

}  // namespace
