// The local screen grid: the text window and its cursor, the console's CR, LF, BS and BEL,
// wrapping and the no-wrap rule, scrolling inside the window, clearing and direct cell writes.
#include <gtest/gtest.h>

#include <cstring>

#include "support/harness.h"

namespace {

class ScreenTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ScreenInit();
        UseTestClock(DosDate{1995, 3, 10}, 0);
    }
    void TearDown() override { UseRealClock(); }
    static void Write(const std::string& s) {
        for (char c : s) ScreenWriteChar(static_cast<uint8_t>(c));
    }
    // Row y from column `from`, `n` characters.
    static std::string Row(int y, int from, int n) { return ScreenRowText(y).substr(from - 1, n); }
    static void Fill(char first) {
        for (int y = 1; y <= ScreenRows; ++y)
            for (int x = 1; x <= ScreenColumns; ++x)
                ScreenPokeCell(x, y, static_cast<uint8_t>(first + y - 1), 0x1E);
    }
};

TEST_F(ScreenTest, ResetGivesABlankGridInLightGrey) {
    ScreenPokeCell(5, 5, 'x', 0x4F);
    ScreenWindow(10, 10, 20, 20);
    ScreenSetBackground(3);
    ScreenInit();
    EXPECT_EQ(ScreenRowText(5), std::string(80, ' '));
    EXPECT_EQ(Screen.Cells[4][4].Attr, 7);
    EXPECT_EQ(Screen.TextAttr, 7);
    EXPECT_EQ(Screen.WinLeft, 1);
    EXPECT_EQ(Screen.WinBottom, 25);
    EXPECT_EQ(ScreenWhereX(), 1);
    EXPECT_EQ(ScreenWhereY(), 1);
}

TEST_F(ScreenTest, WritesWithTheTextAttributeAndMarksDirty) {
    ScreenSetForeground(14);
    ScreenSetBackground(1);
    Screen.Dirty = false;
    Write("Hi");
    EXPECT_TRUE(Screen.Dirty);
    EXPECT_EQ(Row(1, 1, 3), "Hi ");
    EXPECT_EQ(Screen.Cells[0][0].Attr, 0x1E);
    EXPECT_EQ(Screen.Cells[0][2].Attr, 7);
    EXPECT_EQ(ScreenWhereX(), 3);
}

TEST_F(ScreenTest, ColoursKeepTheOtherHalfOfTheAttribute) {
    ScreenSetBackground(4);
    ScreenSetForeground(10);
    EXPECT_EQ(Screen.TextAttr, 0x4A);
    ScreenSetForeground(0x80 | 3);  // blink bit as given
    EXPECT_EQ(Screen.TextAttr, 0xC3);
    ScreenSetBackground(15);  // only three bits of background
    EXPECT_EQ(Screen.TextAttr, 0xF3);
    ScreenSetForeground(2);
    EXPECT_EQ(Screen.TextAttr, 0x72);
}

TEST_F(ScreenTest, ControlCharacters) {
    Write("abc\rX");
    EXPECT_EQ(Row(1, 1, 3), "Xbc");
    Write("\n");
    EXPECT_EQ(ScreenWhereX(), 2);  // LF alone keeps the column
    EXPECT_EQ(ScreenWhereY(), 2);
    Write("\b\bZ");  // the second backspace stops at the left edge, nothing is erased
    EXPECT_EQ(Row(2, 1, 2), "Z ");
    EXPECT_EQ(Row(1, 1, 3), "Xbc");
    Write("\x0c\x1b");  // other control bytes are glyphs
    EXPECT_EQ(Row(2, 1, 3), "Z\x0c\x1b");
}

TEST_F(ScreenTest, BellIsFlaggedAndTakesItsTime) {
    Screen.BellPending = false;
    Write("a\a");
    EXPECT_TRUE(Screen.BellPending);
    EXPECT_EQ(Row(1, 1, 2), "a ");
    EXPECT_EQ(ScreenWhereX(), 2);
    EXPECT_EQ(MillisSinceMidnight(), 200);
}

