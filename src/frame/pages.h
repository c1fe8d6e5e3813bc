// What the game gets of the frame: the player's daily record, the scene text and the page
// helpers every scene uses, and the wish notes on the icon.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------------------------
// The player's record of today in osplayer.dat (daily.cpp), read at the start of the visit and
// written back at its end.

#pragma pack(push, 1)
struct DailyRecord {
    uint8_t Name[21];      // length byte (0..20), then 20 characters, unused ones zero
    uint16_t PlayerIndex;  // the host player slot, equal to the record's position
    uint8_t EnteredToday;
    uint8_t PriestVisited;
    uint8_t MotherSought;
    uint8_t MonkDisturbed;
    uint8_t HerbsPicked;
    uint8_t CeremonyState;  // 'n', 'f', 'w', 'c', 'm'
};
#pragma pack(pop)
static_assert(sizeof(DailyRecord) == 29);

// The run's copy, which the scenes read and change.
DailyRecord& PlayerDaily();

// ---------------------------------------------------------------------------------------------
// scenetext.cpp: OSTRTEXT.DAT and the page helpers.

void ShowTextSection(const std::string& name);
void BlankLine();
void PauseForMore();
void WishPrompt();

// ---------------------------------------------------------------------------------------------
// wishfile.cpp: wishlist.dat, the notes on the icon.

constexpr int WishCount = 15;        // notes kept, oldest first
constexpr size_t WishNoteMax = 255;  // a note's length in the file
using WishList = std::array<std::string, WishCount>;

// The notes as the file has them now (a failure is the run-time error).
WishList ReadWishFile();
// `text` fit for one line of the file: a byte below 32 (CR, LF, NUL and the rest) would end or
// damage the line, so each becomes a blank.
std::string OneLine(std::string text);
// Adds `note` as the newest under the lock, against the file as it is now; returns the notes
// as written.
WishList StoreWish(const std::string& note);
