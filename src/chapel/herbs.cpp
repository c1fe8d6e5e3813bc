// The walk among the herbs: picking ten units of five herbs, and what a mix does when eaten.
// Bad counts never leave the walk; raised fields are held at their range instead of wrapping.
#include <cstdint>
#include <string>

#include "chapel/chapel.h"

namespace {

const char* const WalkIntro[] = {
    "You wander along the narrow paths between the beds and recognise",
    "some of the herbs from your childhood in the village.",
    "",
    "Some of them are said to give strength and charm to the one who",
    "eats them, while others can do great harm. You are not at all sure",
    "which of them is which.",
    "",
    "Among the plants you make out wormwood, chevril and belladonna,",
    "and further along sage and salsify.",
};

// Same order as HerbMix::Units, since answer i becomes count i of the mix.
const char* const HerbQuestions[5] = {"Wormwood? ", "Chevril? ", "Belladonna? ", "Sage? ",
                                      "Salsify? "};

// The line printed in WalkAmongHerbs spells out the same number, and every row of HerbRecipes adds
// up to it; a row with another sum could never be picked.
constexpr int64_t UnitsToPick = 10;

// One answer to a herb question. A leading digit takes the whole answer as a decimal number
// (anything else in it, or a value past 32 bits, counts as none); empty is none.
bool JudgeAnswer(const std::string& answer, int64_t& units) {
    // Set first, so that each early return below leaves the count at 0.
    units = 0;
    if (answer.empty()) return true;
    // Only the first character can make an answer strange: "x3" and "-3" are refused, while "3x"
    // is accepted as 0. Counts can therefore never be negative.
    if (answer[0] < '0' || answer[0] > '9') return false;
    int64_t value = 0;
    for (char c : answer) {
        if (c < '0' || c > '9') return true;
        value = value * 10 + (c - '0');
        // Tested after every digit, so value is at most 2147483647 before the next multiplication
        // by 10 and cannot overflow 64 bits.
        if (value > INT32_MAX) return true;
    }
    units = value;
    return true;
}

// Asks all five herbs, again and again until no answer was strange.
void AskUnits(int64_t (&units)[5]) {
    for (;;) {
        BlankLine();
        PrintLn("How many units do you want of: ");
        bool strange = false;
        for (int i = 0; i < 5; ++i) {
            Print(HerbQuestions[i]);
            std::string answer;
            InputLine(answer);
            // A strange answer does not cut the round short: the remaining herbs are still asked,
            // and the next round overwrites all five counts.
            if (!JudgeAnswer(answer, units[i])) strange = true;
        }
        if (!strange) return;
        PrintLn("`@You must have typed in someting strange, please try again.`2");
    }
}

// ---------------------------------------------------------------------------------------------
// The known mixes.

void CharmLines() {
    PrintLn("`2You soon sense that something has happened to you.");
    PrintLn("A pleasant glow fills you and you feel wonderfully content.");
}
void CharmEffect() {
    HostPlayerRecord.Charm = Clamp16(int64_t{HostPlayerRecord.Charm} + 3);
}

void DeathLines() {
    PrintLn("A burning pain shoots through your stomach, as if you had swallowed");
    PrintLn("glowing coals, and you fall to your knees gasping for air.");
    BlankLine();
    PrintLn("`@You faint!");
    PauseForMore();
    PrintLn("`2After a while you wake up again but you feel extremely weak.");
}
void DeathEffect() {
    // Leaves one hit point, whatever the player had before.
    HostPlayerRecord.HitPoints = 1;
}

void StrengthLines() {
    PrintLn("`2Warmth spreads in your body as you eat the herbs and you feel stronger.");
}
void StrengthEffect() {
    HostPlayerRecord.Strength = Clamp16(ScaleField(HostPlayerRecord.Strength, Factor::Percent2));
}

void HealingLines() {
    PrintLn("These must be the vitamins the old healers always talk about, you");
    PrintLn("think. You have never in your whole life felt this good!");
}
void HealingEffect() {
    // The maximum goes up first so that the refill reaches the new value: a maximum of 20 becomes
    // 22, and the hit points 22 as well.
    HostPlayerRecord.HitPointsMax = Clamp16(int64_t{HostPlayerRecord.HitPointsMax} + 2);
    HostPlayerRecord.HitPoints = HostPlayerRecord.HitPointsMax;
}

void PowerLines() {
    PrintLn("`9\"Wow!\"`2 you think. `9\"This was really something!\" `2You feel like a god.");
}
void PowerEffect() {
    // Factor::Half is 1.5, not 0.5: a maximum of 20 gives 30 hit points, while the maximum itself
    // stays at 20.
    HostPlayerRecord.HitPoints = Clamp16(ScaleField(HostPlayerRecord.HitPointsMax, Factor::Half));
}

bool SameMix(const HerbMix& a, const HerbMix& b) {
    for (int i = 0; i < 5; ++i) {
        if (a.Units[i] != b.Units[i]) return false;
    }
    return true;
}

}  // namespace