// A caller typing bells must not hold the node up a fifth of a second for each of them.
TEST_F(ScreenTest, BellsInQuickSuccessionPauseOnce) {
    Write(std::string(50, '\a'));
    EXPECT_EQ(MillisSinceMidnight(), 200);
    ClockAdvance(999);
    Write("\a");
    EXPECT_EQ(MillisSinceMidnight(), 1199);
    ClockAdvance(1000);
    Write("\a");
    EXPECT_EQ(MillisSinceMidnight(), 2399);
}

TEST_F(ScreenTest, WindowCoordinatesAreRelative) {
    ScreenWindow(11, 5, 30, 9);
    EXPECT_EQ(ScreenWhereX(), 1);
    EXPECT_EQ(ScreenWhereY(), 1);
    Write("w");
    EXPECT_EQ(Row(5, 11, 1), "w");
    ScreenGotoXY(20, 5);
    EXPECT_EQ(Screen.CursorX, 30);
    EXPECT_EQ(Screen.CursorY, 9);
    const std::pair<int, int> outside[] = {{21, 1}, {1, 6}, {0, 1}, {1, 0}, {-3, 2}};
    for (auto [x, y] : outside) {
        ScreenGotoXY(x, y);
        EXPECT_EQ(ScreenWhereX(), 20) << x << "," << y;
        EXPECT_EQ(ScreenWhereY(), 5) << x << "," << y;
    }
}

TEST_F(ScreenTest, WindowThatDoesNotFitIsRefused) {
    const int bad[][4] = {{0, 1, 80, 24}, {1, 1, 81, 24}, {1, 1, 80, 26}, {10, 1, 9, 24}};
    for (const auto& w : bad) {
        ScreenWindow(w[0], w[1], w[2], w[3]);
        EXPECT_EQ(Screen.WinLeft, 1);
        EXPECT_EQ(Screen.WinRight, 80);
        EXPECT_EQ(Screen.WinBottom, 25);
    }
}

TEST_F(ScreenTest, WrapAtTheWindowEdgeAndScrollInsideIt) {
    Fill('A');  // row 1 'A' ... row 25 'Y'
    ScreenWindow(5, 2, 8, 4);
    ScreenSetBackground(2);
    Write("1234567890123");
    // The window was rows 2..4, columns 5..8: three lines filled, then one scroll.
    EXPECT_EQ(ScreenRowText(1), std::string(80, 'A'));
    EXPECT_EQ(Row(2, 1, 10), "BBBB5678BB");
    EXPECT_EQ(Row(3, 1, 10), "CCCC9012CC");
    EXPECT_EQ(Row(4, 1, 10), "DDDD3   DD");
    EXPECT_EQ(Screen.Cells[3][5].Attr, 0x27);  // the new line is in the text attribute
    EXPECT_EQ(Screen.Cells[3][8].Attr, 0x1E);  // outside the window nothing moved
    EXPECT_EQ(ScreenRowText(5), std::string(80, 'E'));
    EXPECT_EQ(ScreenWhereX(), 2);
    EXPECT_EQ(ScreenWhereY(), 3);
}

TEST_F(ScreenTest, LineFeedAtTheBottomScrolls) {
    ScreenWindow(1, 1, 80, 24);
    Write("top\r\n");
    ScreenGotoXY(1, 24);
    Write("bottom\r\n");
    EXPECT_EQ(Row(23, 1, 7), "bottom ");
    EXPECT_EQ(Row(24, 1, 7), "       ");
    EXPECT_EQ(Row(1, 1, 3), "   ");  // "top" scrolled out
    EXPECT_EQ(ScreenWhereY(), 24);
    ScreenPokeCell(1, 25, 'S', 0x70);  // the status row is outside the window
    Write("\n\n");
    EXPECT_EQ(Row(25, 1, 1), "S");
}

