// The operator's terminal key decoder on any bytes: whole strings and byte-at-a-time feeding
// with a flush at the end agree, an extended key is always 0 and a scan code, and typed ASCII
// survives UTF-8 decoding.
#include "platform/keydecoder.h"

#include <algorithm>

#include "fuzz.h"

int FuzzOne(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string whole = DecodeTerminalKeys(bytes);

    KeyDecoder d;
    std::string fed;
    for (uint8_t b : bytes) KeyDecoderFeed(d, b, fed);
    KeyDecoderFlush(d, fed);
    FuzzCheck(fed == whole, "feeding byte by byte differs from the whole string");
    FuzzCheck(!KeyDecoderPending(d), "a flushed decoder still waits for a sequence");
    FuzzCheck(whole.size() <= 2 * bytes.size(), "more keys than bytes allow");

    // An extended key is 0 and a scan code; a typed NUL never poses as one.
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] != '\0') continue;
        FuzzCheck(i + 1 < whole.size() && whole[i + 1] != '\0', "a 0 without its scan code");
        ++i;
    }
    // Without escapes only UTF-8 is decoded: ASCII keys come through as typed and in order
    // (NULs dropped), and an all-ASCII string is its keys.
    if (bytes.find('\x1b') == std::string::npos) {
        std::string ascii;
        for (char c : bytes)
            if (c != '\0' && static_cast<uint8_t>(c) < 0x80) ascii.push_back(c);
        if (ascii.size() == bytes.size() - size_t(std::count(bytes.begin(), bytes.end(), '\0')))
            FuzzCheck(whole == ascii, "plain bytes changed");
        size_t at = 0;
        for (char c : whole)
            if (at < ascii.size() && c == ascii[at]) ++at;
        FuzzCheck(at == ascii.size(), "an ASCII key lost or moved among UTF-8 bytes");
    }
    return 0;
}
