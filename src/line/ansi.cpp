// The local ANSI interpreter: keeps the operator's grid in step with the ANSI text sent to the
// caller. A state table drives it; a sequence it does not know is shown as the plain text it
// was. It knows nothing of the door: colours in force and the cursor report go out through
// the hooks it was started with.
#include <cstring>

#include "line/line.h"
#include "platform/keys.h"
#include "platform/statetable.h"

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

using AnsiRow = StateRow<AnsiAction, AnsiState>;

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

// The parameter bytes of a sequence; its final bytes are those of CsiFinals below, and any
// other byte shows the sequence as text.
constexpr AnsiRow CsiRows[] = {
    {'0', '9', AnsiAction::Digit, AnsiState::Csi},
    {';', ';', AnsiAction::Separator, AnsiState::Csi},
    {'=', '=', AnsiAction::Ignore, AnsiState::Csi},
    {'?', '?', AnsiAction::Ignore, AnsiState::Csi},
    {0, 255, AnsiAction::Fail, AnsiState::Ground},
};

constexpr int MaxParams = 5;
constexpr size_t MaxCollected = 64;
constexpr int ParamCap = 9999;

// What a colour sequence that begins with a reset left: it does not depend on what came before
// it, so the same bytes again can take it at once.
struct SgrOutcome {
    uint8_t Bytes[16] = {};
    size_t Len = 0;
    uint8_t Attr = 0;
    bool Reversed = false;
};

struct AnsiInterpreter {
    AnsiState State = AnsiState::Ground;
    uint8_t Collected[MaxCollected] = {};
    size_t CollectedLen = 0;
    int Params[MaxParams] = {};
    int ParamCount = 0;          // parameters begun
    bool Reversed = false;       // SGR 7 in force
    int SavedX = 1, SavedY = 1;  // the cursor kept by ESC [ s
    AnsiHooks Hooks{};           // where its results go
    SgrOutcome Sgr[16];          // by the sequence's length and last parameter byte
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
        uint8_t c = AnsiColourOrder[p - 30];
        attr = Ansi.Reversed ? static_cast<uint8_t>((attr & 0x8F) | (c << 4))
                             : static_cast<uint8_t>((attr & 0xF8) | c);
    } else if (p >= 40 && p <= 47) {
        uint8_t c = AnsiColourOrder[p - 40];
        attr = Ansi.Reversed ? static_cast<uint8_t>((attr & 0xF8) | c)
                             : static_cast<uint8_t>((attr & 0x8F) | (c << 4));
    }
    Screen.TextAttr = attr;
}

void TellColours() {
    if (Ansi.Hooks.ColoursChanged != nullptr)
        Ansi.Hooks.ColoursChanged(Screen.TextAttr & 0x8F, (Screen.TextAttr >> 4) & 0x07);
}

void SelectGraphicRendition() {
    if (Ansi.ParamCount == 0) SetAttribute(0);
    for (int i = 0; i < Ansi.ParamCount; ++i) SetAttribute(Param(i, 0));
    TellColours();
}

void ReportCursor() {
    if (Ansi.Hooks.Reply == nullptr) return;
    char report[32];
    size_t n = 0;
    report[n++] = 27;
    report[n++] = '[';
    n += WriteDecimal(report + n, static_cast<uint32_t>(ScreenWhereY()));
    report[n++] = ';';
    n += WriteDecimal(report + n, static_cast<uint32_t>(ScreenWhereX()));
    report[n++] = 'R';
    Ansi.Hooks.Reply(reinterpret_cast<const uint8_t*>(report), n);
}

// The count of a cursor move: 1 when not given or 0.
int Count() {
    const int n = Param(0, 1);
    return n == 0 ? 1 : n;
}

void CursorUp() {
    MoveCursor(0, -Count());
}
void CursorDown() {
    MoveCursor(0, Count());
}
void CursorForward() {
    MoveCursor(Count(), 0);
}
void CursorBack() {
    MoveCursor(-Count(), 0);
}
void CursorPosition() {
    const int row = Param(0, 1), column = Param(1, 1);
    ScreenGotoXY(column == 0 ? 1 : column, row == 0 ? 1 : row);
}
void EraseInDisplay() {
    EraseDisplay(Param(0, 2));
}
void EraseInLine() {
    ScreenClearToEol();  // 0, 1 and 2 alike
}
void DeviceStatusReport() {
    if (Param(0, 0) == 6) ReportCursor();
}
void SaveCursorPosition() {
    Ansi.SavedX = ScreenWhereX();
    Ansi.SavedY = ScreenWhereY();
}
void RestoreCursorPosition() {
    ScreenGotoXY(Ansi.SavedX, Ansi.SavedY);
}
void ModeChange() {}  // h and l are accepted and change nothing

