// Terminal settings shared by the two descriptor drivers: reading the framing and the marks of
// bytes received in error. Raw mode itself is the platform's (TtyMakeRaw, TtySet), which the
// operator's screen uses too.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
// Bit rate, parity ('N', 'E', 'O'), data and stop bits of `t`.
void TtyQuery(const termios& t, long* rate, char* parity, int* dataBits, int* stopBits);

// Reading a device set to PARMRK: a byte received with a parity or framing error comes as
// 0377 0 byte, a break as 0377 0 0, a real 0377 as 0377 0377. The decoder keeps its state
// between reads, since a mark can be split across them.
struct TtyMarkDecoder {
    int Seen = 0;  // bytes of a mark seen so far: 0, 1 (0377) or 2 (0377 0)
};
// Decodes from `raw` into `out` (room for `outRoom` bytes) and stops after a byte received in
// error, which is then the last one written and *lineError is true. Returns the count of raw
// bytes used; *outCount receives the count written.
size_t TtyUnmark(TtyMarkDecoder& d, const uint8_t* raw, size_t n, uint8_t* out, size_t outRoom,
                 size_t* outCount, bool* lineError);
