// Colour-coded output: backtick codes become ANSI colour and cursor sequences for the caller
// and the same changes on the local screen; every byte polls the watchdogs on its way out.
// Texts are walked in place and sequences built on the stack, so a byte costs no allocation.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "door/door.h"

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
    Sequence& Add(const char* s) {
        size_t n = std::strlen(s);
        std::memcpy(Bytes + Len, s, n);
        Len += n;
        return *this;
    }
    Sequence& Number(int v) {
        auto r = std::to_chars(Bytes + Len, Bytes + sizeof Bytes, v);
        Len = static_cast<size_t>(r.ptr - Bytes);
        return *this;
    }
    void Send() const { Emit(reinterpret_cast<const uint8_t*>(Bytes), Len); }
};

bool ValidColour(int c) {
    return c >= 0 && c <= 15;
}

// SetForeground but for the sending: the local colour and the record of the colour sent
// change at once, and `sequence` receives what the caller must be sent (false: nothing).
bool ForegroundChange(int colour, Sequence& sequence) {
    if (!Door.AnsiEnabled || !ValidColour(colour)) return false;
    if (colour == Door.LastForeground) return false;
    Door.LastForeground = static_cast<uint8_t>(colour);
    LocalForeground(colour);
    if (Door.LocalMode) return false;
    int n = ForegroundCodes[colour];
    if (n < 100) {
        sequence.Add("[0;").Number(n).Add("m");
    } else {
        sequence.Add("[1;").Number(n - 100).Add("m");
    }
    return true;
}

int FoldBackground(int b) {
    return b > 7 ? b - 8 : b;
}

bool Printable(uint8_t c) {
    return c >= 32 && c <= 126;
}

constexpr uint8_t Bell = 7;
constexpr uint8_t Escape = 27;

// Where a sequence of the form ESC [ digits, ';', '=' or '?' and one final byte that begins
// at bytes[i] ends within bytes[..k]; i + 1 for any other byte, or one cut short.
size_t SequenceEnd(const uint8_t* bytes, size_t i, size_t k) {
    if (bytes[i] != Escape || !AnsiAtGround() || i + 2 >= k || bytes[i + 1] != '[') return i + 1;
    for (size_t j = i + 2; j < k; ++j) {
        const uint8_t c = bytes[j];
        if ((c >= '0' && c <= '9') || c == ';' || c == '=' || c == '?') continue;
        return c >= 0x40 && c <= 0x7E ? j + 1 : i + 1;
    }
    return i + 1;
}

// The tick count for a byte's polls: the text's reading inside a text, else the clock's.
int32_t OutputTicks() {
    if (Door.TextClock == TextClockNone) return BiosTicks();
    if (Door.TextClock == TextClockStale) {
        Door.TextTicks = BiosTicks();
        Door.TextClock = TextClockHeld;
    }
    return Door.TextTicks;
}

// Time may have passed: the next byte of the text reads the clock again.
void ReadClockAnew() {
    if (Door.TextClock == TextClockHeld) Door.TextClock = TextClockStale;
}

// Bytes to the line, as PutChar's sending step does for each of them.
void SendToLine(const uint8_t* bytes, size_t n, bool sendable) {
    if (Door.LocalMode || !sendable) return;
    ComQueue(Door.ComPort, bytes, n);
    if (ComError != 0) {
        ConsoleMessageLn("");
        ConsoleMessageLn("Failed TO PutChar!");
        Halt(0);
    }
}

// The bytes one pass of polls covers, to the line and the local screen in order. A byte
// whose local effect can take time (the bell's tone) or write to the line (the interpreter's
// cursor report) ends the run after it, so the next byte polls afresh and reads the clock
// anew. Returns the bytes done.
size_t SendRun(const uint8_t* bytes, size_t k, bool sendable) {
    if (Door.Drop.GraphicsMode != GraphicsAnsi) {
        for (size_t i = 0; i < k; ++i) {
            SendToLine(bytes + i, 1, sendable);
            ScreenWriteChar(bytes[i]);
            if (bytes[i] == Bell) {
                ReadClockAnew();
                return i + 1;
            }
        }
        return k;
    }
    size_t i = 0;
    while (i < k) {
        if (Printable(bytes[i]) && AnsiAtGround()) {
            size_t j = i + 1;
            while (j < k && Printable(bytes[j])) ++j;
            SendToLine(bytes + i, j - i, sendable);
            ScreenWriteTextNoWrap(bytes + i, j - i);
            i = j;
            continue;
        }
        // A whole sequence goes to the line in one piece: only its final byte can make the
        // interpreter answer, and that answer follows every byte before it either way.
        const size_t end = Printable(bytes[i]) ? i + 1 : SequenceEnd(bytes, i, k);
        SendToLine(bytes + i, end - i, sendable);
        while (i < end) {
            const uint8_t b = bytes[i++];
            Door.CursorReported = false;
            AnsiPutByte(b);
            if (b == Bell || Door.CursorReported) {
                ReadClockAnew();
                return i;
            }
        }
    }
    return k;
}

