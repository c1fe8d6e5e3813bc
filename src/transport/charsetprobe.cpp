// OSTREL_CHARSET=auto: whether the caller's terminal is UTF-8, asked once at start-up. At the
// start of a line the probe sends one two-byte UTF-8 character and asks where the cursor is
// (ESC [ 6 n): a UTF-8 terminal shows one glyph and answers column 2, a CP437 terminal shows
// two and answers column 3. The line is erased at once, before the answer comes, so the
// caller's screen keeps no mark. The answer is taken out of what the caller sends, also when it
// comes late; a terminal that never answers is CP437.
#include "platform/oslayer.h"
#include "platform/platform.h"
#include "transport/com.h"

namespace {

// CR, e acute in UTF-8, the cursor report request, then CR and erase to the end of the line.
constexpr uint8_t Probe[] = {'\r', 0xC3, 0xA9, 27, '[', '6', 'n', '\r', 27, '[', 'K'};
constexpr int ProbeSliceMs = 20;

enum : uint8_t { Idle, AfterEsc, AfterBracket, InRow, AfterSemicolon, InColumn };

}  // namespace

size_t CursorAnswerTake(CursorAnswer& a, uint8_t b, uint8_t* keys) {
    const auto hold = [&](uint8_t state) {
        a.Held[a.HeldLength++] = b;
        a.State = state;
        return size_t{0};
    };
    const bool digit = b >= '0' && b <= '9';
    // Four digits are more than any terminal's rows or columns.
    const bool room = a.HeldLength < sizeof a.Held - 1 && a.Digits < 4;
    switch (a.State) {
        case AfterEsc:
            if (b == '[') return hold(AfterBracket);
            break;
        case AfterBracket:
            if (digit) return a.Digits = 1, hold(InRow);
            break;
        case InRow:
            if (digit && room) return ++a.Digits, hold(InRow);
            if (b == ';') return a.Digits = 0, a.Reading = 0, hold(AfterSemicolon);
            break;
        case AfterSemicolon:
        case InColumn:
            if (digit && room)
                return ++a.Digits, a.Reading = a.Reading * 10 + (b - '0'), hold(InColumn);
            if (b == 'R' && a.State == InColumn) {
                a = CursorAnswer{.Answered = true, .Column = a.Reading};
                return 0;
            }
            break;
        default:
            break;
    }
    // Not an answer after all: what was held is the caller's, and this byte may start one.
    const size_t n = CursorAnswerRelease(a, keys);
    if (b == 27) {
        hold(AfterEsc);
        return n;
    }
    keys[n] = b;
    return n + 1;
}

size_t CursorAnswerRelease(CursorAnswer& a, uint8_t* keys) {
    size_t n = 0;
    for (uint8_t i = 0; i < a.HeldLength; ++i) keys[n++] = a.Held[i];
    // A whole answer taken earlier stays taken.
    a = CursorAnswer{.Answered = a.Answered, .Column = a.Column};
    return n;
}

CharsetFinding ProbeCallerCharset(ComPortHandle& port, bool ansi) {
    CharsetFinding f;
    if (!LineFilterAwaitsCharset()) return f;
    if (!ansi) {
        // A caller without ANSI would see the request as text.
        LineFilterSettleCharset(false, false);
        f.Kind = CharsetFinding::Plain;
        return f;
    }
    LineFilterListenForCursor();
    ComQueue(port, Probe, sizeof Probe);
    ComDrain();
    const int64_t start = Os.MonotonicMs();
    int column = -1;
    for (;;) {
        ComFillReceive(port);
        column = LineFilterCursorColumn();
        const int64_t left = CharsetProbeWaitMs - (Os.MonotonicMs() - start);
        if (column >= 0 || left <= 0 || !ComCarrier(port) || HangupSignalled) break;
        const int slice = int(left < ProbeSliceMs ? left : ProbeSliceMs);
        // Keys typed ahead wait in the receive buffer, where a wait for input returns at once.
        if (ComByteReady(port)) {
            Os.Sleep(slice);
        } else {
            ComWaitInput(-1, slice);
        }
    }
    f.Column = column;
    f.Kind = column == 2   ? CharsetFinding::Utf8
             : column >= 0 ? CharsetFinding::Cp437
                           : CharsetFinding::NoAnswer;
    LineFilterSettleCharset(f.Kind == CharsetFinding::Utf8, column < 0);
    return f;
}

std::string CharsetFindingText(const CharsetFinding& f) {
    switch (f.Kind) {
        case CharsetFinding::Utf8:
            return "caller's terminal UTF-8 (the cursor probe's answer: column 2)";
        case CharsetFinding::Cp437:
            return "caller's terminal CP437 (the cursor probe's answer: column " +
                   std::to_string(f.Column) + ")";
        case CharsetFinding::NoAnswer:
            return "caller's terminal CP437 (no answer to the cursor probe in " +
                   std::to_string(CharsetProbeWaitMs) + " ms)";
        case CharsetFinding::Plain:
            return "caller's terminal CP437 (a caller without ANSI is not probed)";
        case CharsetFinding::NotAsked:
            break;
    }
    return "";
}
