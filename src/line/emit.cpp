// The one way out for the caller's bytes: Emit makes the polls of a byte (the time left, the
// watchdogs, the status-line turn, room on the line) once for all the bytes they cover, then
// puts those bytes on the line and the local screen in one go. The local ANSI interpreter's
// results come back through its hooks.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "line/line.h"

namespace {

bool Printable(uint8_t c) {
    return c >= 32 && c <= 126;
}

// Where the run of printable bytes that starts at bytes[i] ends within bytes[..k]; eight bytes
// at a time while none of them is below 32 or above 126.
size_t PrintableEnd(const uint8_t* bytes, size_t i, size_t k) {
    constexpr uint64_t Ones = 0x0101010101010101ULL, Highs = 0x8080808080808080ULL;
    for (; i + 8 <= k; i += 8) {
        uint64_t x;
        std::memcpy(&x, bytes + i, 8);
        const uint64_t below32 = (x - 32 * Ones) & ~x;
        const uint64_t above126 = (x + Ones) | x;
        if ((below32 | above126) & Highs) break;
    }
    while (i < k && Printable(bytes[i])) ++i;
    return i;
}

constexpr uint8_t Bell = 7;
constexpr uint8_t Escape = 27;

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
    if (Com.ComError != 0) {
        ConsoleMessageLn("");
        ConsoleMessageLn("Failed TO PutChar!");
        Halt(0);
    }
}

// The colours still to take, as offsets from the start of the run in hand.
struct Colours {
    const ColourAt* Next;
    const ColourAt* End;
    size_t Base;  // where the run starts in the bytes the offsets count
    // Takes the colours due at offset i of the run; returns where the next one is due.
    size_t TakeDue(size_t i) {
        while (Next != End && Next->At <= Base + i) {
            Door.LastForeground = Next->Foreground;
            LocalForeground(Next->Foreground);
            ++Next;
        }
        return Next != End ? Next->At - Base : SIZE_MAX;
    }
};

// The bytes one pass of polls covers, to the line and the local screen in order. A byte
// whose local effect can take time (the bell's tone) or write to the line (the interpreter's
// cursor report) ends the run after it, so the next byte polls afresh and reads the clock
// anew. Returns the bytes done.
size_t SendRun(const uint8_t* bytes, size_t k, bool sendable, Colours& colours) {
    if (Door.Drop.GraphicsMode != GraphicsAnsi) {
        for (size_t i = 0; i < k; ++i) {
            colours.TakeDue(i);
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
        const size_t due = std::min(k, colours.TakeDue(i));
        if (Printable(bytes[i]) && AnsiAtGround()) {
            const size_t j = PrintableEnd(bytes, i + 1, due);
            SendToLine(bytes + i, j - i, sendable);
            ScreenWriteTextNoWrap(bytes + i, j - i);
            i = j;
            continue;
        }
        // A whole sequence goes to the line in one piece: only its final byte can make the
        // interpreter answer, and that answer follows every byte before it either way.
        // So do the other bytes up to the next printable one, an ESC or a bell, which neither
        // leave the ground state nor answer.
        const size_t sequence = AnsiSequenceLength(bytes + i, due - i);
        size_t end = sequence > 0 ? i + sequence : i + 1;
        if (sequence == 0 && AnsiAtGround() && bytes[i] != Escape && bytes[i] != Bell) {
            while (end < due && !Printable(bytes[end]) && bytes[end] != Escape &&
                   bytes[end] != Bell)
                ++end;
        }
        SendToLine(bytes + i, end - i, sendable);
        Door.CursorReported = false;
        AnsiPutBytes(bytes + i, end - i);
        const bool bell = bytes[i] == Bell;
        i = end;
        if (bell || Door.CursorReported) {
            ReadClockAnew();
            return i;
        }
    }
    return k;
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

TextClockScope::TextClockScope() : Outer(Door.TextClock) {
    if (Outer == TextClockNone) Door.TextClock = TextClockStale;
}

TextClockScope::~TextClockScope() {
    Door.TextClock = Outer;
}

const AnsiHooks DoorAnsiHooks = {FollowConsoleColours, ReplyToCaller};

void Emit(const uint8_t* bytes, size_t n) {
    EmitColoured(bytes, n, nullptr, 0);
}

void EmitColoured(const uint8_t* bytes, size_t n, const ColourAt* colours, size_t count) {
    Colours due{colours, colours + count, 0};
    size_t i = 0;
    while (i < n) {
        // A colour due at the first byte is taken before its polls, as when it was set
        // between two Emits.
        due.Base = i;
        due.TakeDue(0);
        // The polls of byte i, in PutChar's order, on one reading of the clock. The turn's own
        // polls, the time limit and the carrier at the same reading, are PutChar's last two.
        const int32_t now = OutputTicks();
        ShowTimeLeftAt(now);
        PollWatchdogs(now, PutCharWatchdogs);
        StatusLineTurn();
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
        const size_t done = SendRun(bytes + i, std::max<size_t>(k, 1), sendable, due);
        SkipStatusTurns(done - 1);
        SkipTimeLeftCalls(done - 1);
        i += done;
    }
}

void PutChar(uint8_t b) {
    Emit(&b, 1);
}
