// The terminal key decoder as a state table: each row is {state, first byte, last byte,
// action, next state}; the first matching row of the current state applies.
#include "platform/keydecoder.h"

namespace {

// Turns terminal bytes into PC keys one byte at a time, keeping progress in the caller's
// KeyDecoder so a sequence may be split across reads. A feed finds the row for the current state
// and byte, runs its action, then moves to the row's next state. Parameters collected on the way
// choose the scan code at the final byte. Ground must stay 0, the state a new KeyDecoder starts
// in.
enum State : uint8_t { Ground, Escape, Csi, CsiBracket, Ss3 };
enum Action : uint8_t {
    Emit,
    Start,
    Param,
    NextParam,
    CsiFinal,
    LinuxFkey,
    Ss3Final,
    Drop,
    EscAgain
};

struct Row {
    uint8_t State, First, Last, Act, Next;
};

// Order matters: narrow rows precede the wide ones they overlap, so '[' in Csi reaches CsiBracket
// before the 0x40..0x7E row takes it as a final. Each state ends with a 0x00..0xFF row, so every
// byte finds a match.
constexpr Row Rows[] = {
    {Ground, 0x1B, 0x1B, Start, Escape},
    {Ground, 0x00, 0x00, Drop, Ground},  // a typed NUL would pose as an extended key's prefix
    {Ground, 0x00, 0xFF, Emit, Ground},
    {Escape, '[', '[', Drop, Csi},
    {Escape, 'O', 'O', Drop, Ss3},
    {Escape, 0x1B, 0x1B, EscAgain, Escape},
    {Escape, 0x00, 0xFF, Drop, Ground},  // Alt+key and the like: swallowed
    {Csi, '0', '9', Param, Csi},
    {Csi, ';', ';', NextParam, Csi},
    {Csi, '[', '[', Drop, CsiBracket},
    {Csi, 0x20, 0x3F, Drop, Csi},  // other parameter and intermediate bytes
    {Csi, 0x40, 0x7E, CsiFinal, Ground},
    {Csi, 0x00, 0xFF, Drop, Ground},
    {CsiBracket, 'A', 'E', LinuxFkey, Ground},
    {CsiBracket, 0x00, 0xFF, Drop, Ground},
    {Ss3, '0', '9', Drop, Ss3},  // modifier digits some terminals put here
    {Ss3, 0x40, 0x7E, Ss3Final, Ground},
    {Ss3, 0x00, 0xFF, Drop, Ground},
};

constexpr uint8_t F1 = 59, Up = 72, Down = 80, Left = 75, Right = 77, Home = 71, End = 79,
                  PgUp = 73, PgDn = 81, Ins = 82, Del = 83;

// Scan 0 means an unknown key and adds nothing, so no lone NUL prefix reaches the output.
void EmitScan(uint8_t scan, std::string& out) {
    if (scan == 0) return;
    out.push_back('\0');
    out.push_back(static_cast<char>(scan));
}

// Final letters shared by CSI and SS3: arrows, Home, End, F1..F4.
uint8_t LetterKey(uint8_t b) {
    switch (b) {
        case 'A':
            return Up;
        case 'B':
            return Down;
        case 'C':
            return Right;
        case 'D':
            return Left;
        case 'H':
            return Home;
        case 'F':
            return End;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return static_cast<uint8_t>(F1 + (b - 'P'));
        default:
            return 0;
    }
}

// The numbers skip 16, hence two ranges: 15 gives 59 + 4 = 63 (F5) and 17 gives 59 + 5 = 64 (F6).
uint8_t TildeKey(int p) {
    switch (p) {
        case 1:
        case 7:
            return Home;
        case 2:
            return Ins;
        case 3:
            return Del;
        case 4:
        case 8:
            return End;
        case 5:
            return PgUp;
        case 6:
            return PgDn;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return static_cast<uint8_t>(F1 + (p - 11));
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return static_cast<uint8_t>(F1 + 5 + (p - 17));
        default:
            return 0;
    }
}

void Clear(KeyDecoder& d) {
    d.ParamCount = 0;
    for (int& p : d.Params) p = 0;
}

}  // namespace

void KeyDecoderFeed(KeyDecoder& d, uint8_t b, std::string& out) {
    for (const Row& r : Rows) {
        if (r.State != d.State || b < r.First || b > r.Last) continue;
        switch (r.Act) {
            case Emit:
                out.push_back(static_cast<char>(b));
                break;
            case Start:
                Clear(d);
                break;
            case Param:
                if (d.ParamCount == 0) d.ParamCount = 1;
                // The test precedes the multiplication, so a value stops growing at 99999 at most;
                // digits beyond the fourth parameter are ignored.
                if (d.ParamCount <= 4 && d.Params[d.ParamCount - 1] < 10000)
                    d.Params[d.ParamCount - 1] = d.Params[d.ParamCount - 1] * 10 + (b - '0');
                break;
            case NextParam:
                // An empty first parameter still counts: in ESC [ ; 5 A the 5 lands in Params[1].
                if (d.ParamCount == 0) d.ParamCount = 1;
                // Stops at 5, one past the array, which marks the surplus that Param discards.
                if (d.ParamCount < 5) d.ParamCount++;
                break;
            case CsiFinal:
                // Only the first parameter is used, and only for '~', so ESC [ 1 ; 5 A gives plain
                // Up.
                EmitScan(b == '~' ? TildeKey(d.Params[0]) : LetterKey(b), out);
                break;
            case LinuxFkey:
                EmitScan(static_cast<uint8_t>(F1 + (b - 'A')), out);
                break;
            case Ss3Final:
                EmitScan(LetterKey(b), out);
                break;
            case EscAgain:
                // The earlier ESC becomes a key, while this one stays pending and may still open a
                // sequence.
                out.push_back('\x1b');
                break;
            case Drop:
                break;
        }
        d.State = r.Next;
        return;
    }
}

bool KeyDecoderPending(const KeyDecoder& d) {
    return d.State != Ground;
}

void KeyDecoderFlush(KeyDecoder& d, std::string& out) {
    // Only Escape yields a key; in later states the ESC already belongs to a sequence.
    if (d.State == Escape) out.push_back('\x1b');
    d.State = Ground;
    Clear(d);
}

std::string DecodeTerminalKeys(const std::string& bytes) {
    KeyDecoder d;
    std::string out;
    for (char c : bytes) KeyDecoderFeed(d, static_cast<uint8_t>(c), out);
    KeyDecoderFlush(d, out);
    return out;
}
