// The monastery garden: its menu, the drunken monk Benedict and his herb recipes, and the
// reverend mother Berengaria with her cures. Each of them gives its effect once a day; the
// raised fields are held at their range instead of wrapping.
#include <string>

#include "chapel/chapel.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The garden.

const char* const GardenEntry[] = {
    "You step through the little gate in the wall and the warm sun falls",
    "on your face. Bees hum between the beds, and you wonder how so many",
    "flowers can grow behind such high and gloomy walls.",
};
const char* const GardenHerbs[] = {
    "Yet most of the garden is given over to herbs, row upon row of them,",
    "neatly tended and labelled. Someone here must take a great interest",
    "in medicinal plants.",
};
const char* const GardenMonk[] = {
    "On the other side of the garden a fat monk sleeps in a wooden chair,",
    "his hands folded over his belly. His red nose tells you that he has",
    "had far too much of the monastery's wine.",
};
// The letters here must match the hotkey line and the KeyIn list in GardenKey as well as the
// branches in VisitGarden, so a new entry has to be added in all four places.
const char* const GardenMenu[] = {
    "(`5L`2)ook for the reverend mother, keeper of the garden",
    "(`5W`2)ake the sleeping monk",
    "(`5T`2)ake a look around the garden yourself",
    "(`5R`2)eturn to the chapel",
};

void ShowGardenMenu() {
    BlankLine();
    PrintStory(GardenMenu);
}

// Returns only L, W, T, R or ?, with letters in either case. A wrong key repeats the title and the
// hotkey line but not the menu, which the caller prints before each call.
uint8_t GardenKey() {
    for (;;) {
        BlankLine();
        PrintLn("`5The Garden");
        PrintLn("`8[L,W,T,R,?]");
        BlankLine();
        WishPrompt();
        uint8_t key = ReadEchoedKey();
        if (KeyIn(key, "LWTR?")) return key;
    }
}

// ---------------------------------------------------------------------------------------------
// The monk.

constexpr int RecipeDraws = 9;  // draws 5..8 all give luck

// Same order as HerbMix::Units, because ReciteRecipe pairs label and count by index.
const char* const HerbLabels[5] = {
    "Wormwood   : ", "Chevril    : ", "Belladonna : ", "Sage       : ", "Salsify    : "};

// Draws 0 to 4 pick their own row and everything higher lands on the last one. Draw 3 gives
// healing; draw 7 is not below 5, so it gives row 5, luck. A negative draw would read before the
// table.
const HerbRecipe& RecipeForDraw(int32_t draw) {
    constexpr int last = HerbRecipeCount - 1;
    return HerbRecipes[draw < last ? draw : last];
}

void ReciteRecipe(const HerbRecipe& recipe) {
    for (int i = 0; i < 5; ++i) {
        int units = recipe.Mix.Units[i];
        // Only a count of 1 takes the singular, so 0 reads "0 units". The luck row sets
        // AlwaysPlural, so its sage and its salsify are both recited as "1 units".
        bool plural = recipe.AlwaysPlural || units != 1;
        PrintLn(std::string(HerbLabels[i]) + std::to_string(units) + (plural ? " units" : " unit"));
    }
}

const char* const MonkWaking[] = {
    "You walk over and shake the monk by the shoulders until he stirs.",
    "One bleary eye opens and squints up at you.",
    "",
    "\"Wha... what is happening? Is it time for vespers already?\"",
    "",
    "\"Calm down, brother, nothing is wrong,\" you say softly. The smell",
    "of wine on his breath tells you that he is obviously quite drunk.",
};
const char* const MonkTrance[] = {
    "\"I need your help, brother. What do you know of the herbs here?\"",
    "",
    "\"Herbs?\" He waves a fat hand. \"Combining them is nothing, nothing",
    "at all. Any fool can do it, if only he knows the measures.\"",
    "",
    "Suddenly his eyes roll back and he falls into a kind of trance.",
    "His voice changes, deep and strange, as if someone else were speaking",
    "through him, and he begins to recite:",
};
const char* const MonkAsleep[] = {
    "His head sinks slowly back onto his chest, and moments later he is",
    "snoring as loudly as before. Whatever strength the wine had left him",
    "is used up for today; nothing will wake him again until tomorrow.",
};

// ---------------------------------------------------------------------------------------------
// The reverend mother.

