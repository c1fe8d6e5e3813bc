// The chapel's main room: the way in, the one ceremony a run may start, the two menus and
// the loop that hands the player to the priest, the garden, the icon or the door.
// The ceremony draw is taken once per run, so only the first pass can start a ceremony.
#include "chapel/chapel.h"

namespace {

const char* const EntryText[] = {
    "`2Remembering `@St Ostrel`2, the brave dragonslayer, you enter His chapel.",
    "",
    "The ceiling of the main room is painted with angels chasing serpents",
    "through golden clouds, and small paintings hang between statues of saints",
    "worn smooth by pious hands. To your left hangs a large icon of some saint;",
    "to your right a low door leads out to the monastery garden.",
};

const char* const ChoirText[] = {
    "From somewhere near the altar comes the sound of a choir singing, and the",
    "murmur of many voices tells you that some kind of ceremony is taking place.",
    "",
};

const char* const HallHeader = "`%The Chapel of St Ostrel - `2Inside the Chapel";
const char* const HallRule =
    "`1-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-`2";

const char* const MenuTitle = "`5The Chapel";
const char* const FullHotkeys = "`8[T,S,H,L,?] ";
const char* const ShortHotkeys = "`8[S,H,L,?] ";

const char* const TalkEntry = "`2(`5T`2)ry to have a word with the priest";
const char* const PlaceEntries[] = {
    "`2(`5S`2)lip out to the monastery garden",
    "`2(`5H`2)ave a closer look at the icon",
    "`2(`5L`2)eave the chapel",
};

// The line under the header while a ceremony goes on; nullptr for none.
const char* StateLine(uint8_t state) {
    switch (state) {
        case 'f':
            return "The funeral is still going on and the choir is singing a sad psalm.";
        case 'w':
            return "This wedding seems to be one of the longer ones...";
        case 'c':
            return "A boy choir is singing at the christening of the little girl.";
        case 'm':
            return "The mass is still going on, the congregation is singing a psalm.";
        default:
            return nullptr;
    }
}

void StartCeremony() {
    BlankLine();
    PrintStory(ChoirText);
    PauseForMore();
    switch (RandomDraw(4)) {
        case 0:
            Funeral();
            break;
        case 1:
            Wedding();
            break;
        case 2:
            Christening();
            break;
        default:
            Mass();
            break;
    }
}

void ShowRoom() {
    ClearScreen();
    BlankLine();
    PrintLn(HallHeader);
    BlankLine();
    PrintLn(HallRule);
    BlankLine();
}

}  // namespace

uint8_t FullHallMenu() {
    BlankLine();
    PrintLn(TalkEntry);
    PrintStory(PlaceEntries);
    BlankLine();
    PrintLn(MenuTitle);
    PrintLn(FullHotkeys);
    BlankLine();
    WishPrompt();
    for (;;) {
        uint8_t key = ReadEchoedKey();
        if (KeyIn(key, "TSHL?\r")) return key;
        // The next key is read right after the hotkey list, without a new prompt.
        BlankLine();
        PrintLn(MenuTitle);
        Print(FullHotkeys);
    }
}

uint8_t ShortHallMenu() {
    BlankLine();
    PrintStory(PlaceEntries);
    BlankLine();
    PrintLn(MenuTitle);
    PrintLn(ShortHotkeys);
    for (;;) {
        // After a wrong key the blank line ends the hotkey line before the prompt.
        BlankLine();
        WishPrompt();
        uint8_t key = ReadEchoedKey();
        if (KeyIn(key, "SHL?\r")) return key;
        BlankLine();
        PrintLn(MenuTitle);
        Print(ShortHotkeys);
    }
}

void ChapelHall() {
    PlayerDaily().EnteredToday = 1;
    PrintStory(EntryText);
    PauseForMore();
    const int32_t draw = RandomDraw(100);

    bool leave = false;
    do {
        leave = false;
        if (PlayerDaily().CeremonyState == 'n') {
            if (draw % 2 == 1) StartCeremony();
            ShowRoom();
        } else {
            ShowRoom();
            if (const char* line = StateLine(PlayerDaily().CeremonyState)) PrintLn(line);
        }

        const uint8_t state = PlayerDaily().CeremonyState;
        const uint8_t key = (state == 'n' || state == 'f') ? FullHallMenu() : ShortHallMenu();
        if (KeyIs(key, 'T')) {
            TalkToPriest();
        } else if (KeyIs(key, 'S')) {
            VisitGarden();
        } else if (KeyIs(key, 'H')) {
            VisitIcon();
        } else if (KeyIs(key, 'L')) {
            leave = true;
        }  // Enter and '?': the room is shown again
        ClearScreen();
    } while (!leave);

    LeaveChapel();
}