// The walk of a text takes one reading of the clock for all its bytes; the end of the walk,
// however it ends, lets the next byte read the clock itself.
struct TextClockScope {
    uint8_t Outer = Door.TextClock;
    TextClockScope() {
        if (Outer == TextClockNone) Door.TextClock = TextClockStale;
    }
    ~TextClockScope() { Door.TextClock = Outer; }
    TextClockScope(const TextClockScope&) = delete;
    TextClockScope& operator=(const TextClockScope&) = delete;
};

// The bytes of a text gathered for one Emit, which changes nothing but the number of calls:
// each byte still meets its polls. A code without effect lets the text on both sides of it go
// out together; a code that acts on the local screen at once first sends what came before it.
struct Gathered {
    uint8_t Bytes[512];
    size_t Len = 0;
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
    void Send() {
        const size_t n = Len;
        Len = 0;
        if (n > 0) Emit(Bytes, n);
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
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = text[i];
        if (c != Backtick) {
            size_t j = i + 1;
            while (j < n && text[j] != Backtick) ++j;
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

void FollowConsoleColours(int foreground, int background) {
    Door.CurrentForeground = static_cast<int16_t>(foreground);
    Door.CurrentBackground = static_cast<int16_t>(background);
}

// Straight to the transport: through PutChar the report would come back to the interpreter.
void ReplyToCaller(const uint8_t* bytes, size_t n) {
    if (Door.LocalMode) return;
    Door.CursorReported = true;
    for (size_t i = 0; i < n; ++i) {
        if (ComCanSend(Door.ComPort)) ComSendByte(Door.ComPort, bytes[i]);
    }
}

}  // namespace

const AnsiHooks DoorAnsiHooks = {FollowConsoleColours, ReplyToCaller};

void Emit(const uint8_t* bytes, size_t n) {
    size_t i = 0;
    while (i < n) {
        // The polls of byte i, in PutChar's order, on one reading of the clock.
        const int32_t now = OutputTicks();
        ShowTimeLeftAt(now);
        PollWatchdogs(now);
        DrawStatusLine();
        // A full transmit buffer makes ComCanSend wait for the line: time passes, so the byte
        // after this one polls afresh.
        const bool mayWait = !Door.LocalMode && ComTransmitRoom() == 0;
        const bool sendable = Door.LocalMode || ComCanSend(Door.ComPort);
        if (mayWait) ReadClockAnew();
        // The bytes after it that would meet the same polls with the same outcome: the same
        // reading and timers, the line untouched (nothing drains before the buffer is full),
        // and turns of the status line and the time left that only count.
        size_t k = std::min({n - i, StatusTurnsThatOnlyCount() + 1, Door.LongestRun});
        const size_t quiet = TimeLeftQuietCalls();
        if (quiet != SIZE_MAX) k = std::min(k, quiet + 1);
        if (!Door.LocalMode) k = sendable && !mayWait ? std::min(k, ComTransmitRoom()) : 1;
        const size_t done = SendRun(bytes + i, std::max<size_t>(k, 1), sendable);
        SkipStatusTurns(done - 1);
        SkipTimeLeftCalls(done - 1);
        i += done;
    }
}

void PutChar(uint8_t b) {
    Emit(&b, 1);
}

void SendText(const std::string& text) {
    if (text.empty()) return;
    WalkText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Print(const std::string& text) {
    SendText(text);
}

void PrintLn(const std::string& text) {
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
    if (!Door.LocalMode) PutChar(12);
    ScreenClear();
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
