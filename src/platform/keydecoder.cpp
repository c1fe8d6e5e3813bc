// The terminal key decoder as a state table in the form of platform/statetable.h, and the keys
// of the final bytes as tables.
#include "platform/keydecoder.h"

#include "platform/keys.h"
#include "platform/statetable.h"

namespace {

enum State : uint8_t { Ground, Escape, Csi, CsiBracket, Ss3 };
enum class KeyAction : uint8_t {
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

using KeyRow = StateRow<KeyAction, State>;

// Rows are tried in order; the last row of each state catches everything.
constexpr KeyRow GroundRows[] = {
    {0x1B, 0x1B, KeyAction::Start, Escape},
    {0x00, 0x00, KeyAction::Drop, Ground},  // a typed NUL would pose as an extended key's prefix
    {0x00, 0xFF, KeyAction::Emit, Ground},
};
constexpr KeyRow EscapeRows[] = {
    {'[', '[', KeyAction::Drop, Csi},
    {'O', 'O', KeyAction::Drop, Ss3},
    {0x1B, 0x1B, KeyAction::EscAgain, Escape},
    {0x00, 0xFF, KeyAction::Drop, Ground},  // Alt+key and the like: swallowed
};
constexpr KeyRow CsiRows[] = {
    {'0', '9', KeyAction::Param, Csi},
    {';', ';', KeyAction::NextParam, Csi},
    {'[', '[', KeyAction::Drop, CsiBracket},
    {0x20, 0x3F, KeyAction::Drop, Csi},  // other parameter and intermediate bytes
    {0x40, 0x7E, KeyAction::CsiFinal, Ground},
    {0x00, 0xFF, KeyAction::Drop, Ground},
};
constexpr KeyRow CsiBracketRows[] = {
    {'A', 'E', KeyAction::LinuxFkey, Ground},
    {0x00, 0xFF, KeyAction::Drop, Ground},
};
constexpr KeyRow Ss3Rows[] = {
    {'0', '9', KeyAction::Drop, Ss3},  // modifier digits some terminals put here
    {0x40, 0x7E, KeyAction::Ss3Final, Ground},
    {0x00, 0xFF, KeyAction::Drop, Ground},
};

// By state: Ground, Escape, Csi, CsiBracket, Ss3.
constexpr StateLookup<KeyAction, State> Lookups[] = {
    ExpandRows(GroundRows),     ExpandRows(EscapeRows), ExpandRows(CsiRows),
    ExpandRows(CsiBracketRows), ExpandRows(Ss3Rows),
};

// The keys of final bytes, and of the parameter before a final '~'.
struct KeyOf {
    int Code;  // the final byte, or the parameter
    uint8_t Scan;
};
// Final letters shared by CSI and SS3: arrows, Home, End, F1..F4.
constexpr KeyOf LetterKeys[] = {
    {'A', ScanUp},  {'B', ScanDown}, {'C', ScanRight},  {'D', ScanLeft},   {'H', ScanHome},
    {'F', ScanEnd}, {'P', ScanF1},   {'Q', ScanF1 + 1}, {'R', ScanF1 + 2}, {'S', ScanF1 + 3},
};
constexpr KeyOf TildeKeys[] = {
    {1, ScanHome},    {7, ScanHome},    {2, ScanIns},     {3, ScanDel},     {4, ScanEnd},
    {8, ScanEnd},     {5, ScanPgUp},    {6, ScanPgDn},    {11, ScanF1},     {12, ScanF1 + 1},
    {13, ScanF1 + 2}, {14, ScanF1 + 3}, {15, ScanF1 + 4}, {17, ScanF1 + 5}, {18, ScanF1 + 6},
    {19, ScanF1 + 7}, {20, ScanF1 + 8}, {21, ScanF10},
};

template <size_t N>
uint8_t KeyFor(const KeyOf (&keys)[N], int code) {
    for (const KeyOf& k : keys) {
        if (k.Code == code) return k.Scan;
    }
    return 0;
}

// Scan 0 means an unknown key and adds nothing, so no lone NUL prefix reaches the output.
void EmitScan(uint8_t scan, std::string& out) {
    if (scan == 0) return;
    out.push_back('\0');
    out.push_back(static_cast<char>(scan));
}

void FlushCharacter(KeyDecoder& d, std::string& out) {
    uint8_t keys[Utf8KeysMost];
    const size_t n = Utf8KeysFlush(d.Utf8, keys);
    out.append(reinterpret_cast<const char*>(keys), n);
}

void Clear(KeyDecoder& d) {
    d.ParamCount = 0;
    for (int& p : d.Params) p = 0;
}

}  // namespace

void KeyDecoderFeed(KeyDecoder& d, uint8_t b, std::string& out) {
    const auto cell = Lookups[d.State][b];
    switch (cell.Act) {
        case KeyAction::Emit: {
            uint8_t keys[Utf8KeysMost];
            const size_t n = Utf8KeysFrom(d.Utf8, b, keys);
            out.append(reinterpret_cast<const char*>(keys), n);
            break;
        }
        case KeyAction::Start:
            FlushCharacter(d, out);
            Clear(d);
            break;
        case KeyAction::Param:
            if (d.ParamCount == 0) d.ParamCount = 1;
            if (d.ParamCount <= 4 && d.Params[d.ParamCount - 1] < 10000)
                d.Params[d.ParamCount - 1] = d.Params[d.ParamCount - 1] * 10 + (b - '0');
            break;
        case KeyAction::NextParam:
            if (d.ParamCount == 0) d.ParamCount = 1;
            if (d.ParamCount < 5) d.ParamCount++;
            break;
        case KeyAction::CsiFinal:
            EmitScan(b == '~' ? KeyFor(TildeKeys, d.Params[0]) : KeyFor(LetterKeys, b), out);
            break;
        case KeyAction::LinuxFkey:
            EmitScan(static_cast<uint8_t>(ScanF1 + (b - 'A')), out);
            break;
        case KeyAction::Ss3Final:
            EmitScan(KeyFor(LetterKeys, b), out);
            break;
        case KeyAction::EscAgain:
            out.push_back('\x1b');
            break;
        case KeyAction::Drop:
            break;
    }
    d.State = cell.Next;
}

bool KeyDecoderPending(const KeyDecoder& d) {
    return d.State != Ground || Utf8KeysPending(d.Utf8);
}

void KeyDecoderFlush(KeyDecoder& d, std::string& out) {
    FlushCharacter(d, out);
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
