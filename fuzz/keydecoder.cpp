// The operator's terminal key decoder on any bytes: whole strings and byte-at-a-time feeding
// with a flush at the end agree, and an extended key is always 0 and a scan code.
#include "platform/keydecoder.h"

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
    // Without escapes there is nothing to decode: bytes are keys as they are, NULs dropped.
    if (bytes.find('\x1b') == std::string::npos) {
        std::string plain;
        for (char c : bytes)
            if (c != '\0') plain.push_back(c);
        FuzzCheck(whole == plain, "plain bytes changed");
    }
    return 0;
}
