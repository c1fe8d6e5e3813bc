// Colour-coded output: backtick codes become ANSI colour and cursor sequences for the caller
// and the same changes on the local screen; every byte polls the watchdogs on its way out.
// Texts are walked in place and sequences built on the stack, so a byte costs no allocation.
#include <algorithm>
#include <cstring>

#include "line/line.h"

namespace {

constexpr uint8_t Backtick = '`';
constexpr size_t MaxText = 255;

// Colour selected by the character after a backtick (already upper case), or -1.
int CodeColour(uint8_t code) {
    if (code >= '1' && code <= '9') return code - '0';
    switch (code) {
        case '0':
            return 10;
        case '!':
            return 11;
        case '@':
            return 12;
        case '#':
            return 13;
        case '$':
            return 14;
        case '%':
            return 15;
        default:
            return -1;
    }
}

uint8_t Upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// A sequence being built: ESC, then literal parts and decimal numbers.
struct Sequence {
    char Bytes[32];
    size_t Len = 0;
    Sequence() { Bytes[Len++] = 27; }
    template <size_t N>
    Sequence& Add(const char (&s)[N]) {
        std::memcpy(Bytes + Len, s, N - 1);
        Len += N - 1;
        return *this;
    }
    Sequence& Number(int v) {
        if (v < 0) Bytes[Len++] = '-';
        Len += WriteDecimal(Bytes + Len, v < 0 ? 0u - static_cast<uint32_t>(v) : uint32_t(v));
        return *this;
    }
    void Send() const { Emit(reinterpret_cast<const uint8_t*>(Bytes), Len); }
};

bool ValidColour(int c) {
    return c >= 0 && c <= 15;
}

// The sequence that sets `colour` for the caller.
void ForegroundSequence(int colour, Sequence& sequence) {
    const int n = ForegroundCodes[colour];
    if (n < 100) {
        sequence.Add("[0;").Number(n).Add("m");
    } else {
        sequence.Add("[1;").Number(n - 100).Add("m");
    }
}

// SetForeground but for the sending: the local colour and the record of the colour sent
// change at once, and `sequence` receives what the caller must be sent (false: nothing).
bool ForegroundChange(int colour, Sequence& sequence) {
    if (!Door.AnsiEnabled || !ValidColour(colour)) return false;
    if (colour == Door.LastForeground) return false;
    Door.LastForeground = static_cast<uint8_t>(colour);
    LocalForeground(colour);
    if (Door.LocalMode) return false;
    ForegroundSequence(colour, sequence);
    return true;
}

int FoldBackground(int b) {
    return b > 7 ? b - 8 : b;
}

// The bytes of a text gathered for one Emit, which changes nothing but the number of calls:
// each byte still meets its polls. A code without effect lets the text on both sides of it go
// out together, and so does a colour whose sequence the local interpreter takes in its place
// among the bytes; any other code that acts on the local screen at once first sends what came
// before it.
struct Gathered {
    uint8_t Bytes[512];
    size_t Len = 0;
    ColourAt Colours[sizeof Bytes / 4];
    size_t ColourCount = 0;
    void Add(const uint8_t* bytes, size_t n) {
        while (n > 0) {
            const size_t k = std::min(n, sizeof Bytes - Len);
            std::memcpy(Bytes + Len, bytes, k);
            Len += k;
            bytes += k;
            n -= k;
            if (Len == sizeof Bytes) Send();
        }
    }
    void Add(uint8_t b) { Add(&b, 1); }
    // The colour sent once the bytes gathered are out.
    int Foreground() const {
        return ColourCount > 0 ? Colours[ColourCount - 1].Foreground : Door.LastForeground;
    }
    void AddColour(int colour, const Sequence& sequence) {
        if (ColourCount == sizeof Colours / sizeof Colours[0]) Send();
        Colours[ColourCount++] = {Len, static_cast<uint8_t>(colour)};
        Add(reinterpret_cast<const uint8_t*>(sequence.Bytes), sequence.Len);
    }
    void Send() {
        const size_t n = Len, count = ColourCount;
        Len = 0;
        ColourCount = 0;
        if (n > 0) EmitColoured(Bytes, n, Colours, count);
    }
};

// SetForeground would change something.
bool ColourChanges(int colour) {
    return Door.AnsiEnabled && ValidColour(colour) && colour != Door.LastForeground;
}

// The walk over one text of backtick codes (the text is never empty here).
void WalkText(const uint8_t* text, size_t n) {
    TextClockScope clock;
    Gathered out;
    // On the line in ANSI the interpreter meets each colour's sequence where it begins, so the
    // colour is taken there too.
    const bool inPlace = !Door.LocalMode && Door.Drop.GraphicsMode == GraphicsAnsi;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = text[i];
        if (c != Backtick) {
            const void* next = std::memchr(text + i + 1, Backtick, n - i - 1);
            const size_t j = next != nullptr ? size_t(static_cast<const uint8_t*>(next) - text) : n;
            out.Add(text + i, j - i);
            i = j - 1;
            continue;
        }
        if (i + 1 == n) {
            out.Add(c);
            break;
        }
        uint8_t code = Upper(text[i + 1]);
        int colour = CodeColour(code);
        if (colour > 0) {
            ++i;
            if (inPlace) {
                if (!Door.AnsiEnabled || colour == out.Foreground()) continue;
                Sequence sequence;
                ForegroundSequence(colour, sequence);
                out.AddColour(colour, sequence);
                continue;
            }
            if (!ColourChanges(colour)) continue;
            // The text before it goes out in the colour before it.
            out.Send();
            Sequence sequence;
            if (ForegroundChange(colour, sequence)) {
                out.Add(reinterpret_cast<const uint8_t*>(sequence.Bytes), sequence.Len);
            }
        } else if (code == 'B') {
            ++i;
        } else if (code == '*') {
            if (i + 3 >= n) break;  // fewer than two characters after the code
            std::string digits(reinterpret_cast<const char*>(text + i + 2), 2);
            int32_t column = 0;
            if (ParseWholeNumber(digits, column) && column >= 0) {
                out.Send();
                GotoXY(static_cast<int16_t>(column), static_cast<int16_t>(ScreenWhereY()));
            }
            i += 3;
        } else {
            out.Add(Backtick);  // not a code: the next character is taken on its own
        }
    }
    out.Send();
}

}  // namespace

