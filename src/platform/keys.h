// The PC's keys as the keyboard gives them (a byte, or 0 and a scan code for an extended key)
// and the two colour orders, shared by the key decoder, the door and the operator's screen.
#pragma once

#include <cstdint>

constexpr uint8_t KeyBackspace = 8;
constexpr uint8_t KeyTab = 9;
constexpr uint8_t KeyEnter = 13;
constexpr uint8_t KeyEscape = 27;
constexpr uint8_t KeyDelete = 127;  // what Linux terminals send for Backspace

// Scan codes of the extended keys (after a 0).
constexpr uint8_t ScanF1 = 59;  // F1..F10 are 59..68
constexpr uint8_t ScanF10 = 68;
constexpr uint8_t ScanHome = 71, ScanUp = 72, ScanPgUp = 73, ScanLeft = 75, ScanRight = 77,
                  ScanEnd = 79, ScanDown = 80, ScanPgDn = 81, ScanIns = 82, ScanDel = 83;

// ANSI's colour order (black, red, green, yellow, blue, magenta, cyan, white) as PC colours
// (black, blue, green, cyan, red, magenta, brown, grey). The orders differ by swapping red with
// blue and yellow with cyan, so the same table maps PC colours to ANSI's.
constexpr uint8_t AnsiColourOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
