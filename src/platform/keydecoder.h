// The operator's terminal keys: the escape sequences of xterm-like terminals, VT220-style
// terminals, the Linux console and tmux turned into PC keys (0 and a scan code for an extended
// key), as a state table. A lone ESC is the ESC key only once nothing follows it in time, which
// the caller decides (KeyDecoderFlush).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct KeyDecoder {
    uint8_t State = 0;
    int Params[4] = {};
    int ParamCount = 0;
};

// Feeds one byte; appends the keys it completes to `out`.
void KeyDecoderFeed(KeyDecoder& d, uint8_t b, std::string& out);
// True while an ESC has been read and its sequence is not complete.
bool KeyDecoderPending(const KeyDecoder& d);
// Nothing more came in time: a pending lone ESC becomes the ESC key, a cut sequence vanishes.
void KeyDecoderFlush(KeyDecoder& d, std::string& out);
// Decodes a whole byte string (flushing at its end).
std::string DecodeTerminalKeys(const std::string& bytes);