void SendText(std::string_view text) {
    if (text.empty()) return;
    WalkText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Print(std::string_view text) {
    SendText(text);
}

void PrintLn(std::string_view text) {
    // The line end joins the text before the walk and the whole is cut to a short string.
    uint8_t line[MaxText];
    size_t n = std::min(text.size(), MaxText);
    std::memcpy(line, text.data(), n);
    if (n < MaxText) line[n++] = '\r';
    if (n < MaxText) line[n++] = '\n';
    WalkText(line, n);

    ++Door.LineCounter;
    // At or past the last row: a cursor placed low on the page must not run the count around.
    if (Door.LineCounter >= 24) {
        Door.LineCounter = 1;
        if (Door.PagingEnabled) MorePrompt();
    }
}

void ClearScreen() {
    // The form feed through the local interpreter clears the window itself (inside a sequence
    // too: the interpreter shows what it collected and then acts on it).
    const bool cleared = !Door.LocalMode && Door.Drop.GraphicsMode == GraphicsAnsi;
    if (!Door.LocalMode) PutChar(12);
    if (!cleared) ScreenClear();
    Door.LineCounter = 1;
    Door.LastForeground = NoColourYet;
}

void ClearToEol() {
    if (!Door.LocalMode) Sequence().Add("[K").Send();
    ScreenClearToEol();
}

void SetForeground(int colour) {
    Sequence sequence;
    if (ForegroundChange(colour, sequence)) sequence.Send();
}

void SetBackground(int colour) {
    if (!Door.AnsiEnabled || !ValidColour(colour)) return;
    int b = FoldBackground(colour);
    LocalBackground(b);
    if (Door.LocalMode) return;
    Sequence().Add("[").Number(BackgroundCodes[b]).Add("m").Send();
}

void SetColour(int foreground, int background) {
    if (!Door.AnsiEnabled || !ValidColour(foreground) || !ValidColour(background)) return;
    LocalForeground(foreground);
    Door.LastForeground = static_cast<uint8_t>(foreground);
    int b = FoldBackground(background);
    LocalBackground(b);
    if (Door.LocalMode) return;
    int n = ForegroundCodes[foreground];
    int m = BackgroundCodes[b];
    if (n < 100) {
        Sequence().Add("[0;").Number(n).Add(";").Number(m).Add("m").Send();
    } else {
        Sequence().Add("[1;").Number(n - 100).Add(";").Number(m).Add("m").Send();
    }
}

void GotoXY(int16_t x, int16_t y) {
    ScreenGotoXY(x, y);
    Door.LineCounter = static_cast<uint8_t>(y);
    if (Door.LocalMode) return;
    Sequence().Add("[").Number(y).Add(";").Number(x).Add("f").Send();
}

void MorePrompt() {
    Print("<More>");
    uint8_t key = 0;
    WaitKey(key);
    Print("\b\b\b\b\b\b      \b\b\b\b\b\b");
    ClearScreen();
}

void LocalForeground(int colour) {
    ScreenSetForeground(colour);
    Door.CurrentForeground = static_cast<int16_t>(colour);
}

void LocalBackground(int colour) {
    ScreenSetBackground(colour);
    Door.CurrentBackground = static_cast<int16_t>(colour);
}