const char* const MotherIntent[] = {
    "You have heard that the reverend mother of the monastery knows more",
    "about herbs than anyone else, and you decide to find her.",
};
const char* const MotherSighted[] = {
    "",
    "At last you see a woman dressed all in black, bent over the",
    "blackberry bushes by the far wall.",
};
const char* const MotherMeeting[] = {
    "You call out to her. She straightens up, shades her eyes against",
    "the sun, and then comes walking towards you with a warm smile, her",
    "basket of berries on her arm.",
    "",
    "\"Welcome, child. I am mother Berengaria, keeper of this garden.\"",
    "",
    "You tell her that you have never seen a garden as beautiful as hers.",
    "",
    "\"You are kind,\" she says, pleased. \"Come, let me show you the rest",
    "of it. There is much more to see than flowers.\"",
    "",
    "You cannot resist such a friendly offer, and you follow her down the",
    "narrow paths between the beds.",
};
const char* const MotherWalk[] = {
    "You walk slowly through the garden together, and she tells you of",
    "every herb you pass: which one heals, which one harms, and why.",
    "",
    "The walk ends in front of the snoring monk. Mother Berengaria looks",
    "at him for a long while and sighs deeply.",
    "",
    "\"I have enjoyed our talk,\" she says at last, \"and I would like to",
    "give you something to remember it by. Few visitors listen as well",
    "as you do.\"",
};

// ChooseCure lists MenuLine and matches Key; SeekReverendMother prints Feeling as the end of a
// sentence and then calls Apply. Key must not be '?', which ChooseCure tests first to show the
// list again.
struct Cure {
    char Key;
    const char* MenuLine;
    const char* Feeling;
    void (*Apply)();
};

void StrengthCure() {
    HostPlayerRecord.Strength = Clamp16(ScaleField(HostPlayerRecord.Strength, Factor::Percent2));
}
// Widened before the 5 is added, so that Clamp16 sees the exact sum: 32765 becomes 32770 and is
// then held at 32767.
void BeautyCure() {
    HostPlayerRecord.Charm = Clamp16(int64_t{HostPlayerRecord.Charm} + 5);
}
// Multiplies the whole total by 1.05, so a player with more experience gains more. This field
// takes the 32-bit clamp, unlike those of the other cures.
void WisdomCure() {
    HostPlayerRecord.Experience =
        Clamp32(ScaleField(HostPlayerRecord.Experience, Factor::Percent5));
}
void EnduranceCure() {
    HostPlayerRecord.ForestFights = Clamp16(int64_t{HostPlayerRecord.ForestFights} + 2);
}

// The order here is the order on screen. The hotkey line in ChooseCure is written out by hand and
// needs the same letters.
const Cure Cures[] = {
    {'S', "`2(`5S`2)trength", "stronger`2.", StrengthCure},
    {'B', "(`5B`2)eauty", "more beautiful`2.", BeautyCure},
    {'W', "(`5W`2)isdom", "wiser`2.", WisdomCure},
    {'E', "(`5E`2)ndurance", "your sences become refreshed`2.", EnduranceCure},
};

// Gives a pointer into the constant table, or nullptr for a key that belongs to no cure, which
// makes ChooseCure ask again.
const Cure* CureForKey(uint8_t key) {
    for (const Cure& cure : Cures) {
        if (KeyIs(key, cure.Key)) return &cure;
    }
    return nullptr;
}

// The outer loop prints the list of cures, the inner one only the prompt. A question mark breaks
// out of the inner loop and so brings the list back, while a wrong key stays inside it. No key
// declines, so the only way out is with a cure. The reference returned points into Cures and stays
// valid.
const Cure& ChooseCure() {
    for (;;) {
        PrintLn(" My herbal cures can give you many things:");
        BlankLine();
        for (const Cure& cure : Cures) PrintLn(cure.MenuLine);
        BlankLine();
        for (;;) {
            PrintLn("`5Meeting with the reverend mother Berengaria.");
            PrintLn("`8[S,B,W,E,?] `2");
            BlankLine();
            WishPrompt();
            uint8_t key = ReadEchoedKey();
            BlankLine();
            if (key == '?') break;
            if (const Cure* cure = CureForKey(key)) return *cure;
        }
    }
}

}  // namespace

