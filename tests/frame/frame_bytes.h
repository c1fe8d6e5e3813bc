// Daily records as the bytes on disk, for the frame's tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

// Builds one 29-byte record: name length, name zero-filled to 20 bytes, index at 21 low byte
// first, flags at 23, state at 28. Flags must be five bytes, or the length changes.
inline std::string RecordBytes(const std::string& name, uint16_t index, const std::string& flags,
                               char state) {
    std::string b(29, '\0');
    b[0] = static_cast<char>(name.size());
    b.replace(1, name.size(), name);
    b[21] = static_cast<char>(index & 0xFF);
    b[22] = static_cast<char>(index >> 8);
    b.replace(23, 5, flags);
    b[28] = state;
    return b;
}

inline const std::string NoFlags(5, '\0');