// RecipeForDraw picks rows by index and sends all higher draws to the last one, so the order
// matters. A row with an Effect needs Lines too, because EatHerbs calls it unchecked.
const HerbRecipe HerbRecipes[HerbRecipeCount] = {
    {"charm", {{0, 0, 10, 0, 0}}, false, CharmLines, CharmEffect},
    {"death", {{2, 1, 1, 1, 5}}, false, DeathLines, DeathEffect},
    {"strength", {{3, 2, 1, 1, 3}}, false, StrengthLines, StrengthEffect},
    {"healing", {{0, 0, 5, 3, 2}}, false, HealingLines, HealingEffect},
    {"power", {{8, 0, 1, 0, 1}}, false, PowerLines, PowerEffect},
    {"luck", {{2, 2, 4, 1, 1}}, true, nullptr, nullptr},
};

void WalkAmongHerbs() {
    ClearScreen();
    PrintStory(WalkIntro);
    PauseForMore();
    Print("Do you want to try one or some of them? [`0Y`2/n] ");
    uint8_t key = GetKey();
    if (AnswersNo(key)) {
        // The key was read without ReadEchoedKey, so the answer is printed by hand; anything but N
        // or n appears as Y.
        PrintLn("N");
        PauseForMore();
        return;
    }
    PrintLn("Y");
    if (PlayerDaily().HerbsPicked == 1) {
        PrintLn("`2As you look closer at the herbs you see that there is only");
        PrintLn("some stalks left of them. Maybe there will be more tomorrow.");
        PauseForMore();
        return;
    }
    BlankLine();
    PrintLn("`2You decide to try the herbs.");
    // Set before the counts are asked. A wrong sum repeats only the loop below and does not come
    // back to the test of this flag.
    PlayerDaily().HerbsPicked = 1;

    int64_t units[5];
    for (;;) {
        BlankLine();
        PrintLn("You walk around the garden and pick 10 units of the herbs.");
        PrintLn("(You can leave one or more of the herbs out completely if you whish.)");
        AskUnits(units);
        // Five counts of up to 2147483647 need 64 bits. The answers 3, 2, 1, 1, 3 give 10 and go
        // on; with a final 4 they give 11 and all are asked again.
        int64_t sum = 0;
        for (int64_t u : units) sum += u;
        if (sum == UnitsToPick) break;
        PrintLn(sum > UnitsToPick ? "`2You have taken too many units. Try again."
                                  : "`2You have taken too few units. Try again.");
    }
    HerbMix mix{};
    // No count is negative and they add up to 10, so each lies between 0 and 10 and the cast loses
    // nothing.
    for (int i = 0; i < 5; ++i) mix.Units[i] = static_cast<int16_t>(units[i]);
    EatHerbs(mix);
    PauseForMore();
}

void EatHerbs(const HerbMix& mix) {
    BlankLine();
    for (const HerbRecipe& known : HerbRecipes) {
        // Luck has no Effect, so it is passed over here and ends in the bad taste below, at the
        // cost of a point of charm.
        if (known.Effect != nullptr && SameMix(mix, known.Mix)) {
            known.Lines();
            known.Effect();
            return;
        }
    }
    PrintLn("`2The herbs taste badly but you still eat them. You sit down and");
    PrintLn("wait for some effect but nothing seems to happen except that");
    PrintLn("the herbs have given you a terrible breath.");
    HostPlayerRecord.Charm = Clamp16(int64_t{HostPlayerRecord.Charm} - 1);
}
