// Row 25 of the local screen: the operator's status line and the caller's time left. Both are
// paced so that the per-byte cost is a counter, and the line is written into the cells
// directly so it can never scroll the screen or reach the caller.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "line/line.h"

namespace {

constexpr int StatusRow = 25;
constexpr int TimeLeftColumn = 70;
constexpr uint8_t TimeLeftAttr = 0x5E;
constexpr int StatusForeground = 11;
constexpr int StatusBackground = 5;
constexpr char Marker = 0x10;

const char* const GraphicsSuffix[3] = {".ASC", ".ANS", ".ANS"};

// Writes along row 25 from the cursor in the colours in force, stopping at the right edge.
struct RowWriter {
    int Column = 1;
    void Put(const std::string& text) {
        for (char c : text) {
            if (Column > ScreenColumns) return;
            ScreenPokeCell(Column++, StatusRow, static_cast<uint8_t>(c), Screen.TextAttr);
        }
    }
};

void DrawModeOne(RowWriter& row) {
    LocalForeground(15);
    row.Put(Door.Drop.Text7 + " " + Door.Drop.Text8);
    LocalForeground(StatusForeground);
    row.Put(std::string(" ") + Marker + Door.ModuleName + " " + Door.ModuleVersion + " " + Marker +
            "Node " + std::to_string(Door.NodeNumber));
    if (Door.LocalMode) {
        row.Put(" Local");
    } else {
        // Two puts, not " " + to_string: GCC 12 at -O2 warns falsely (-Wrestrict) on that.
        row.Put(" ");
        row.Put(std::to_string(Door.Drop.Number10));
    }
}

void DrawModeTwo(RowWriter& row) {
    LocalForeground(StatusForeground);
    std::string m(1, Marker);
    row.Put("F1 Help " + m + "F2 Chat " + m + "F7 +2 " + m + "F8 -2 " + m + "F10 Kick Off");
    int mode = Door.Drop.GraphicsMode;
    const char* suffix = (mode >= 1 && mode <= 3) ? GraphicsSuffix[mode - 1] : ".ANS";
    row.Put(m + suffix + " " + m + Door.DriverLabel + " ");
}

void RedrawRow() {
    ScreenWindow(1, 1, ScreenColumns, ScreenRows);
    ScreenGotoXY(1, StatusRow);
    ScreenClearToEol();
    RowWriter row;
    if (Door.StatusLineMode == StatusKeysLine) {
        DrawModeTwo(row);
    } else {
        DrawModeOne(row);
    }
}

// The time-left text into `out` (at least 16 bytes); returns its length.
size_t FormatTimeLeftInto(int32_t seconds, char* out) {
    if (seconds < 0) seconds = 0;
    char minutes[10];
    const size_t digits = WriteDecimal(minutes, static_cast<uint32_t>(seconds / 60));
    size_t pad = digits < 6 ? 6 - digits : 0;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, minutes, digits);
    size_t n = pad + digits;
    int s = seconds % 60;
    out[n++] = ':';
    out[n++] = static_cast<char>('0' + s / 10);
    out[n++] = static_cast<char>('0' + s % 10);
    return n;
}

bool SameText(const std::string& a, const char* b, size_t n) {
    return a.size() == n && a.compare(0, n, b, n) == 0;
}

}  // namespace

std::string FormatTimeLeft(int32_t seconds) {
    char text[16];
    return std::string(text, FormatTimeLeftInto(seconds, text));
}

void ShowTimeLeftAt(int32_t now) {
    if (Door.TimeLeftCountdown > 0) {
        --Door.TimeLeftCountdown;
        return;
    }
    // The text is a function of the whole seconds left: an unchanged second costs no formatting.
    const int32_t seconds = std::max<int32_t>(0, TimerRemainingAt(Door.TimeLimitTimer, now));
    if (seconds == Door.LastTimeLeftSeconds) return;
    Door.LastTimeLeftSeconds = seconds;
    char text[16];
    const size_t n = FormatTimeLeftInto(seconds, text);
    if (SameText(Door.LastTimeLeftText, text, n)) return;
    for (size_t i = 0; i < n && TimeLeftColumn + static_cast<int>(i) <= ScreenColumns; ++i) {
        ScreenPokeCell(TimeLeftColumn + static_cast<int>(i), StatusRow,
                       static_cast<uint8_t>(text[i]), TimeLeftAttr);
    }
    Door.TimeLeftCountdown = TimeLeftReload;
    Door.LastTimeLeftText.assign(text, n);
}

void ShowTimeLeft() {
    ShowTimeLeftAt(BiosTicks());
}

size_t TimeLeftQuietCalls() {
    // A countdown at 0 right after a call means row 25 shows the text of that reading: later
    // calls at the same reading find it there. Otherwise the calls that only count it down.
    if (Door.TimeLeftCountdown <= 0) return SIZE_MAX;
    return static_cast<size_t>(Door.TimeLeftCountdown);
}

void SkipTimeLeftCalls(size_t calls) {
    const size_t left = static_cast<size_t>(Door.TimeLeftCountdown);
    Door.TimeLeftCountdown = static_cast<int16_t>(calls < left ? left - calls : 0);
}

size_t StatusTurnsThatOnlyCount() {
    // A count at 0 draws at its next turn; otherwise the turn past the wrap is the first that
    // does anything but count.
    if (Door.PollCount < 1) return 0;
    return static_cast<size_t>(PollCountWrap - Door.PollCount);
}

void SkipStatusTurns(size_t turns) {
    Door.PollCount = static_cast<int16_t>(Door.PollCount + static_cast<int>(turns));
}

void DrawStatusLine() {
    DrawStatusLineAt(BiosTicks());
}

void DrawStatusLineAt(int32_t now) {
    PollWatchdogs(now, StatusLineWatchdogs);
    StatusLineTurn();
}

void StatusLineTurn() {
    ++Door.PollCount;
    if (Door.PollCount > PollCountWrap) Door.PollCount = 0;
    if (Door.PollCount != 1) return;
    int savedLeft = Screen.WinLeft, savedTop = Screen.WinTop;
    int savedRight = Screen.WinRight, savedBottom = Screen.WinBottom;
    int savedX = Screen.CursorX, savedY = Screen.CursorY;
    int16_t savedForeground = Door.CurrentForeground;
    int16_t savedBackground = Door.CurrentBackground;
    LocalForeground(StatusForeground);
    LocalBackground(StatusBackground);

    if (Door.StatusRedrawPending) {
        Door.StatusRedrawPending = false;
        RedrawRow();
    }

    LocalForeground(savedForeground);
    LocalBackground(savedBackground);
    // The window in force before (rows 1 to 24 outside the chat) and the cursor within it.
    ScreenWindow(savedLeft, savedTop, savedRight, savedBottom);
    ScreenGotoXY(savedX - savedLeft + 1, savedY - savedTop + 1);
}
