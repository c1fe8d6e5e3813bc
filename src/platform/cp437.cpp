// CP437 to UTF-8 for showing the local screen on a terminal: the PC glyphs for the control
// range and 0x7F, glibc's iconv "CP437" for 0x80..0xFE, blanks for 0x00 and 0xFF. And back:
// each character a UTF-8 terminal types as one CP437 key, for the caller and the operator.
#include "platform/cp437.h"

#include <cstring>

// clang-format off
const char* const Cp437Utf8[256] = {
    " ", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",
    "\xe2\x97\x98", "\xe2\x97\x8b", "\xe2\x97\x99", "\xe2\x99\x82", "\xe2\x99\x80", "\xe2\x99\xaa", "\xe2\x99\xab", "\xe2\x98\xbc",
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",
    " ", "!", "\x22", "#", "$", "%", "&", "'",
    "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\x5c", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g",
    "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z", "{", "|", "}", "~", "\xe2\x8c\x82",
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", " ",
};
// clang-format on

namespace {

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

size_t Utf8KeysFlush(Utf8Keys& d, uint8_t* keys) {
    size_t n = d.KeepBroken ? d.Have : 0;
    for (size_t i = 0; i < n; ++i) keys[i] = d.Seq[i];
    d.Have = 0;
    return n;
}

size_t Utf8KeysFrom(Utf8Keys& d, uint8_t in, uint8_t* keys) {
    size_t n = 0;
    if (d.Have > 0) {
        bool fits = d.Have == 1 ? SecondByteFits(d.Seq[0], in) : (in >= 0x80 && in <= 0xBF);
        if (fits) {
            d.Seq[d.Have++] = in;
            if (d.Have < d.Need) return 0;
            keys[0] = Cp437Of(d.Seq, d.Have);
            d.Have = 0;
            return 1;
        }
        // A cut sequence; the byte that cut it starts afresh.
        n = Utf8KeysFlush(d, keys);
    }
    if (in < 0x80) {
        keys[n] = in;
        return n + 1;
    }
    d.Need = SequenceLength(in);
    if (d.Need == 0) {
        if (d.KeepBroken) keys[n++] = in;
        return n;
    }
    d.Seq[0] = in;
    d.Have = 1;
    return n;
}

bool Utf8KeyFrom(Utf8Keys& d, uint8_t in, uint8_t& key) {
    uint8_t keys[Utf8KeysMost];
    const size_t n = Utf8KeysFrom(d, in, keys);
    if (n > 0) key = keys[n - 1];
    return n > 0;
}
