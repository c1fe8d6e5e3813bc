// Terminal settings shared by the two descriptor drivers: raw mode and reading the framing.
#pragma once

#include <termios.h>

// Raw as cfmakeraw makes it (no echo, no line editing, no CR/LF translation, no flow control
// characters). With keepFraming the character size and parity stay as found, for a serial
// device whose framing belongs to the host; otherwise the bytes become 8 bits without parity.
void TtyMakeRaw(termios& t, bool keepFraming);
// Bit rate, parity ('N', 'E', 'O'), data and stop bits of `t`.
void TtyQuery(const termios& t, long* rate, char* parity, int* dataBits, int* stopBits);
