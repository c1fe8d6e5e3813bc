// The four ceremonies the hall may start: funeral, wedding, christening and mass.
// Each records its letter before any output, so the day's ceremony survives a lost caller;
// gains are held at the field's range rather than wrapping.
#include "chapel/chapel.h"

namespace {

// PrintStory is handed these arrays with no count and no end marker, so the length comes from the
// array itself: a line can be added or dropped here without touching the ceremony that prints it.
const char* const FuneralText[] = {
    "`2You walk down the aisle. The congregation is very quiet; nobody so much",
    "`2as coughs. At the front stands a beautifully ornamented coffin, and",
    "`2beside it a woman dressed in black is crying into a lace handkerchief.",
    "`2You realise that this is the funeral of one of the dragon's victims. The",
    "`2lid is nailed shut: whatever the beast left behind was not fit to be seen.",
};

const char* const WeddingCouple[] = {
    "At the front of the chapel stands a beautiful young couple, hand in hand.",
    "It dawns on you that you have walked straight into a wedding.",
};

// The closing `2 switches back from the `5 of the quote, since the lines of WeddingRubyLost that
// follow carry no colour code of their own.
const char* const WeddingRubyCry[] = {
    "The best man is about to hand the ring to the groom when he turns pale:",
    "`5\"The ruby! The ruby is gone!\"`2",
};

const char* const WeddingRubyLost[] = {
    "The ruby has fallen off the ring, somewhere between the tavern and the",
    "altar. Curious to see how this will end, you stay to watch.",
};

const char* const WeddingFatherAsks[] = {
    "The bride's father rises from the front pew and turns to the crowd.",
    "`5\"Good people, has anyone here a gem to replace the lost stone?",
    "`5Whoever helps my daughter today shall be well rewarded!\"`2",
};

const char* const WeddingMumble[] = {
    "The congregation mumbles and shuffles its feet, but nothing happens.",
};

const char* const WeddingHelp[] = {
    "`0\"I have one!\"`2 you declare, and walk up the aisle to the young couple.",
    "The bride cries from happiness as the gem is fitted to the ring, and the",
    "whole chapel sighs with relief. \"Anyone would have done the same,\" you",
    "mumble, red to the ears, and walk away.",
};

const char* const WeddingFatherComes[] = {
    "You stand smiling in a corner while the ceremony goes on. When the vows",
    "are spoken, the bride's father walks over to you.",
};

const char* const WeddingFatherThanks[] = {
    "`5\"Stranger, you have saved my daughter's wedding, and spared me a year",
    "`5of her tears. A father does not forget such a thing. I am a man of few",
    "`5words, so let me speak with something better than words. Take this as",
    "`5a small token of my gratitude.\"`2",
};

const char* const WeddingPurse[] = {
    "He presses a heavy leather purse into your hands, bows, and leaves.",
};

// Told both to a player who has no gem and to one who refuses, so the wording must fit either
// case.
const char* const WeddingNoHelp[] = {
    "Before long an old woman finds a gem sewn into her shawl, and the ceremony",
    "goes on. To be honest, you find the whole thing a bit boring.",
};

const char* const ChristeningCry[] = {
    "The cry of an infant echoes under the vaulted ceiling. At the font a baby",
    "girl is about to be christened, red in the face and furious about it.",
};

const char* const ChristeningDragon[] = {
    "It is a scene of joy, yet you cannot forget the dragon. Will this little",
    "girl be its next meal, swallowed whole like so many children before her?",
};

const char* const ChristeningVow[] = {
    "`0\"No! Not while I still draw breath!\"`2 you cry out, and heads turn.",
    "You feel convinced that you will make her future, and every child's, safer.",
};

const char* const MassPulpit[] = {
    "From the pulpit the priest preaches to the congregation, who listen",
    "devotionally, hardly daring to breathe.",
};

// The sermon is one long quote: `5 is repeated on each line and `2 comes only after the closing
// quotation mark.
const char* const MassSermon[] = {
    "`5\"The dragon is a trial laid upon us, my children. It eats up our hope,",
    "`5it eats up our future, and it eats up our children. But we must not",
    "`5despair! For God is with us, even in the darkest hour, and one day He",
    "`5will encourage a brave man or woman to stand up against the creature,",
    "`5to face its fire and its teeth, and to drive it from this realm for good.",
    "`5That brave soul shall be our saviour. Amen.\"`2",
};

const char* const MassHope[] = {
    "The priest's words fill you with hope. You stay a moment in the silence",
    "that follows and think of all that is dear and holy to you, and of the",
    "beast that would burn it all.",
};

// The wedding's question; Enter counts as yes, other keys ask again.
bool AgreesToHelp() {
    // Leaves only on an accepted answer. Any other key falls through both tests and prints the
    // whole question again, on a new line because of the PrintLn after the key.
    for (;;) {
        Print("do you want to help them? (`0Y`2/n) ");
        const uint8_t key = ReadEchoedKey();
        PrintLn("");
        if (KeyIn(key, "Y\r")) return true;
        if (AnswersNo(key)) return false;
    }
}

// Expects a player with at least one gem, which Wedding ensures by asking the question only when
// Gems is not 0. The gem is taken after the first pause and the gold is paid at the end, with no
// PauseForMore between the two changes.
void HelpCouple() {
    PrintStory(WeddingHelp);
    PrintLn("");
    PauseForMore();
    PrintLn("");
    // Widened to 64 bits before subtracting, so the sum itself cannot overflow and Clamp16 sees
    // the true result; 1 gem becomes 0.
    HostPlayerRecord.Gems = Clamp16(int64_t{HostPlayerRecord.Gems} - 1);
    PrintStory(WeddingFatherComes);
    BlankLine();
    PrintStory(WeddingFatherThanks);
    BlankLine();
    PrintStory(WeddingPurse);
    // The amount is spelled out in the text and added separately below, so the two must be changed
    // together.
    PrintLn("You open the purse, `%it contains 10,000 gold.`2");
    HostPlayerRecord.Gold = Clamp32(int64_t{HostPlayerRecord.Gold} + 10000);
}

}  // namespace

