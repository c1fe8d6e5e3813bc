// The local ANSI interpreter: keeps the operator's grid in step with the ANSI text sent to the
// caller. A state table drives it; a sequence it does not know is shown as the plain text it
// was. It knows nothing of the door: colours in force and the cursor report go out through
// the hooks it was started with.
#include <array>
#include <cstring>

#include "line/line.h"

namespace {

enum class AnsiState : uint8_t { Ground, Escape, Csi };

enum class AnsiAction : uint8_t {
    Print,      // write the byte at the cursor
    Bell,       // byte 7
    LineFeed,   // byte 10, background masked to black
    FormFeed,   // byte 12 clears the window
    Collect,    // keep the byte of a sequence begun
    Digit,      // a parameter digit
    Separator,  // ';' starts the next parameter
    Ignore,     // '=' and '?' are collected but mean nothing
    Final,      // a final character this interpreter knows
    Fail,       // show what was collected as text, then take the byte afresh
};

struct AnsiRow {
    uint8_t First;
    uint8_t Last;
    AnsiAction Action;
    AnsiState Next;
};

// Rows are tried in order; the last row of each state catches everything.
constexpr AnsiRow GroundRows[] = {
    {7, 7, AnsiAction::Bell, AnsiState::Ground},
    {10, 10, AnsiAction::LineFeed, AnsiState::Ground},
    {12, 12, AnsiAction::FormFeed, AnsiState::Ground},
    {27, 27, AnsiAction::Collect, AnsiState::Escape},
    {0, 255, AnsiAction::Print, AnsiState::Ground},
};

constexpr AnsiRow EscapeRows[] = {
    {'[', '[', AnsiAction::Collect, AnsiState::Csi},
    {0, 255, AnsiAction::Fail, AnsiState::Ground},
};

constexpr AnsiRow CsiRows[] = {
    {'0', '9', AnsiAction::Digit, AnsiState::Csi},
    {';', ';', AnsiAction::Separator, AnsiState::Csi},
    {'=', '=', AnsiAction::Ignore, AnsiState::Csi},
    {'?', '?', AnsiAction::Ignore, AnsiState::Csi},
    {'A', 'D', AnsiAction::Final, AnsiState::Ground},
    {'H', 'H', AnsiAction::Final, AnsiState::Ground},
    {'J', 'K', AnsiAction::Final, AnsiState::Ground},
    {'f', 'f', AnsiAction::Final, AnsiState::Ground},
    {'h', 'h', AnsiAction::Final, AnsiState::Ground},
    {'l', 'n', AnsiAction::Final, AnsiState::Ground},
    {'s', 's', AnsiAction::Final, AnsiState::Ground},
    {'u', 'u', AnsiAction::Final, AnsiState::Ground},
    {0, 255, AnsiAction::Fail, AnsiState::Ground},
};

struct AnsiCell {
    AnsiAction Action;
    AnsiState Next;
};
using AnsiLookup = std::array<AnsiCell, 256>;

// The rows expanded once into a byte-indexed lookup, so the per-byte path is one load.
template <size_t N>
constexpr AnsiLookup Expand(const AnsiRow (&rows)[N]) {
    AnsiLookup lookup{};
    for (int b = 0; b < 256; ++b) {
        for (const AnsiRow& row : rows) {
            if (b >= row.First && b <= row.Last) {
                lookup[b] = {row.Action, row.Next};
                break;
            }
        }
    }
    return lookup;
}

constexpr AnsiLookup Lookups[] = {Expand(GroundRows), Expand(EscapeRows), Expand(CsiRows)};

constexpr int MaxParams = 5;
constexpr size_t MaxCollected = 64;
constexpr int ParamCap = 9999;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr uint8_t AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct AnsiInterpreter {
    AnsiState State = AnsiState::Ground;
    uint8_t Collected[MaxCollected] = {};
    size_t CollectedLen = 0;
    int Params[MaxParams] = {};
    int ParamCount = 0;          // parameters begun
    bool Reversed = false;       // SGR 7 in force
    int SavedX = 1, SavedY = 1;  // the cursor kept by ESC [ s
    AnsiHooks Hooks{};           // where its results go
};

AnsiInterpreter Ansi;

void WriteAtCursor(uint8_t b) {
    ScreenWriteCharNoWrap(b);
}

void WriteLineFeed() {
    uint8_t attr = Screen.TextAttr;
    Screen.TextAttr = attr & 0x8F;
    ScreenWriteCharNoWrap(10);
    Screen.TextAttr = attr;
}

void StartSequence() {
    Ansi.CollectedLen = 0;
    Ansi.ParamCount = 0;
    std::memset(Ansi.Params, 0, sizeof Ansi.Params);
}

bool Keep(uint8_t b) {
    if (Ansi.CollectedLen == MaxCollected) return false;
    Ansi.Collected[Ansi.CollectedLen++] = b;
    return true;
}

// A parameter not given (or given empty) takes `fallback`.
int Param(int index, int fallback) {
    if (index >= Ansi.ParamCount) return fallback;
    return Ansi.Params[index] < 0 ? fallback : Ansi.Params[index];
}

// What the sequence collected so far becomes text; ESC shows as its glyph.
void ShowCollected() {
    for (size_t i = 0; i < Ansi.CollectedLen; ++i) WriteAtCursor(Ansi.Collected[i]);
    Ansi.CollectedLen = 0;
}

int WindowWidth() {
    return Screen.WinRight - Screen.WinLeft + 1;
}
int WindowHeight() {
    return Screen.WinBottom - Screen.WinTop + 1;
}

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

void MoveCursor(int dx, int dy) {
    int x = Clamp(ScreenWhereX() + dx, 1, WindowWidth());
    int y = Clamp(ScreenWhereY() + dy, 1, WindowHeight());
    ScreenGotoXY(x, y);
}

// Blanks cells of the window from (x1,y1) to (x2,y2) inclusive, reading order, window-relative.
void BlankRange(int x1, int y1, int x2, int y2) {
    int width = WindowWidth();
    for (int y = y1; y <= y2; ++y) {
        int from = (y == y1) ? x1 : 1;
        int to = (y == y2) ? x2 : width;
        for (int x = from; x <= to; ++x) {
            ScreenPokeCell(Screen.WinLeft + x - 1, Screen.WinTop + y - 1, ' ', Screen.TextAttr);
        }
    }
}

void EraseDisplay(int mode) {
    int x = ScreenWhereX(), y = ScreenWhereY();
    if (mode == 0) {
        BlankRange(x, y, WindowWidth(), WindowHeight());
    } else if (mode == 1) {
        BlankRange(1, 1, x, y);
    } else if (mode == 2) {
        ScreenClear();
    }
}

uint8_t SwapColours(uint8_t attr) {
    return static_cast<uint8_t>((attr & 0x88) | ((attr & 0x07) << 4) | ((attr >> 4) & 0x07));
}

void SetAttribute(int p) {
    uint8_t attr = Screen.TextAttr;
    if (p == 0) {
        attr = 0x07;
        Ansi.Reversed = false;
    } else if (p == 1 || p == 4) {
        attr |= 0x08;
    } else if (p == 5 || p == 6) {
        attr |= 0x80;
    } else if (p == 7) {
        if (!Ansi.Reversed) attr = SwapColours(attr);
        Ansi.Reversed = true;
    } else if (p == 27) {
        if (Ansi.Reversed) attr = SwapColours(attr);
        Ansi.Reversed = false;
    } else if (p == 8) {
        attr = 0x00;
    } else if (p >= 30 && p <= 37) {
        uint8_t c = AnsiToPc[p - 30];
        attr = Ansi.Reversed ? static_cast<uint8_t>((attr & 0x8F) | (c << 4))
                             : static_cast<uint8_t>((attr & 0xF8) | c);
    } else if (p >= 40 && p <= 47) {
        uint8_t c = AnsiToPc[p - 40];
        attr = Ansi.Reversed ? static_cast<uint8_t>((attr & 0xF8) | c)
                             : static_cast<uint8_t>((attr & 0x8F) | (c << 4));
    }
    Screen.TextAttr = attr;
}

void SelectGraphicRendition() {
    if (Ansi.ParamCount == 0) SetAttribute(0);
    for (int i = 0; i < Ansi.ParamCount; ++i) SetAttribute(Param(i, 0));
    if (Ansi.Hooks.ColoursChanged != nullptr)
        Ansi.Hooks.ColoursChanged(Screen.TextAttr & 0x8F, (Screen.TextAttr >> 4) & 0x07);
}

// Appends n in decimal.
size_t PutNumber(uint8_t* out, int n) {
    char digits[12];
    size_t len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(digits[len - 1 - i]);
    return len;
}

void ReportCursor() {
    if (Ansi.Hooks.Reply == nullptr) return;
    uint8_t report[32];
    size_t n = 0;
    report[n++] = 27;
    report[n++] = '[';
    n += PutNumber(report + n, ScreenWhereY());
    report[n++] = ';';
    n += PutNumber(report + n, ScreenWhereX());
    report[n++] = 'R';
    Ansi.Hooks.Reply(report, n);
}

void Dispatch(uint8_t final) {
    int n = Param(0, 1);
    if (n == 0) n = 1;
    switch (final) {
        case 'A':
            MoveCursor(0, -n);
            break;
        case 'B':
            MoveCursor(0, n);
            break;
        case 'C':
            MoveCursor(n, 0);
            break;
        case 'D':
            MoveCursor(-n, 0);
            break;
        case 'H':
        case 'f': {
            int row = Param(0, 1), column = Param(1, 1);
            ScreenGotoXY(column == 0 ? 1 : column, row == 0 ? 1 : row);
            break;
        }
        case 'J':
            EraseDisplay(Param(0, 2));
            break;
        case 'K':
            ScreenClearToEol();
            break;
        case 'm':
            SelectGraphicRendition();
            break;
        case 'n':
            if (Param(0, 0) == 6) ReportCursor();
            break;
        case 's':
            Ansi.SavedX = ScreenWhereX();
            Ansi.SavedY = ScreenWhereY();
            break;
        case 'u':
            ScreenGotoXY(Ansi.SavedX, Ansi.SavedY);
            break;
        default:
            break;  // h and l change nothing
    }
}

void Step(uint8_t b);

void Fail(uint8_t b) {
    ShowCollected();
    Ansi.State = AnsiState::Ground;
    Step(b);
}

void Step(uint8_t b) {
    const AnsiCell cell = Lookups[static_cast<int>(Ansi.State)][b];
    switch (cell.Action) {
        case AnsiAction::Print:
            WriteAtCursor(b);
            break;
        case AnsiAction::Bell:
            ScreenBell();
            break;
        case AnsiAction::LineFeed:
            WriteLineFeed();
            break;
        case AnsiAction::FormFeed:
            ScreenClear();
            break;
        case AnsiAction::Collect:
            if (Ansi.State == AnsiState::Ground) StartSequence();
            Keep(b);
            break;
        case AnsiAction::Digit: {
            if (!Keep(b)) return Fail(b);
            if (Ansi.ParamCount == 0) {
                Ansi.ParamCount = 1;
                Ansi.Params[0] = -1;
            }
            int& p = Ansi.Params[Ansi.ParamCount - 1];
            p = (p < 0 ? 0 : p) * 10 + (b - '0');
            if (p > ParamCap) p = ParamCap;
            break;
        }
        case AnsiAction::Separator:
            if (Ansi.ParamCount == 0) {
                Ansi.ParamCount = 1;
                Ansi.Params[0] = -1;
            }
            if (Ansi.ParamCount == MaxParams || !Keep(b)) return Fail(b);
            Ansi.Params[Ansi.ParamCount++] = -1;
            break;
        case AnsiAction::Ignore:
            if (!Keep(b)) return Fail(b);
            break;
        case AnsiAction::Final:
            Ansi.CollectedLen = 0;
            Dispatch(b);
            break;
        case AnsiAction::Fail:
            return Fail(b);
    }
    Ansi.State = cell.Next;
}

}  // namespace

void AnsiInit(const AnsiHooks& hooks) {
    Ansi = AnsiInterpreter{};
    Ansi.Hooks = hooks;
}

void AnsiPutByte(uint8_t b) {
    Step(b);
}

bool AnsiAtGround() {
    return Ansi.State == AnsiState::Ground;
}
