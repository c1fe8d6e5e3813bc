// The chapel game: the hall, the ceremonies, the priest and the departure, the garden with the
// monk and the reverend mother, the herbs, the icon. The map of src/chapel/.
// Scenes change HostPlayerRecord and Frame.Daily in memory; the frame writes them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/frame.h"

// hall.cpp
void ChapelHall();
uint8_t FullHallMenu();
uint8_t ShortHallMenu();
// Story text: one PrintLn per line of the table.
void PrintStory(const char* const* lines, size_t count);
template <size_t N>
void PrintStory(const char* const (&lines)[N]) {
    PrintStory(lines, N);
}

// ceremonies.cpp
void Funeral();
void Wedding();
void Christening();
void Mass();

// priest.cpp
void TalkToPriest();
void LeaveChapel();

// garden.cpp
void VisitGarden();
void WakeMonk();
void SeekReverendMother();
// Shared by the scenes: the rule line of the garden and the icon, the echo of a menu key.
void PrintRuleLine();       // "`1", 38 pairs "-=" and a final "-"
void EchoKey(uint8_t key);  // the key as a one-character line

// herbs.cpp
struct HerbMix {
    int16_t Units[5];  // Wormwood, Chevril, Belladonna, Sage, Salsify
};
void WalkAmongHerbs();
void EatHerbs(const HerbMix& mix);

// icon.cpp
void VisitIcon();
void ReadWishes();
void LeaveWish();
constexpr int WishCount = 15;
constexpr int WishMaxLength = 55;

// scale.cpp: ScaleField, and results held at the field's range instead of wrapping.
// Factors as the game names them, held to 40 significant bits.
enum class Factor { Percent2, Percent5, Half };  // 1.02, 1.05, 1.5
int64_t ScaleField(int64_t value, Factor factor);
int16_t Clamp16(int64_t value);
int32_t Clamp32(int64_t value);