// The only one of the four that clears the screen first, and the only one that leaves the player's
// record as it was.
void Funeral() {
    PlayerDaily().CeremonyState = 'f';
    ClearScreen();
    BlankLine();
    BlankLine();
    PrintStory(FuneralText);
    PauseForMore();
}

void Wedding() {
    // The letters 'f', 'w', 'c' and 'm' tell the ceremonies apart, so each must stay distinct. It
    // is set whether or not the player goes on to help.
    PlayerDaily().CeremonyState = 'w';
    PrintLn("");
    PrintStory(WeddingCouple);
    PauseForMore();
    PrintStory(WeddingRubyCry);
    BlankLine();
    PrintStory(WeddingRubyLost);
    PauseForMore();
    PrintStory(WeddingFatherAsks);
    BlankLine();
    PrintStory(WeddingMumble);
    PauseForMore();

    // The line is built from pieces. With 3 gems it reads "You have 3 gems, do you want to help
    // them? (Y/n)", the last part coming from AgreesToHelp; with 0 it ends in the refusal text.
    Print("You have ");
    // Stays false when there is no gem, so that player is never asked and HelpCouple cannot take a
    // gem that is not there.
    bool helps = false;
    if (HostPlayerRecord.Gems == 0) {
        PrintLn("no gems so you realize that you cannot help the poor couple.");
    } else {
        Print(std::to_string(HostPlayerRecord.Gems));
        Print(HostPlayerRecord.Gems == 1 ? " gem, " : " gems, ");
        helps = AgreesToHelp();
    }
    if (helps)
        HelpCouple();
    else
        PrintStory(WeddingNoHelp);
    // Shared by both outcomes, which is why neither HelpCouple nor the other branch ends with a
    // pause of its own.
    PauseForMore();
}

void Christening() {
    PlayerDaily().CeremonyState = 'c';
    PrintStory(ChristeningCry);
    PauseForMore();
    PrintStory(ChristeningDragon);
    BlankLine();
    PrintStory(ChristeningVow);
    PrintLn("");
    PrintLn("`%You receive two more forest fights.");
    // The fights are added to what is left, so 15 becomes 17; the sum is made in 64 bits and then
    // held by Clamp16.
    HostPlayerRecord.ForestFights = Clamp16(int64_t{HostPlayerRecord.ForestFights} + 2);
    PauseForMore();
}

void Mass() {
    PlayerDaily().CeremonyState = 'm';
    PrintStory(MassPulpit);
    BlankLine();
    PrintStory(MassSermon);
    PauseForMore();
    PrintStory(MassHope);
    PrintLn("");
    PrintLn("`%You recieve five percent more experience.`2");
    // The result is assigned, not added: ScaleField's value becomes the player's whole experience,
    // not just the gain, and Clamp32 limits it before it is stored.
    HostPlayerRecord.Experience =
        Clamp32(ScaleField(HostPlayerRecord.Experience, Factor::Percent5));
    PauseForMore();
}