TEST_F(ScreenTest, NoWrapLeavesTheCursorInTheLastColumn) {
    ScreenGotoXY(79, 1);
    ScreenWriteCharNoWrap('a');
    ScreenWriteCharNoWrap('b');
    ScreenWriteCharNoWrap('c');
    EXPECT_EQ(Row(1, 78, 3), " ac");
    EXPECT_EQ(ScreenWhereX(), 80);
    EXPECT_EQ(ScreenWhereY(), 1);
    ScreenWriteCharNoWrap('\r');
    ScreenWriteCharNoWrap('\n');
    EXPECT_EQ(ScreenWhereX(), 1);
    EXPECT_EQ(ScreenWhereY(), 2);
    // The wrapping write moves on at once.
    ScreenGotoXY(80, 2);
    ScreenWriteChar('z');
    EXPECT_EQ(ScreenWhereX(), 1);
    EXPECT_EQ(ScreenWhereY(), 3);
}

// A text written without wrapping: what reaches the last column stays there, the text's last
// character in it, and the cursor stops on it.
TEST_F(ScreenTest, NoWrapTextEndsInTheLastColumnWithItsLastCharacter) {
    struct Case {
        int Column;
        const char* Text;
        std::string Row;  // columns 71 to 80 after it
        int CursorX;
    };
    const Case cases[] = {
        {71, "012345678", "012345678 ", 80},  {71, "0123456789", "0123456789", 80},
        {75, "abcdefghij", "    abcdej", 80}, {80, "xyz", "         z", 80},
        {73, "ab", "  ab      ", 75},
    };
    for (const Case& c : cases) {
        ScreenInit();
        ScreenGotoXY(c.Column, 1);
        ScreenWriteTextNoWrap(reinterpret_cast<const uint8_t*>(c.Text), std::strlen(c.Text));
        EXPECT_EQ(Row(1, 71, 10), c.Row) << c.Text;
        EXPECT_EQ(ScreenWhereX(), c.CursorX) << c.Text;
        EXPECT_EQ(ScreenWhereY(), 1);
    }
}

TEST_F(ScreenTest, ClearAndClearToEndOfLineStayInTheWindow) {
    Fill('a');
    ScreenWindow(3, 3, 6, 5);
    ScreenSetBackground(1);
    ScreenGotoXY(2, 2);
    ScreenClearToEol();
    EXPECT_EQ(Row(4, 1, 8), "ddd   dd");
    EXPECT_EQ(Screen.Cells[3][3].Attr, 0x17);
    EXPECT_EQ(ScreenWhereX(), 2);  // the cursor stays
    ScreenClear();
    EXPECT_EQ(Row(2, 1, 8), "bbbbbbbb");
    for (int y = 3; y <= 5; ++y)
        EXPECT_EQ(Row(y, 1, 8), std::string(2, 'a' + y - 1) + "    " + std::string(2, 'a' + y - 1));
    EXPECT_EQ(Row(6, 1, 8), "ffffffff");
    EXPECT_EQ(Screen.Cells[2][2].Attr, 0x17);
    EXPECT_EQ(ScreenWhereX(), 1);
    EXPECT_EQ(ScreenWhereY(), 1);
}

TEST_F(ScreenTest, PokeMovesNothing) {
    ScreenWindow(1, 1, 80, 24);
    ScreenGotoXY(7, 3);
    ScreenPokeCell(80, 25, '!', 0x4F);
    ScreenPokeCell(0, 1, '?', 0x4F);  // off the grid: ignored
    ScreenPokeCell(81, 25, '?', 0x4F);
    EXPECT_EQ(Screen.Cells[24][79].Ch, '!');
    EXPECT_EQ(Screen.Cells[24][79].Attr, 0x4F);
    EXPECT_EQ(ScreenRowText(1), std::string(80, ' '));
    EXPECT_EQ(ScreenWhereX(), 7);
    EXPECT_EQ(ScreenWhereY(), 3);
    EXPECT_EQ(Screen.TextAttr, 7);
    EXPECT_EQ(ScreenRowText(0), "");
    EXPECT_EQ(ScreenRowText(26), "");
}

}  // namespace
