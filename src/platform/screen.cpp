// The local screen: an 80 x 25 grid of CP437 cells kept in memory, with the PC console's text
// window, cursor and attribute. Nothing here draws; the renderer shows the grid when it can.
// The bell is a flag for the renderer plus the pause the speaker's tone used to take, though
// bells in quick succession (a caller typing them) run into one tone instead of holding it up.
#include <algorithm>

#include "platform/platform.h"

namespace {

void ScreenScrollUp();  // the window one line

constexpr int BellMs = 200;
constexpr int64_t BellQuietMs = 1000;  // a bell this soon after a tone adds no pause

// The screen is usable before anyone resets it (a start-up failure may print first).
constexpr ScreenState BlankScreen() {
    ScreenState s{};
    for (auto& row : s.Cells)
        for (Cell& c : row) c = Cell{' ', 7};
    s.WinLeft = 1;
    s.WinTop = 1;
    s.WinRight = ScreenColumns;
    s.WinBottom = ScreenRows;
    s.CursorX = 1;
    s.CursorY = 1;
    s.TextAttr = 7;
    s.Dirty = true;
    s.LastToneEnd = -1;
    return s;
}

}  // namespace

constinit ScreenState Screen = BlankScreen();

namespace {

void FillRow(int y, int left, int right, uint8_t attr) {
    for (int x = left; x <= right; ++x) Screen.Cells[y - 1][x - 1] = Cell{' ', attr};
}

bool InWindow(int x, int y) {
    return x >= Screen.WinLeft && x <= Screen.WinRight && y >= Screen.WinTop &&
           y <= Screen.WinBottom;
}

// Keeps the cursor inside the window even if a caller set the fields by hand.
void ClampCursor() {
    if (Screen.CursorX < Screen.WinLeft) Screen.CursorX = Screen.WinLeft;
    if (Screen.CursorX > Screen.WinRight) Screen.CursorX = Screen.WinRight;
    if (Screen.CursorY < Screen.WinTop) Screen.CursorY = Screen.WinTop;
    if (Screen.CursorY > Screen.WinBottom) Screen.CursorY = Screen.WinBottom;
}

void LineFeed() {
    if (Screen.CursorY < Screen.WinBottom)
        ++Screen.CursorY;
    else
        ScreenScrollUp();
}

void WriteChar(uint8_t ch, bool wrap) {
    ClampCursor();
    Screen.Dirty = true;
    switch (ch) {
        case '\r':
            Screen.CursorX = Screen.WinLeft;
            return;
        case '\n':
            LineFeed();
            return;
        case 8:
            if (Screen.CursorX > Screen.WinLeft) --Screen.CursorX;
            return;
        case 7:
            ScreenBell();
            return;
        default:
            break;
    }
    Screen.Cells[Screen.CursorY - 1][Screen.CursorX - 1] = Cell{ch, Screen.TextAttr};
    if (Screen.CursorX < Screen.WinRight) {
        ++Screen.CursorX;
    } else if (wrap) {
        Screen.CursorX = Screen.WinLeft;
        LineFeed();
    }
}

}  // namespace

void ScreenInit() {
    Screen = BlankScreen();
}

void ScreenWindow(int left, int top, int right, int bottom) {
    // As the PC console does, a window that does not fit the screen is refused.
    if (left < 1 || top < 1 || right > ScreenColumns || bottom > ScreenRows || left > right ||
        top > bottom)
        return;
    Screen.WinLeft = left;
    Screen.WinTop = top;
    Screen.WinRight = right;
    Screen.WinBottom = bottom;
    Screen.CursorX = left;
    Screen.CursorY = top;
    Screen.Dirty = true;
}

void ScreenClear() {
    for (int y = Screen.WinTop; y <= Screen.WinBottom; ++y)
        FillRow(y, Screen.WinLeft, Screen.WinRight, Screen.TextAttr);
    Screen.CursorX = Screen.WinLeft;
    Screen.CursorY = Screen.WinTop;
    Screen.Dirty = true;
}

