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

void SendBytes(const char* bytes, size_t n);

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
    void Send() const { SendBytes(Bytes, Len); }
};

bool ValidColour(int c) {
    return c >= 0 && c <= 15;
}

int FoldBackground(int b) {
    return b > 7 ? b - 8 : b;
}

// The polls of the last byte that passed them all: the stretch of the burst and the timers.
struct PassedPolls {
    uint64_t In = 0;
    Timer Keyboard{};
    Timer Limit{};
};
PassedPolls Passed;

bool SameTimer(const Timer& a, const Timer& b) {
    return a.Start == b.Start && a.End == b.End;
}

bool Printable(uint8_t c) {
    return c >= 32 && c <= 126;
}

// Text the local interpreter writes at the cursor, and the line ends it acts on at once.
bool Plain(uint8_t c) {
    return (Printable(c) && c != Backtick) || c == '\r' || c == '\n';
}

// A byte of a sequence the local interpreter takes without a pause (the bell) or a reply to
// the caller (the cursor report), so the screen may follow after the whole run is queued.
bool Quiet(uint8_t c) {
    return c != 7 && c != 'n';
}

// A run of bytes after a byte whose polls all passed, in the same reading of the clock and
// with the same timers and carrier: every poll would pass again and the status line's turns
// would only count, so the run goes out at once. Plain text, or (`sequence`) the bytes of a
// sequence, which the local interpreter then takes one by one. Returns the bytes taken.
size_t FastRun(const uint8_t* text, size_t n, bool sequence) {
    if (Door.LocalMode || Passed.In == 0 || Passed.In != ClockHoldSerial()) return 0;
    if (!SameTimer(Passed.Keyboard, Door.KeyboardTimer) ||
        !SameTimer(Passed.Limit, Door.TimeLimitTimer) || !TimeLeftQuiet())
        return 0;
    const bool ansi = Door.Drop.GraphicsMode == GraphicsAnsi;
    if (sequence ? !ansi : ansi && !AnsiAtGround()) return 0;
    // Each byte's turn counts on; the turn that wraps or draws takes the byte path.
    const int16_t count = Door.PollCount;
    if (count < 1 || count >= PollCountWrap) return 0;
    size_t k = 0;
    const size_t most = std::min(n, size_t(PollCountWrap - count));
    while (k < most && (sequence ? Quiet(text[k]) : Plain(text[k]))) ++k;
    k = ComQueueWhileKnownUp(Door.ComPort, text, k);
    Door.PollCount = static_cast<int16_t>(count + k);
    if (!sequence && ansi) {
        for (size_t i = 0; i < k;) {
            size_t j = i;
            while (j < k && Printable(text[j])) ++j;
            ScreenWriteTextNoWrap(text + i, j - i);
            if (j < k) AnsiPutByte(text[j++]);
            i = j;
        }
        return k;
    }
    for (size_t i = 0; i < k; ++i) {
        if (sequence) {
            AnsiPutByte(text[i]);
        } else {
            ScreenWriteChar(text[i]);
        }
    }
    return k;
}

// A sequence is a burst of its own when the game sends it outside a text.
void SendBytes(const char* bytes, size_t n) {
    ClockHoldScope hold;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        if (size_t run = FastRun(b + i, n - i, true)) {
            i += run - 1;
            continue;
        }
        PutChar(b[i]);
    }
}

// The walk over one text of backtick codes (the text is never empty here).
void WalkText(const uint8_t* text, size_t n) {
    // Each byte polls the watchdogs; one reading of the clock serves the whole text.
    ClockHoldScope hold;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = text[i];
        if (c != Backtick) {
            if (size_t run = FastRun(text + i, n - i, false)) {
                i += run - 1;
                continue;
            }
            PutChar(c);
            continue;
        }
        if (i + 1 == n) {
            PutChar(c);
            return;
        }
        uint8_t code = Upper(text[i + 1]);
        int colour = CodeColour(code);
        if (colour > 0) {
            SetForeground(colour);
            ++i;
        } else if (code == 'B') {
            ++i;
        } else if (code == '*') {
            if (i + 3 >= n) return;  // fewer than two characters after the code
            std::string digits(reinterpret_cast<const char*>(text + i + 2), 2);
            int32_t column = 0;
            if (ParseWholeNumber(digits, column) && column >= 0) {
                GotoXY(static_cast<int16_t>(column), static_cast<int16_t>(ScreenWhereY()));
            }
            i += 3;
        } else {
            PutChar(Backtick);  // not a code: the next character is taken on its own
        }
    }
}

void FollowConsoleColours(int foreground, int background) {
    Door.CurrentForeground = static_cast<int16_t>(foreground);
    Door.CurrentBackground = static_cast<int16_t>(background);
}

// Straight to the transport: through PutChar the report would come back to the interpreter.
void ReplyToCaller(const uint8_t* bytes, size_t n) {
    if (Door.LocalMode) return;
    for (size_t i = 0; i < n; ++i) {
        if (ComCanSend(Door.ComPort)) ComSendByte(Door.ComPort, bytes[i]);
    }
}

}  // namespace

const AnsiHooks DoorAnsiHooks = {FollowConsoleColours, ReplyToCaller};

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
    if (!Door.AnsiEnabled || !ValidColour(colour)) return;
    if (colour == Door.LastForeground) return;
    Door.LastForeground = static_cast<uint8_t>(colour);
    LocalForeground(colour);
    if (Door.LocalMode) return;
    int n = ForegroundCodes[colour];
    if (n < 100) {
        Sequence().Add("[0;").Number(n).Add("m").Send();
    } else {
        Sequence().Add("[1;").Number(n - 100).Add("m").Send();
    }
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

void PutChar(uint8_t b) {
    ShowTimeLeft();
    if (!Door.LocalMode && TimerExpired(Door.KeyboardTimer)) KeyboardTimeoutExit();
    if (TimerExpired(Door.TimeLimitTimer)) TimeLimitExit();
    if (!Door.LocalMode && !ComCarrier(Door.ComPort)) CarrierLostExit();
    DrawStatusLine();
    if (!Door.LocalMode && ComCanSend(Door.ComPort)) {
        ComSendByte(Door.ComPort, b);
        if (ComError != 0) {
            ConsoleMessageLn("");
            ConsoleMessageLn("Failed TO PutChar!");
            Halt(0);
        }
    }
    if (Door.Drop.GraphicsMode == GraphicsAnsi) {
        AnsiPutByte(b);
    } else {
        ScreenWriteChar(b);
    }
    Passed = PassedPolls{ClockHoldSerial(), Door.KeyboardTimer, Door.TimeLimitTimer};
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
