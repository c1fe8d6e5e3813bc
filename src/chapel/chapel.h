// The chapel game: the hall, the ceremonies, the priest and the departure, the garden with the
// monk and the reverend mother, the herbs, the icon. The map of src/chapel/.
// Scenes change HostPlayerRecord and PlayerDaily() in memory; the frame writes them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "chapel/game.h"
#include "door/play.h"
#include "frame/pages.h"

// hall.cpp (ChapelHall in game.h)
uint8_t FullHallMenu();
uint8_t ShortHallMenu();

// scenehelpers.cpp: what every scene shares.
// Story text: one PrintLn per line of the table.
void PrintStory(const char* const* lines, size_t count);
template <size_t N>
void PrintStory(const char* const (&lines)[N]) {
    PrintStory(lines, N);
}
void PrintRuleLine();     // "`1", 38 pairs "-=" and a final "-"
uint8_t ReadEchoedKey();  // GetKey, then EchoKey
// A menu key: `letter` in either case (other characters as they are).
bool KeyIs(uint8_t key, char letter);
// One of `letters` (each as KeyIs); a key 0 is none of them.
bool KeyIn(uint8_t key, const char* letters);
// A yes/no answer: only N or n means no.
bool AnswersNo(uint8_t key);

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

// herbs.cpp
struct HerbMix {
    int16_t Units[5];  // Wormwood, Chevril, Belladonna, Sage, Salsify
};
// The mixes the monk knows, in the order of his draw. Eating one with an effect prints its
// lines and applies it; the luck mix has none and tastes as any unknown mix does.
struct HerbRecipe {
    const char* Name;
    HerbMix Mix;
    bool AlwaysPlural;  // the monk recites "1 units" for this one
    void (*Lines)();    // nullptr: no effect of its own
    void (*Effect)();
};
constexpr int HerbRecipeCount = 6;
extern const HerbRecipe HerbRecipes[HerbRecipeCount];
void WalkAmongHerbs();
void EatHerbs(const HerbMix& mix);

// icon.cpp
void VisitIcon();
void ReadWishes();
void LeaveWish();
constexpr int WishMaxLength = 55;  // of the wish typed; the note adds the name

// scale.cpp: ScaleField, and results held at the field's range instead of wrapping.
// Factors as the game names them, held to 40 significant bits.
enum class Factor { Percent2, Percent5, Half };  // 1.02, 1.05, 1.5
int64_t ScaleField(int64_t value, Factor factor);
int16_t Clamp16(int64_t value);
int32_t Clamp32(int64_t value);