void ScreenClearToEol() {
    ClampCursor();
    FillRow(Screen.CursorY, Screen.CursorX, Screen.WinRight, Screen.TextAttr);
    Screen.Dirty = true;
}

void ScreenGotoXY(int x, int y) {
    int ax = Screen.WinLeft + x - 1;
    int ay = Screen.WinTop + y - 1;
    if (x < 1 || y < 1 || !InWindow(ax, ay)) return;
    Screen.CursorX = ax;
    Screen.CursorY = ay;
    Screen.Dirty = true;
}

int ScreenWhereX() {
    return Screen.CursorX - Screen.WinLeft + 1;
}

int ScreenWhereY() {
    return Screen.CursorY - Screen.WinTop + 1;
}

void ScreenSetForeground(int colour) {
    Screen.TextAttr = static_cast<uint8_t>((Screen.TextAttr & 0x70) | (colour & 0x8F));
}

void ScreenSetBackground(int colour) {
    Screen.TextAttr = static_cast<uint8_t>((Screen.TextAttr & 0x8F) | ((colour & 7) << 4));
}

void ScreenWriteChar(uint8_t ch) {
    WriteChar(ch, true);
}

void ScreenWriteCharNoWrap(uint8_t ch) {
    WriteChar(ch, false);
}

void ScreenWriteTextNoWrap(const uint8_t* text, size_t n) {
    if (n == 0) return;
    ClampCursor();
    Screen.Dirty = true;
    // Local copies: the text's bytes may alias the grid as far as the compiler knows.
    Cell* row = Screen.Cells[Screen.CursorY - 1];
    const uint8_t attr = Screen.TextAttr;
    const int right = Screen.WinRight;
    const int x = Screen.CursorX;
    // The cursor stops in the last column, where the text's last character stays.
    const size_t moves = x < right ? std::min(n, size_t(right - x)) : 0;
    for (size_t i = 0; i < moves; ++i) row[x - 1 + int(i)] = Cell{text[i], attr};
    if (moves < n) row[x - 1 + int(moves)] = Cell{text[n - 1], attr};
    Screen.CursorX = x + int(moves);
}

namespace {

void ScreenScrollUp() {
    int width = Screen.WinRight - Screen.WinLeft + 1;
    for (int y = Screen.WinTop; y < Screen.WinBottom; ++y) {
        Cell* to = &Screen.Cells[y - 1][Screen.WinLeft - 1];
        const Cell* from = &Screen.Cells[y][Screen.WinLeft - 1];
        for (int i = 0; i < width; ++i) to[i] = from[i];
    }
    FillRow(Screen.WinBottom, Screen.WinLeft, Screen.WinRight, Screen.TextAttr);
    Screen.Dirty = true;
}

}  // namespace

void ScreenPokeCell(int x, int y, uint8_t ch, uint8_t attr) {
    if (x < 1 || x > ScreenColumns || y < 1 || y > ScreenRows) return;
    Screen.Cells[y - 1][x - 1] = Cell{ch, attr};
    Screen.Dirty = true;
}

void ScreenBell() {
    Screen.BellPending = true;
    Screen.Dirty = true;
    // The speaker's 200 ms tone held the program up; the pause also lets the renderer ring it.
    const int64_t now = MillisSinceMidnight();
    const int64_t last = Screen.LastToneEnd;
    if (last >= 0 && now >= last && now - last < BellQuietMs) return;
    Delay(BellMs);
    Screen.LastToneEnd = MillisSinceMidnight();
}

std::string ScreenRowText(int y) {
    std::string text;
    if (y < 1 || y > ScreenRows) return text;
    text.reserve(ScreenColumns);
    for (int x = 0; x < ScreenColumns; ++x)
        text.push_back(static_cast<char>(Screen.Cells[y - 1][x].Ch));
    return text;
}
