// The operator's terminal keys: the escape sequences of xterm-like terminals, VT220-style
// terminals, the Linux console and tmux turned into PC keys (0 and a scan code for an extended
// key), as a state table. A lone ESC is the ESC key only once nothing follows it in time, which
// the caller decides (KeyDecoderFlush). The terminal is shown UTF-8, so what it types is read
// as UTF-8: each character one CP437 key; bytes that are no UTF-8 stay keys as they came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cp437.h"

struct KeyDecoder {
    uint8_t State = 0;
    int Params[4] = {};
    int ParamCount = 0;
    Utf8Keys Utf8{.KeepBroken = true};
};

// Feeds one byte; appends the keys it completes to `out`.
void KeyDecoderFeed(KeyDecoder& d, uint8_t b, std::string& out);
// True while an ESC has been read and its sequence is not complete, or a character's first
// bytes.
bool KeyDecoderPending(const KeyDecoder& d);
// Nothing more came in time: a pending lone ESC becomes the ESC key, a cut escape sequence
// vanishes, a cut character's bytes are keys.
void KeyDecoderFlush(KeyDecoder& d, std::string& out);
// Decodes a whole byte string (flushing at its end).
std::string DecodeTerminalKeys(const std::string& bytes);
