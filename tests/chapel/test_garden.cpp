// The monastery garden: its menu, the monk's recipes and the reverend mother's cures.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "garden_support.h"

namespace {

using namespace garden_test;

using GardenTest = SceneTest;

// Kept as a std::string so that literals can be joined to it with +. It is compared as part of a
// longer text, so its exact length matters.
const std::string RuleLine =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";

TEST_F(GardenTest, NoAtTheGateReturnsAtOnce) {
    ASSERT_TRUE(Run(VisitGarden, "n"));
    std::string seen = Seen();
    EXPECT_NE(seen.find("Do you want to walk into the garden?"), std::string::npos);
    // The capital G makes this check work: the question at the gate also speaks of the garden, but
    // in lower case, and only the title inside has this spelling.
    EXPECT_EQ(seen.find("the Garden"), std::string::npos);
}

TEST_F(GardenTest, EnterShowsTheGardenAndReturnLeavesWithAPause) {
    // Enter at the gate, two pauses of the opening, R, the closing pause.
    ASSERT_TRUE(Run(VisitGarden, "\r  R "));
    std::string seen = Seen();
    EXPECT_NE(seen.find("\r\nThe Chapel of St Ostrel - the Garden\r\n\r\n" + RuleLine + "\r\n"),
              std::string::npos);
    // Seen() gives the text without colour codes, so the colours of the title are checked on the
    // raw bytes that went out.
    EXPECT_NE(MemoryLineSent().find("\x1b[1;37mThe Chapel of St Ostrel -\x1b[0;32m the Garden"),
              std::string::npos);
    EXPECT_NE(seen.find("(L)ook for the reverend mother, keeper of the garden\r\n"
                        "(W)ake the sleeping monk\r\n"
                        "(T)ake a look around the garden yourself\r\n"
                        "(R)eturn to the chapel\r\n"),
              std::string::npos);
    EXPECT_NE(seen.find("The Garden\r\n[L,W,T,R,?]\r\n\r\nWhat is your wish, Gawain? R\r\n"
                        "\r\n<MORE> "),
              std::string::npos);
}

TEST_F(GardenTest, MenuEchoesStrayKeysAndQuestionMarkShowsTheEntriesAgain) {
    // The x at the gate is not a no, so it leads in. After the two pauses come Enter and x as
    // stray keys, then ?, then r with its closing pause. The hotkey line shows once at first and
    // once after each of the three keys, 4 in all, but the entries only at first and after ?,
    // which makes 2.
    ASSERT_TRUE(Run(VisitGarden, "x  \rx?r "));
    std::string seen = Seen();
    EXPECT_NE(seen.find("What is your wish, Gawain? \r\r\n"), std::string::npos);
    EXPECT_NE(seen.find("What is your wish, Gawain? x\r\n"), std::string::npos);
    EXPECT_EQ(CountOf(seen, "[L,W,T,R,?]"), 4);
    EXPECT_EQ(CountOf(seen, "(R)eturn to the chapel"), 2);
}

TEST_F(GardenTest, TheMenuRunsEachSceneAndComesBackWithoutClearing) {
    // In: gate, two pauses. Monk: no, pause. Herbs: pause, no, pause. Mother: four pauses, in
    // vain. Out: R, pause.
    RandomScript({0, 0});  // the monk draws his recipe even when declined
    ASSERT_TRUE(Run(VisitGarden,
                    "\r  "
                    "Wn "
                    "t n "
                    "L    "
                    "R "));
    EXPECT_EQ(Frame.Daily.MonkDisturbed, 1);
    EXPECT_EQ(Frame.Daily.HerbsPicked, 0);
    EXPECT_EQ(Frame.Daily.MotherSought, 1);
    std::string seen = Seen();
    // The entries are listed on arrival and again after each of the three scenes, without a ?
    // being typed.
    EXPECT_EQ(CountOf(seen, "(R)eturn to the chapel"), 4);
    // The gate, the garden, the herbs and the search each clear the screen; nothing else does.
    EXPECT_EQ(CountOf(MemoryLineSent(), "\f"), 4);
    EXPECT_NE(seen.find("somewhere else today.\r\n\r\n\r\n(L)ook for the reverend mother"),
              std::string::npos);
}

// The first visit asks and is declined, yet the day's mark is set. The second visit therefore
// skips the question and needs a single key for its pause.
TEST_F(GardenTest, DecliningTheMonkSpendsTheDaysChance) {
    ASSERT_TRUE(Run(WakeMonk, "n "));
    EXPECT_EQ(Frame.Daily.MonkDisturbed, 1);
    EXPECT_NE(Seen().find("The drunken monk Benedict is asleep in a corner. Do you want to "
                          "disturb him?\r\n<Y/n>\r\n"),
              std::string::npos);
    EXPECT_EQ(Seen().find("The recipe for"), std::string::npos);

    // The first visit's question would still be in the sent text and would fail the last check of
    // this test.
    MemoryLineClearSent();
    ASSERT_TRUE(Run(WakeMonk, " "));
    EXPECT_NE(Seen().find("\r\nThough you try (quite rudely) to wake the sleeping monk he\r\n"
                          "just keeps on snoring and so you give up and leave him alone.\r\n"
                          "\r\n<MORE> "),
              std::string::npos);
    EXPECT_EQ(Seen().find("disturb him?"), std::string::npos);
}

// One scripted draw with the recipe it must lead to. Lines is compared byte for byte with what is
// sent, spaces and line ends included.
struct RecipeCase {
    int Draw;
    const char* Name;
    const char* Lines;
};

// Charm and luck have names of their own because several draws lead to them: 0 and 9 to charm, 5
// to 8 to luck.
const char* const Charm =
    "Wormwood   : 0 units\r\nChevril    : 0 units\r\nBelladonna : 10 units\r\n"
    "Sage       : 0 units\r\nSalsify    : 0 units\r\n";
const char* const Luck =
    "Wormwood   : 2 units\r\nChevril    : 2 units\r\nBelladonna : 4 units\r\n"
    "Sage       : 1 units\r\nSalsify    : 1 units\r\n";

// Of the nine values 0..8 the first five each have their own recipe and the last four share luck,
// so an even draw gives luck four times in nine.
const RecipeCase RecipeCases[] = {
    {0, "charm", Charm},
    {1, "death",
     "Wormwood   : 2 units\r\nChevril    : 1 unit\r\nBelladonna : 1 unit\r\n"
     "Sage       : 1 unit\r\nSalsify    : 5 units\r\n"},
    {2, "strength",
     "Wormwood   : 3 units\r\nChevril    : 2 units\r\nBelladonna : 1 unit\r\n"
     "Sage       : 1 unit\r\nSalsify    : 3 units\r\n"},
    {3, "healing",
     "Wormwood   : 0 units\r\nChevril    : 0 units\r\nBelladonna : 5 units\r\n"
     "Sage       : 3 units\r\nSalsify    : 2 units\r\n"},
    {4, "power",
     "Wormwood   : 8 units\r\nChevril    : 0 units\r\nBelladonna : 1 unit\r\n"
     "Sage       : 0 units\r\nSalsify    : 1 unit\r\n"},
    {5, "luck", Luck},
    {6, "luck", Luck},
    {7, "luck", Luck},
    {8, "luck", Luck},
    // Scripted draws are taken modulo the range: 9 and 10 are 0 and 1 of 0..8 again.
    {9, "charm", Charm},
    {10, "death",
     "Wormwood   : 2 units\r\nChevril    : 1 unit\r\nBelladonna : 1 unit\r\n"
     "Sage       : 1 unit\r\nSalsify    : 5 units\r\n"},
};

TEST_F(GardenTest, TheMonkRecitesTheRecipeOfTheDraw) {
    for (const RecipeCase& c : RecipeCases) {
        SCOPED_TRACE(c.Draw);
        // The monk's day mark is left at 1 by the pass before. Without this reset every case after
        // the first would get the snoring monk and no recipe.
        Frame.Daily.MonkDisturbed = 0;
        MemoryLineClearSent();
        RandomScript({c.Draw});
        // Y wakes him, and the four blanks answer the pauses of the recital.
        ASSERT_TRUE(Run(WakeMonk, "Y    "));
        EXPECT_EQ(Frame.Daily.MonkDisturbed, 1);
        std::string sent = MemoryLineSent();
        // The recipe lines carry no colour codes: they go out as typed.
        EXPECT_NE(sent.find("\r\n\r\n" + std::string(c.Lines) + "\r\n"), std::string::npos);
        EXPECT_NE(Seen().find("\"The recipe for " + std::string(c.Name) + " is:\r\n"),
                  std::string::npos);
        EXPECT_NE(Seen().find("But, beware! There are some things you should know about "
                              "these potions.\"\r\n\r\n\"Yes, what?\"\r\n"),
                  std::string::npos);
    }
}

// Keys to the cure menu on a successful search: the five pauses before it.
const std::string ToCureMenu = "      ";

// A field of the packed record, by offset: its members are not aligned.
struct Field {
    size_t Offset;
    size_t Width;  // 2 or 4
};
// The offsets come from offsetof, so they follow the record if its layout moves. The widths are
// typed in by hand and have to be changed along with a field's type.
constexpr Field StrengthField{offsetof(HostRecord, Strength), 2};
constexpr Field CharmField{offsetof(HostRecord, Charm), 2};
constexpr Field ForestFightsField{offsetof(HostRecord, ForestFights), 2};
constexpr Field ExperienceField{offsetof(HostRecord, Experience), 4};

// Writes one field of the record by copying bytes, which works at any alignment. A two-byte field
// takes its bytes from the narrowed copy, so the result does not depend on byte order. The value
// must then fit in 16 bits, and a width above 4 would read past the value.
void SetField(HostRecord& r, Field f, int32_t value) {
    int16_t narrow = static_cast<int16_t>(value);
    std::memcpy(reinterpret_cast<char*>(&r) + f.Offset,
                f.Width == 2 ? static_cast<void*>(&narrow) : static_cast<void*>(&value), f.Width);
}

// A key at the cure menu, the end of the sentence it must produce, and the one field it may change
// with its value before and after.
struct CureCase {
    char Key;
    const char* Feeling;
    Field Changed;
    int32_t Before;
    int32_t After;
};

// Each cure is tried in both cases of its key. Strength does not rise by a fixed step: 25 gains 1
// but 10 gains nothing. Beauty adds 5, and 32765 + 5 is held at 32767. Wisdom adds five percent,
// so 1234 gives 1295.7 and becomes 1296. Endurance adds 2, taking -1 to 1.
const CureCase CureCases[] = {
    {'S', "stronger.", StrengthField, 25, 26},
    {'s', "stronger.", StrengthField, 10, 10},
    {'B', "more beautiful.", CharmField, 10, 15},
    {'b', "more beautiful.", CharmField, 32765, 32767},
    {'W', "wiser.", ExperienceField, 1234, 1296},
    {'w', "wiser.", ExperienceField, 30, 31},
    {'E', "your sences become refreshed.", ForestFightsField, 7, 9},
    {'e', "your sences become refreshed.", ForestFightsField, -1, 1},
};

TEST_F(GardenTest, TheReverendMotherGivesTheChosenCure) {
    for (const CureCase& c : CureCases) {
        SCOPED_TRACE(c.Key);
        // A fresh record for each case keeps one cure's gain out of the next. The expected copy is
        // made before either field is set, so the two differ only in the field under test.
        HostPlayerRecord = MakeHostRecord("Gawain", 5, 1000);
        HostRecord expected = HostPlayerRecord;
        SetField(HostPlayerRecord, c.Changed, c.Before);
        SetField(expected, c.Changed, c.After);
        Frame.Daily.MotherSought = 0;
        MemoryLineClearSent();
        // An odd draw finds her, and the mark cleared above is needed as well, since a second
        // search on the same day fails whatever the draw.
        RandomScript({1});
        ASSERT_TRUE(Run(SeekReverendMother, ToCureMenu + c.Key + " "));
        EXPECT_EQ(Frame.Daily.MotherSought, 1);
        // Comparing all bytes shows that the cure touched no field but its own.
        EXPECT_EQ(0, memcmp(&HostPlayerRecord, &expected, sizeof expected));
        EXPECT_NE(Seen().find("She gives you a small bottle with a dark, odd smelling portion.\r\n"
                              "As you drink it you start to feel " +
                              std::string(c.Feeling) + "\r\n"),
                  std::string::npos);
        EXPECT_NE(Seen().find("You thank mother Berengaria and she returns to her blackberry "
                              "bushes.\r\n\r\n"),
                  std::string::npos);
    }
}

TEST_F(GardenTest, CureMenuShowsItselfAgainOnQuestionMarkOnly) {
    HostPlayerRecord.Charm = 3;
    RandomScript({1});
    // After the six blanks come a stray x, a ? and the choice. The prompt shows at first, after x
    // and after ?, three times, while the list of cures shows only at first and after ?. Beauty
    // then takes charm from 3 to 8.
    ASSERT_TRUE(Run(SeekReverendMother, ToCureMenu + "x?b "));
    std::string seen = Seen();
    EXPECT_EQ(CountOf(seen,
                      " My herbal cures can give you many things:\r\n\r\n"
                      "(S)trength\r\n(B)eauty\r\n(W)isdom\r\n(E)ndurance\r\n\r\n"),
              2);
    EXPECT_EQ(CountOf(seen,
                      "Meeting with the reverend mother Berengaria.\r\n[S,B,W,E,?] \r\n"
                      "\r\nWhat is your wish, Gawain? "),
              3);
    EXPECT_NE(seen.find("What is your wish, Gawain? x\r\n\r\n"), std::string::npos);
    EXPECT_EQ(CountOf(seen, "As you drink it"), 1);
    EXPECT_EQ(int{HostPlayerRecord.Charm}, 8);
}

TEST_F(GardenTest, SearchFindsHerOnAnOddDrawAndOnlyOnceADay) {
    // The three stages of a search, each with its own pause. The fourth blank in the keys below
    // answers the pause after the outcome.
    const std::string searches =
        "You search...\r\n\r\n<MORE> \r\n\r\n... and search...\r\n\r\n<MORE> \r\n\r\n"
        "... and...\r\n\r\n<MORE> \r\n\r\n";
    const std::string vain =
        "... search in vain. The reverend mother must be somewhere else today.\r\n\r\n";

    // 2 is 0 again: the draw is out of two.
    for (int32_t draw : {0, 2}) {
        SCOPED_TRACE(draw);
        Frame.Daily.MotherSought = 0;
        MemoryLineClearSent();
        RandomScript({draw});
        ASSERT_TRUE(Run(SeekReverendMother, "    "));
        EXPECT_EQ(Frame.Daily.MotherSought, 1);
        EXPECT_NE(Seen().find(searches + vain), std::string::npos);
    }

    // Found once: a winning draw later the same day still finds nobody.
    for (int32_t draw : {1, 3}) {
        SCOPED_TRACE(draw);
        Frame.Daily.MotherSought = 0;
        MemoryLineClearSent();
        RandomScript({draw});
        // On success the cure is taken to its end, so that each pass leaves the day's mark set by
        // a complete meeting.
        ASSERT_TRUE(Run(SeekReverendMother, ToCureMenu + "S "));
        ASSERT_NE(Seen().find("Berengaria"), std::string::npos);
    }
    // The mark is left standing from the last pass on purpose. The draw of 1 would find her on a
    // fresh day, so a failed search here can only come from the mark.
    MemoryLineClearSent();
    HostRecord before = HostPlayerRecord;
    RandomScript({1});
    ASSERT_TRUE(Run(SeekReverendMother, "    "));
    EXPECT_NE(Seen().find(searches + vain), std::string::npos);
    EXPECT_EQ(Seen().find("Berengaria"), std::string::npos);
    EXPECT_EQ(0, memcmp(&HostPlayerRecord, &before, sizeof before));
}

}  // namespace
