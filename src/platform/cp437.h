// The 256 CP437 glyphs as UTF-8 strings.
#pragma once

extern const char* const Cp437Utf8[256];
