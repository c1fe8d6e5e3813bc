// What the game gets of the door: the player's host record, colour-coded output with its
// paging and input (the line engine's, line/gamecalls.h), and the two services of the machine
// a scene uses (a pause and a random draw). The chapel includes this and the frame's pages.h,
// nothing else of the layers below.
#pragma once

#include <cstdint>
#include <string>

#include "line/gamecalls.h"

// ---------------------------------------------------------------------------------------------
// The player's record of the host's PLAYER.DAT (236 bytes, little-endian), hostrecord.cpp.
// Only the named fields are touched; every other byte is carried through as read.

#pragma pack(push, 1)
struct HostRecord {
    uint8_t Name[21];  // 0: length byte, then the handle (length trusted as stored)
    uint8_t RealName[51];
    int16_t HitPoints;  // 72
    uint8_t Bytes74[4];
    int16_t HitPointsMax;  // 78
    uint8_t Bytes80[25];
    int16_t ForestFights;  // 105
    int16_t UserFights;    // 107
    int32_t Gold;          // 109
    int32_t BankGold;      // 113
    uint8_t Bytes117[2];
    int16_t Strength;  // 119
    int16_t Charm;     // 121
    uint8_t Bytes123[4];
    int16_t Level;  // 127
    uint8_t Bytes129[26];
    uint8_t EmergencyClearA;  // 155: "at the inn"
    int16_t Gems;             // 156
    int32_t Experience;       // 158
    uint8_t Bytes162[8];
    uint8_t EmergencyClearB;  // 170: "on now"
    uint8_t Bytes171[65];
};
#pragma pack(pop)
static_assert(sizeof(HostRecord) == 236);

constexpr int HostRecordSize = 236;

extern HostRecord HostPlayerRecord;

// The handle as a string (the length byte trusted, but read no further than the record).
std::string HostName();

// ---------------------------------------------------------------------------------------------
// The machine's (platform/clock.cpp, platform/random.cpp).

void Delay(int ms);  // a pause, cut short by a hang-up
// A uniform whole number from 0..n-1 (n >= 1), of the one generator seeded at start-up.
int32_t RandomDraw(int32_t n);