// The CSI grammar's final bytes and what each does: the one table behind the parser's rows,
// the dispatch and the length of a whole sequence (AnsiSequenceLength).
struct CsiFinal {
    uint8_t Final;
    void (*Act)();
};
constexpr CsiFinal CsiFinals[] = {
    {'A', CursorUp},           {'B', CursorDown},         {'C', CursorForward},
    {'D', CursorBack},         {'H', CursorPosition},     {'f', CursorPosition},
    {'J', EraseInDisplay},     {'K', EraseInLine},        {'m', SelectGraphicRendition},
    {'n', DeviceStatusReport}, {'s', SaveCursorPosition}, {'u', RestoreCursorPosition},
    {'h', ModeChange},         {'l', ModeChange},
};

using AnsiLookup = StateLookup<AnsiAction, AnsiState>;

constexpr AnsiLookup CsiLookup() {
    AnsiLookup lookup = ExpandRows(CsiRows);
    for (const CsiFinal& f : CsiFinals) lookup[f.Final] = {AnsiAction::Final, AnsiState::Ground};
    return lookup;
}

// By state: Ground, Escape, Csi.
constexpr AnsiLookup Lookups[] = {ExpandRows(GroundRows), ExpandRows(EscapeRows), CsiLookup()};

void Dispatch(uint8_t final) {
    for (const CsiFinal& f : CsiFinals) {
        if (f.Final == final) return f.Act();
    }
}

void Step(uint8_t b);

void Fail(uint8_t b) {
    ShowCollected();
    Ansi.State = AnsiState::Ground;
    Step(b);
}

void Step(uint8_t b) {
    const auto cell = Lookups[static_cast<int>(Ansi.State)][b];
    switch (cell.Act) {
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

size_t AnsiSequenceLength(const uint8_t* bytes, size_t n) {
    if (Ansi.State != AnsiState::Ground || n < 3 || bytes[0] != 27 || bytes[1] != '[') return 0;
    for (size_t j = 2; j < n; ++j) {
        switch (Lookups[static_cast<int>(AnsiState::Csi)][bytes[j]].Act) {
            case AnsiAction::Digit:
            case AnsiAction::Separator:
            case AnsiAction::Ignore:
                continue;
            case AnsiAction::Final:
                return j + 1;
            default:
                return 0;
        }
    }
    return 0;
}

namespace {

// A whole colour sequence whose first parameter is a reset, short and with parameters enough
// that the interpreter takes it without showing it as text.
bool SelfContainedSgr(const uint8_t* bytes, size_t n) {
    if (n < 4 || n > sizeof(SgrOutcome::Bytes) || bytes[n - 1] != 'm' || bytes[2] != '0' ||
        (bytes[3] != ';' && bytes[3] != 'm') || AnsiSequenceLength(bytes, n) != n)
        return false;
    int separators = 0;
    for (size_t i = 2; i < n; ++i) separators += bytes[i] == ';';
    return separators < MaxParams;
}

SgrOutcome& SgrSlot(const uint8_t* bytes, size_t n) {
    return Ansi.Sgr[(bytes[n - 2] + n) % 16];
}

}  // namespace

void AnsiPutBytes(const uint8_t* bytes, size_t n) {
    // Only a self-contained sequence is kept, so the same bytes again are one.
    if (Ansi.State == AnsiState::Ground && n >= 4 && n <= sizeof(SgrOutcome::Bytes)) {
        const SgrOutcome& known = SgrSlot(bytes, n);
        if (known.Len == n && std::memcmp(known.Bytes, bytes, n) == 0) {
            Screen.TextAttr = known.Attr;
            Ansi.Reversed = known.Reversed;
            TellColours();
            return;
        }
    }
    const bool selfContained = SelfContainedSgr(bytes, n);
    for (size_t i = 0; i < n; ++i) Step(bytes[i]);
    if (selfContained) {
        SgrOutcome& slot = SgrSlot(bytes, n);
        std::memcpy(slot.Bytes, bytes, n);
        slot.Len = n;
        slot.Attr = Screen.TextAttr;
        slot.Reversed = Ansi.Reversed;
    }
}
