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
