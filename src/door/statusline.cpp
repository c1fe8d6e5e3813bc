// Row 25 of the local screen: the operator's status line and the caller's time left. Both are
// paced so that the per-byte cost is a counter, and the line is written into the cells
// directly so it can never scroll the screen or reach the caller.
#include <charconv>
#include <cstring>

#include "door/door.h"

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
    if (Door.UnderDesqview) row.Put(m + "DV ");
    if (Door.UnderOs2) row.Put(m + "OS/2 ");
    if (Door.UnderWindows) row.Put(m + "WIN ");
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
    char minutes[12];
    auto r = std::to_chars(minutes, minutes + sizeof minutes, seconds / 60);
    size_t digits = static_cast<size_t>(r.ptr - minutes);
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

// The seconds behind the text last written, so an unchanged second costs no formatting, and
// the tick and timer they were worked out for, so an unchanged tick costs no arithmetic.
struct ShownTime {
    int32_t Seconds = -1;
    char Text[16] = {};
    size_t Len = 0;
    int32_t Tick = -1;
    Timer For{};
    uint64_t QuietIn = 0;  // the stretch of a burst in which nothing was left to show
};
ShownTime Shown;

bool SameText(const std::string& a, const char* b, size_t n) {
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

std::string FormatTimeLeft(int32_t seconds) {
    char text[16];
    return std::string(text, FormatTimeLeftInto(seconds, text));
}

void ShowTimeLeft() {
    if (Door.TimeLeftCountdown > 0) {
        --Door.TimeLeftCountdown;
        return;
    }
    // Output calls this at every byte; within one reading of the clock nothing else changes it.
    const uint64_t burst = ClockHoldSerial();
    const Timer& limit = Door.TimeLimitTimer;
    if (burst != 0 && burst == Shown.QuietIn && limit.Start == Shown.For.Start &&
        limit.End == Shown.For.End)
        return;
    const int32_t tick = BiosTicks();
    int32_t seconds = Shown.Seconds;
    if (tick != Shown.Tick || limit.Start != Shown.For.Start || limit.End != Shown.For.End) {
        seconds = TimerRemaining(limit);
        if (seconds < 0) seconds = 0;
        Shown.Tick = tick;
        Shown.For = limit;
    }
    if (seconds == Shown.Seconds && SameText(Door.LastTimeLeftText, Shown.Text, Shown.Len)) {
        // The stretch as it is after the reading above, which may have begun a new one.
        Shown.QuietIn = ClockHoldSerial();
        return;
    }
    Shown.Len = FormatTimeLeftInto(seconds, Shown.Text);
    Shown.Seconds = seconds;
    if (SameText(Door.LastTimeLeftText, Shown.Text, Shown.Len)) return;
    for (size_t i = 0; i < Shown.Len && TimeLeftColumn + static_cast<int>(i) <= ScreenColumns;
         ++i) {
        ScreenPokeCell(TimeLeftColumn + static_cast<int>(i), StatusRow,
                       static_cast<uint8_t>(Shown.Text[i]), TimeLeftAttr);
    }
    Door.TimeLeftCountdown = TimeLeftReload;
    Door.LastTimeLeftText.assign(Shown.Text, Shown.Len);
}

bool TimeLeftQuiet() {
    const uint64_t burst = ClockHoldSerial();
    const Timer& limit = Door.TimeLimitTimer;
    return Door.TimeLeftCountdown <= 0 && burst != 0 && burst == Shown.QuietIn &&
           limit.Start == Shown.For.Start && limit.End == Shown.For.End;
}

void DrawStatusLine() {
    ++Door.PollCount;
    if (TimerExpired(Door.TimeLimitTimer)) TimeLimitExit();
    if (!Door.LocalMode && !ComCarrier(Door.ComPort)) CarrierLostExit();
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