void VisitGarden() {
    ClearScreen();
    ShowTextSection("HERBGARD");
    uint8_t key = GetKey();
    // Any key but N or n goes in, Enter included. Refusing returns straight to the hall with none
    // of the day's chances used up.
    if (AnswersNo(key)) return;

    ClearScreen();
    BlankLine();
    PrintLn("`%The Chapel of St Ostrel -`2 the Garden");
    BlankLine();
    PrintRuleLine();
    BlankLine();
    PrintStory(GardenEntry);
    BlankLine();
    PrintStory(GardenHerbs);
    PauseForMore();
    PrintStory(GardenMonk);
    PauseForMore();

    // Each scene comes back here and the menu is printed again. A question mark matches no branch
    // below, which is just what shows the menu once more.
    for (;;) {
        ShowGardenMenu();
        key = GardenKey();
        if (KeyIs(key, 'L')) {
            SeekReverendMother();
        } else if (KeyIs(key, 'W')) {
            WakeMonk();
        } else if (KeyIs(key, 'T')) {
            WalkAmongHerbs();
        } else if (KeyIs(key, 'R')) {
            // ChapelHall clears the screen as soon as this function returns.
            PauseForMore();
            return;
        }
    }
}

void WakeMonk() {
    // Tested before anything else, so a second visit on the same day neither draws a recipe nor
    // asks the question.
    if (PlayerDaily().MonkDisturbed == 1) {
        BlankLine();
        PrintLn("Though you try (quite rudely) to wake the sleeping monk he");
        PrintLn("just keeps on snoring and so you give up and leave him alone.");
        PauseForMore();
        return;
    }
    // Spent before the question: declining uses up the day's chance too.
    PlayerDaily().MonkDisturbed = 1;
    // Drawn before the question, so a random number is used even when the player declines. The
    // reference points into the global HerbRecipes and stays valid through the pauses below.
    const HerbRecipe& recipe = RecipeForDraw(RandomDraw(RecipeDraws));

    BlankLine();
    PrintLn("`2The drunken monk Benedict is asleep in a corner. Do you want to disturb him?");
    PrintLn("`2<`0Y`2/`0n`2>");
    // Only N or n declines, so a key still at 0 after the wait would count as yes.
    uint8_t key = 0;
    WaitKey(key);
    if (!AnswersNo(key)) {
        PrintStory(MonkWaking);
        PauseForMore();
        PrintStory(MonkTrance);
        PauseForMore();
        BlankLine();
        Print("`5\"The recipe for `4");
        Print(recipe.Name);
        PrintLn("`5 is:");
        BlankLine();
        // These are the counts EatHerbs compares with, since both read HerbRecipes. Picking
        // exactly them brings the effect, except for luck, which has none.
        ReciteRecipe(recipe);
        PauseForMore();
        BlankLine();
        PrintLn("`5But, beware! There are some things you should know about these potions.\"");
        BlankLine();
        PrintLn("`0\"Yes, what?\"");
        BlankLine();
        PrintLn("But he only blinks at you: whatever it was, he has already forgotten it.");
        BlankLine();
        PrintStory(MonkAsleep);
    }
    PauseForMore();
}

void SeekReverendMother() {
    ClearScreen();
    PrintStory(MotherIntent);
    PauseForMore();
    int32_t draw = RandomDraw(2);  // drawn on every visit, found or not
    PrintLn("You search...");
    PauseForMore();
    PrintLn("... and search...");
    PauseForMore();
    PrintLn("... and...");
    PauseForMore();
    // The flag must be read before it is set, or no search would ever succeed. The first search
    // decides the day: after it, found or not, draw is forced to 0 and the later ones fail.
    if (PlayerDaily().MotherSought == 1) draw = 0;
    PlayerDaily().MotherSought = 1;
    if (draw == 0) {
        PrintLn("... search in vain. The reverend mother must be somewhere else today.");
        BlankLine();
        return;
    }

    PrintStory(MotherSighted);
    PauseForMore();
    PrintStory(MotherMeeting);
    PauseForMore();
    PrintStory(MotherWalk);

    const Cure& cure = ChooseCure();
    PrintLn("`2She gives you a small bottle with a dark, odd smelling portion.");
    Print("`%As you drink it you start to feel ");
    PrintLn(cure.Feeling);
    cure.Apply();
    PauseForMore();
    PrintLn("`2You thank mother Berengaria and she returns to her blackberry bushes.");
    BlankLine();
}
