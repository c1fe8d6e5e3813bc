// The caller's character set when it is UTF-8: the CP437 the game sends becomes UTF-8 through
// the operator screen's own glyph table, and each character the caller types becomes one CP437
// key, as it would be on a CP437 terminal.
#include <cstring>

#include "platform/cp437.h"
#include "transport/com.h"

namespace {

// Bytes a UTF-8 terminal must still act on; every other byte is a glyph.
bool PassesAsControl(uint8_t b) {
    return b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 13 || b == 27;
}

// The number of bytes of a sequence opened by `lead`, 0 for a byte that cannot open one.
uint8_t SequenceLength(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `b` may follow the lead byte as the second byte (overlong forms and surrogates are
// not characters).
bool SecondByteFits(uint8_t lead, uint8_t b) {
    if (b < 0x80 || b > 0xBF) return false;
    if (lead == 0xE0) return b >= 0xA0;
    if (lead == 0xED) return b <= 0x9F;
    if (lead == 0xF0) return b >= 0x90;
    if (lead == 0xF4) return b <= 0x8F;
    return true;
}

// The CP437 byte of a whole character, '?' when it has none. Only the upper half counts: the
// glyphs of the control range would be control keys here.
uint8_t Cp437Of(const uint8_t* seq, size_t n) {
    for (int b = 0x80; b < 0xFF; ++b) {
        const char* glyph = Cp437Utf8[b];
        if (std::strlen(glyph) == n && std::memcmp(glyph, seq, n) == 0) return uint8_t(b);
    }
    return '?';
}

}  // namespace

size_t CallerGlyph(uint8_t b, uint8_t* out) {
    if (b >= 0x20 && b < 0x7F) {
        out[0] = b;
        return 1;
    }
    if (b == 12) {
        // A UTF-8 terminal takes the form feed as a line feed.
        std::memcpy(out, "\x1b[2J\x1b[H", 7);
        return 7;
    }
    if (PassesAsControl(b)) {
        out[0] = b;
        return 1;
    }
    const char* glyph = Cp437Utf8[b];
    size_t n = std::strlen(glyph);
    std::memcpy(out, glyph, n);
    return n;
}

bool Utf8KeyFrom(Utf8Keys& d, uint8_t in, uint8_t& key) {
    if (d.Have > 0) {
        bool fits = d.Have == 1 ? SecondByteFits(d.Seq[0], in) : (in >= 0x80 && in <= 0xBF);
        if (fits) {
            d.Seq[d.Have++] = in;
            if (d.Have < d.Need) return false;
            key = Cp437Of(d.Seq, d.Have);
            d.Have = 0;
            return true;
        }
        d.Have = 0;  // a broken sequence is dropped; the byte that broke it starts afresh
    }
    if (in < 0x80) {
        key = in;
        return true;
    }
    d.Need = SequenceLength(in);
    if (d.Need == 0) return false;  // a stray continuation or a byte UTF-8 never uses
    d.Seq[0] = in;
    d.Have = 1;
    return false;
}
