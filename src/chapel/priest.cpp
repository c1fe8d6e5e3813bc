// The priest in his sacristy, and the way out of the chapel with its alms: a gift from the
// poor box for the poor, a donation demanded of the rich.
// Wealth is summed exactly, so huge gold and bank balances cannot wrap into poverty.
#include "chapel/chapel.h"

namespace {

const char* const FuneralScolding[] = {
    "",
    "The choir sings on as you catch the priest's eye and wave to him. With a",
    "face like a thundercloud he walks over to you.",
    "",
    "\"How dare you disturb the ceremony of a grieving congregation?\" he hisses.",
    "\"Has the dragon eaten your manners along with everything else?\"",
    "",
    "You mumble some apologies and study the tips of your boots.",
    "",
    "\"I have no time for you now,\" says the priest.",
    "",
    "He turns on his heel and leaves you standing in the aisle. You feel",
    "ashamed, and more depressed than a troll at a poetry reading.",
    "",
};

const char* const LockedSacristy[] = {
    "",
    "The door to the sacristy is locked. Behind it you hear the clink of coins",
    "and someone muttering, but nobody opens, however hard you knock.",
    "After a while you give up.",
};

const char* const CountingGold[] = {
    "",
    "You find the priest in the sacristy, hunched over a table, counting gold",
    "from a large purse and licking his thumb between the coins.",
};

const char* const PriestSendsAway[] = {
    "Suddenly he notices you, and the purse vanishes into his robe.",
    "",
    "\"How long have you been standing there?\" he asks, annoyed.",
    "",
    "\"Not for long, Father,\" you say.",
    "",
    "\"I have no time for you. I must find someone to build a confessional,",
    "and until I do, I can neither forgive sins nor marry people properly.",
    "The bishop will have my head on a plate!\"",
    "",
    "He looks you up and down. \"You would not be a carpenter, would you?\"",
    "Then his eyes fall on your armour and your weapon. \"No, I thought not.",
    "You look more like the dragon's next dinner than a carpenter.\"",
};

const char* const PriestLastWords[] = {
    "\"Now get out!\"",
    "",
    "You leave him alone with his gold.",
};

// Shared by the poor and the rich way out.
const char* const FigureWithBox[] = {
    "As you head for the door back to the realm, a figure comes out of the",
    "shadows, holding a small wooden box.",
};

const char* const PoorOffer[] = {
    "\"I have seen that you are poor, my friend,\" says the man. \"Let me offer",
    "you a small donation from the chapel. Perhaps it will be enough for a",
    "roof over your head tonight.\"",
    "",
    "He shakes the box. By the sound of it there is just enough in it for a",
    "night at the inn.",
};

const char* const PoorWhy[] = {
    "You gladly accept, but you cannot help asking why he would do such a",
    "thing for a stranger.",
    "",
    "\"The chapel collects from the rich to help the poor,\" he says. \"So it",
    "has always been in the House of God. Now take the money, before I change",
    "my mind.\"",
};

const char* const PoorThanks[] = {
    "The man grabs a handful of gold from the box and presses it into your",
    "hand. You thank him and head out.",
    "",
    "There are still people who care, you think, as you walk back to town.",
    "",
    "leaving the chapel...",
};

const char* const RichStopped[] = {
    "",
    "`5\"Stop there! You cannot leave this chapel without giving to the poor!",
    "`5Every soul as well off as you must give to the chapel's fund for the",
    "`5poor. That is the rule of this house.\"`2",
};

const char* const RichArmHeld[] = {
    "The man holds your arm in a grip that would shame a blacksmith.",
    "",
    "\"All right, all right,\" you say. \"I will donate something to your fund.",
    "But not much, mind you.\"",
    "",
    "\"I will take what is offered,\" the man says scornfully.",
};

const char* const GenerousGift[] = {
    "\"This will be enough,\" the man says, and the coins vanish into his box",
    "faster than a thief's hand at the market.",
    "",
    "\"Can I go now?\" you ask.",
    "",
    "\"Mind your tone, my friend. You are in the House of God, not in some",
    "tavern,\" he snaps.",
    "",
};

// Separate from GenerousGift because the charm point and a pause come between the two.
const char* const GenerousLeave[] = {
    "He lets go of your arm, and you rub some life back into it.",
    "Leaving the chapel...",
};

const char* const SmallGift[] = {
    "The man weighs the coins in his hand and looks at you, disappointed.",
    "\"I see no compassion for the poor in you,\" he says.",
    "",
};

// Kept apart from SmallGift so that the loss of charm can be told in between; with charm at 1 or
// less the two follow each other directly.
const char* const SmallLeave[] = {
    "At last he lets go of your arm, and you leave the chapel without looking",
    "back.",
};

// The scolding is repeated at every attempt, but the penalty falls at most once a day.
// PriestVisited is shared with the sacristy scene in TalkToPriest: a visit there earlier in the
// day spares the player the penalty, and a scolding here leaves the sacristy locked afterwards.
void FuneralPriest() {
    PrintStory(FuneralScolding);
    if (PlayerDaily().PriestVisited != 0) return;
    PlayerDaily().PriestVisited = 1;
    // At most one of the two losses applies. Two fights become one, but the last fight is not
    // taken; a player with no more than that loses experience instead from level 5 up, and nothing
    // at level 4 or below.
    if (HostPlayerRecord.UserFights > 1) {
        PrintLn("`%You loose 1 user fight.`2");
        HostPlayerRecord.UserFights = Clamp16(int64_t{HostPlayerRecord.UserFights} - 1);
    } else if (HostPlayerRecord.Level > 4) {
        PrintLn("`%You loose 50 experience.`2");
        HostPlayerRecord.Experience = Clamp32(int64_t{HostPlayerRecord.Experience} - 50);
    }
}

// The measure is both the limit of poverty in LeaveChapel and the size of the gift: at level 3 a
// player owning less than 1200 receives 1200, added to the gold carried and not to the bank.
void GiveToThePoor(int32_t measure) {
    PrintStory(FigureWithBox);
    PauseForMore();
    PrintStory(PoorOffer);
    PauseForMore();
    PrintStory(PoorWhy);
    PauseForMore();
    PrintStory(PoorThanks);
    HostPlayerRecord.Gold = Clamp32(int64_t{HostPlayerRecord.Gold} + measure);
    PauseForMore();
}

// Asks until the player offers more than nothing and less than all of the gold carried.
int32_t ReadDonation() {
    // Needs at least 2 gold carried, since otherwise no number lies between nothing and all of it
    // and the loop could not end. LeaveChapel comes this way only with more than 500.
    for (;;) {
        BlankLine();
        Print("`2You have `0");
        Print(std::to_string(HostPlayerRecord.Gold));
        PrintLn("`2 gold.");
        BlankLine();
        Print("`2How much will you donate? `0");
        int32_t d = 0;
        InputNumber(d);
        const int32_t gold = HostPlayerRecord.Gold;
        if (d > gold) {
            BlankLine();
            PrintLn("`5\"Trying to give what you do not have is not noble, only foolish!\"");
        }
        if (d == 0) {
            BlankLine();
            PrintLn("`5\"I think you are being a little too cheap now, my friend!");
        }
        // The only way out; the remarks above decide nothing. With 600 gold, 1 to 599 are
        // accepted. A negative number or the full 600 gets no remark and the question is simply
        // repeated.
        if (d > 0 && d < gold) return d;
    }
}

void TakeFromTheRich(int32_t measure) {
    PrintStory(FigureWithBox);
    PrintStory(RichStopped);
    PauseForMore();
    PrintStory(RichArmHeld);

    const int32_t d = ReadDonation();
    // Needs no clamp: ReadDonation returns at least 1 and less than the gold carried, so at least
    // 1 gold is left.
    HostPlayerRecord.Gold = HostPlayerRecord.Gold - d;
    PrintLn("`2You reach for some gold in your pocket and give it to the man.");
    BlankLine();

    // Giving exactly the measure still counts as a small gift: at level 2, 800 gold can cost a
    // point of charm and 801 earns one.
    if (d > measure) {
        PrintStory(GenerousGift);
        PrintLn("`%You get 1 charmpoint.`2");
        HostPlayerRecord.Charm = Clamp16(int64_t{HostPlayerRecord.Charm} + 1);
        PauseForMore();
        PrintStory(GenerousLeave);
        PauseForMore();
    } else {
        PrintStory(SmallGift);
        // Charm is not pushed below 1 here: 2 falls to 1, and a player at 1 or less loses nothing
        // and sees no message about it.
        if (HostPlayerRecord.Charm > 1) {
            PauseForMore();
            PrintLn("`%You lose 1 charm!`2");
            HostPlayerRecord.Charm = Clamp16(int64_t{HostPlayerRecord.Charm} - 1);
            PauseForMore();
        }
        PrintStory(SmallLeave);
        PauseForMore();
    }
}

}  // namespace

