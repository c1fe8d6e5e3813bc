// The 256 CP437 glyphs as UTF-8 strings, and the way back for what a UTF-8 terminal types.
#pragma once

#include <cstddef>
#include <cstdint>

extern const char* const Cp437Utf8[256];

// A character being typed on a UTF-8 terminal.
struct Utf8Keys {
    uint8_t Seq[4] = {};
    uint8_t Have = 0;  // bytes gathered
    uint8_t Need = 0;  // bytes of the whole character
    // Bytes that are no UTF-8 (a stray continuation, a cut sequence): each a key of its own as
    // it came, or dropped.
    bool KeepBroken = false;
};
// The most keys one byte completes: a cut sequence's bytes and the byte that cut it.
constexpr size_t Utf8KeysMost = 4;
// Takes one typed byte; puts the keys it completes into `keys` and returns how many: a whole
// character as its CP437 byte ('?' when CP437 has none), a byte below 0x80 as itself.
size_t Utf8KeysFrom(Utf8Keys& d, uint8_t in, uint8_t* keys);
// Nothing more came: a character cut short gives its bytes when they are kept.
size_t Utf8KeysFlush(Utf8Keys& d, uint8_t* keys);
// The caller's form, which keeps no broken bytes: true with `key` once a character is whole.
bool Utf8KeyFrom(Utf8Keys& d, uint8_t in, uint8_t& key);
inline bool Utf8KeysPending(const Utf8Keys& d) {
    return d.Have > 0;
}