// The funeral is tested first because it has its own scene even when the priest was already
// visited today; the other way round, the locked door would hide the scolding. The hall offers
// this choice only during a funeral or when CeremonyState is 'n'.
void TalkToPriest() {
    if (PlayerDaily().CeremonyState == 'f') {
        FuneralPriest();
    } else if (PlayerDaily().PriestVisited == 1) {
        PrintStory(LockedSacristy);
    } else {
        PrintStory(CountingGold);
        PauseForMore();
        PrintStory(PriestSendsAway);
        PauseForMore();
        PrintStory(PriestLastWords);
        // From here on the sacristy is locked for the day, and a scolding at a funeral costs
        // nothing.
        PlayerDaily().PriestVisited = 1;
    }
    // None of the branches ends with a pause of its own, and ChapelHall clears the screen next, so
    // without this the last lines would be wiped at once.
    PauseForMore();
}

// The measure is 400 times the level. At level 3 it is 1200: a wealth of 1199 receives the gift,
// 1200 to 2400 just leaves, and from 2401 a donation is demanded, provided more than 500 gold is
// carried. That last condition looks at the purse alone because the donation is taken from it and
// not from the bank.
void LeaveChapel() {
    ClearScreen();
    // The measure is a 16-bit product, as the game has always formed it.
    const int32_t measure = static_cast<int16_t>(400 * HostPlayerRecord.Level);
    const int64_t wealth = int64_t{HostPlayerRecord.Gold} + HostPlayerRecord.BankGold;

    if (wealth < measure) {
        GiveToThePoor(measure);
    } else if (wealth > 2 * int64_t{measure} && HostPlayerRecord.Gold > 500) {
        TakeFromTheRich(measure);
    } else {
        PrintLn("`2You leave the chapel...");
        PauseForMore();
    }
}
