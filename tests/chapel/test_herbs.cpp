// The walk among the herbs: the entry of the five counts and what each mix does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "garden_support.h"

namespace {

using namespace garden_test;

using HerbsTest = SceneTest;

// This text opens the picking and is repeated when the total is wrong, but not after a strange
// answer. Counting it tells the two kinds of retry apart.
const std::string Picking =
    "You walk around the garden and pick 10 units of the herbs.\r\n"
    "(You can leave one or more of the herbs out completely if you whish.)\r\n";
const std::string Strange = "You must have typed in someting strange, please try again.";
// MixCases further down keeps a pointer into this string, so it has to be defined before that
// table and must not be changed afterwards.
const std::string BadBreath =
    "The herbs taste badly but you still eat them. You sit down and\r\n"
    "wait for some effect but nothing seems to happen except that\r\n"
    "the herbs have given you a terrible breath.\r\n";

// The intro pause and the yes, then the answers, then the closing pause.
std::string Walk(const std::string& answers) {
    return " y" + answers + " ";
}

// Five answers, each ended by Enter: an empty one counts as 0, so the total is 0 + 0 + 10 + 0 + 0
// = 10. The mix raises charm by 3, from 4 to 7.
TEST_F(HerbsTest, OnlyBelladonnaIsTheCharmMix) {
    HostPlayerRecord.Charm = 4;
    ASSERT_TRUE(Run(WalkAmongHerbs, Walk("\r\r10\r\r\r")));
    EXPECT_EQ(int{HostPlayerRecord.Charm}, 7);
    EXPECT_EQ(Frame.Daily.HerbsPicked, 1);
    std::string seen = Seen();
    EXPECT_NE(seen.find("Do you want to try one or some of them? [Y/n] Y\r\n\r\n"
                        "You decide to try the herbs.\r\n\r\n" +
                        Picking +
                        "\r\nHow many units do you want of: \r\nWormwood? \r\nChevril? \r\n"
                        "Belladonna? 10\r\nSage? \r\nSalsify? \r\n\r\n"
                        "You soon sense that something has happened to you.\r\n"),
              std::string::npos);
    // An empty answer is valid and must not be taken for a strange one.
    EXPECT_EQ(seen.find(Strange), std::string::npos);
}

// The "ab" for chevril is not reported until salsify has been answered. Then all five questions
// come again, so the second round needs its own five answers.
TEST_F(HerbsTest, AStrangeAnswerStillAsksTheRestThenAllFiveAgain) {
    HostPlayerRecord.Charm = 0;
    ASSERT_TRUE(Run(WalkAmongHerbs, Walk("\rab\r10\r\r\r"
                                         "\r\r10\r\r\r")));
    std::string seen = Seen();
    EXPECT_NE(seen.find("Chevril? ab\r\nBelladonna? 10\r\nSage? \r\nSalsify? \r\n" + Strange +
                        "\r\n\r\nHow many units do you want of: \r\nWormwood? "),
              std::string::npos);
    EXPECT_EQ(CountOf(seen, "Wormwood? "), 2);
    EXPECT_EQ(CountOf(seen, "Salsify? "), 2);
    // A strange answer goes back to the questions without repeating the picking text.
    EXPECT_EQ(CountOf(seen, Picking), 1);
    // Charm rises once, by 3, which shows that the mix of the spoiled first round was not eaten.
    EXPECT_EQ(int{HostPlayerRecord.Charm}, 3);
}

// An answer is strange when it begins with something other than a digit. A leading space or sign
// is enough, even with a good number behind it, as in " 3" and "+10".
TEST_F(HerbsTest, StrangeFirstCharacters) {
    for (const char* answer : {" 3", "-1", "+10", "x", "$A"}) {
        SCOPED_TRACE(answer);
        // A finished walk sets this flag, and with it still set the next pass would find nothing
        // but stalks.
        Frame.Daily.HerbsPicked = 0;
        MemoryLineClearSent();
        ASSERT_TRUE(
            Run(WalkAmongHerbs, Walk(std::string(answer) + "\r\r10\r\r\r" + "\r\r10\r\r\r")));
        EXPECT_EQ(CountOf(Seen(), Strange), 1);
    }
}

// Totals of 9 and 0 are too few and 11 is too many. In the third case 2147483647 + 3 does not fit
// in 32 signed bits: a wrapped sum would be negative and count as too few, but the answer has to
// be too many.
TEST_F(HerbsTest, WrongTotalsRepeatThePicking) {
    struct {
        const char* Answers;
        const char* Line;
    } const cases[] = {
        {"\r\r9\r\r\r", "You have taken too few units. Try again.\r\n"},
        {"\r\r11\r\r\r", "You have taken too many units. Try again.\r\n"},
        {"\r\r2147483647\r\r3\r", "You have taken too many units. Try again.\r\n"},
        {"\r\r\r\r\r", "You have taken too few units. Try again.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        Frame.Daily.HerbsPicked = 0;
        HostPlayerRecord.Charm = 0;
        MemoryLineClearSent();
        ASSERT_TRUE(Run(WalkAmongHerbs, Walk(std::string(c.Answers) + "\r\r10\r\r\r")));
        std::string seen = Seen();
        EXPECT_NE(seen.find("\r\n" + std::string(c.Line) + "\r\n" + Picking), std::string::npos);
        // A wrong total starts again from the picking text, so it appears once for each of the two
        // rounds.
        EXPECT_EQ(CountOf(seen, Picking), 2);
        EXPECT_EQ(seen.find(Strange), std::string::npos);
        EXPECT_EQ(int{HostPlayerRecord.Charm}, 3);
    }
}

// These answers begin with a digit, so they are not strange. Had "3a" been read as 3, the total
// would be 13 and refused. 2147483648 is one more than a signed 32-bit number can hold, while
// 2147483647 in the test above still counts as a number.
TEST_F(HerbsTest, AnswersThatAreNotWhollyANumberCountNone) {
    // Each of these stands for 0 units, so 10 of belladonna alone is still the charm mix.
    for (const char* answer : {"3a", "3 ", "2147483648", "99999999999999999999", "0"}) {
        SCOPED_TRACE(answer);
        Frame.Daily.HerbsPicked = 0;
        HostPlayerRecord.Charm = 0;
        MemoryLineClearSent();
        ASSERT_TRUE(Run(WalkAmongHerbs, Walk(std::string(answer) + "\r\r10\r\r\r")));
        EXPECT_EQ(Seen().find(Strange), std::string::npos);
        EXPECT_EQ(int{HostPlayerRecord.Charm}, 3);
    }
}

// "0010" must be read as ten. Taken as octal it would be 8, and the total would be too few.
TEST_F(HerbsTest, LeadingZerosAreStillTheNumber) {
    HostPlayerRecord.Charm = 0;
    ASSERT_TRUE(Run(WalkAmongHerbs, Walk("0\r00\r0010\r\r\r")));
    EXPECT_EQ(int{HostPlayerRecord.Charm}, 3);
}

// The monk's luck recipe adds up to 10 and is accepted, but it has no effect of its own. It ends
// in the same bad breath as an unknown mix and takes one charm, here below zero.
TEST_F(HerbsTest, TheLuckRecipeGivesBadBreath) {
    HostPlayerRecord.Charm = 0;
    ASSERT_TRUE(Run(WalkAmongHerbs, Walk("2\r2\r4\r1\r1\r")));
    EXPECT_NE(Seen().find("Salsify? 1\r\n\r\n" + BadBreath), std::string::npos);
    EXPECT_EQ(int{HostPlayerRecord.Charm}, -1);
}

// The keys are the pause of the intro, the no and the closing pause. The flag stays 0, so the
// player can still pick herbs later that day.
TEST_F(HerbsTest, DecliningSpendsNothing) {
    HostRecord before = HostPlayerRecord;
    ASSERT_TRUE(Run(WalkAmongHerbs, " n "));
    EXPECT_NE(Seen().find("[Y/n] N\r\n\r\n<MORE> "), std::string::npos);
    EXPECT_EQ(Frame.Daily.HerbsPicked, 0);
    EXPECT_EQ(0, memcmp(&HostPlayerRecord, &before, sizeof before));
}

// The question is asked even when the herbs are gone, and the stalks are found after a yes. Enter
// counts as that yes and is echoed as Y.
TEST_F(HerbsTest, ASecondWalkFindsOnlyStalks) {
    Frame.Daily.HerbsPicked = 1;
    HostRecord before = HostPlayerRecord;
    ASSERT_TRUE(Run(WalkAmongHerbs, " \r "));
    EXPECT_NE(Seen().find("[Y/n] Y\r\n"
                          "As you look closer at the herbs you see that there is only\r\n"
                          "some stalks left of them. Maybe there will be more tomorrow.\r\n"
                          "\r\n<MORE> "),
              std::string::npos);
    EXPECT_EQ(Seen().find("How many units"), std::string::npos);
    EXPECT_EQ(0, memcmp(&HostPlayerRecord, &before, sizeof before));
}

// EatHerbs on its own: each known mix, the fallback, and the range holds.
struct MixCase {
    const char* Name;
    // The counts stand in the order in which they are asked for: wormwood, chevril, belladonna,
    // sage, salsify.
    HerbMix Mix;
    int16_t HitPoints, HitPointsMax, Strength, Charm;              // before
    int16_t NewHitPoints, NewHitPointsMax, NewStrength, NewCharm;  // after
    // A piece of the expected text; the later cases of a mix give just its ending.
    const char* Line;
};

// Death leaves 1 hit point. Healing raises the maximum by 2 and fills the hit points up to it: 15
// becomes 17, and 32766 stops at 32767. Power lifts hit points above the maximum, to 23 with a
// maximum of 15, and stops at 32767 as well. Bad breath takes one charm, but -32768 stays where it
// is instead of wrapping to a large positive number.
const MixCase MixCases[] = {
    {"charm",
     {{0, 0, 10, 0, 0}},
     9,
     15,
     20,
     0,
     9,
     15,
     20,
     3,
     "You soon sense that something has happened to you.\r\n"},
    {"death",
     {{2, 1, 1, 1, 5}},
     9,
     15,
     20,
     0,
     1,
     15,
     20,
     0,
     "You faint!\r\n\r\n<MORE> \r\n\r\n"
     "After a while you wake up again but you feel extremely weak.\r\n"},
    {"strength 25",
     {{3, 2, 1, 1, 3}},
     9,
     15,
     25,
     0,
     9,
     15,
     26,
     0,
     "Warmth spreads in your body as you eat the herbs and you feel stronger.\r\n"},
    {"strength 49", {{3, 2, 1, 1, 3}}, 9, 15, 49, 0, 9, 15, 50, 0, "stronger.\r\n"},
    {"strength at the top", {{3, 2, 1, 1, 3}}, 9, 15, 32767, 0, 9, 15, 32767, 0, "stronger."},
    {"healing", {{0, 0, 5, 3, 2}}, 9, 15, 20, 0, 17, 17, 20, 0, "felt this good!\r\n"},
    {"healing at the top", {{0, 0, 5, 3, 2}}, 9, 32766, 20, 0, 32767, 32767, 20, 0, "good!"},
    {"power",
     {{8, 0, 1, 0, 1}},
     9,
     15,
     20,
     0,
     23,
     15,
     20,
     0,
     "\"Wow!\" you think. \"This was really something!\" You feel like a god.\r\n"},
    {"power past the range", {{8, 0, 1, 0, 1}}, 9, 30000, 20, 0, 32767, 30000, 20, 0, "god."},
    {"luck", {{2, 2, 4, 1, 1}}, 9, 15, 20, 0, 9, 15, 20, -1, BadBreath.c_str()},
    {"other", {{1, 1, 1, 1, 6}}, 9, 15, 20, -32768, 9, 15, 20, -32768, BadBreath.c_str()},
};

TEST_F(HerbsTest, EachMixHasItsEffect) {
    for (const MixCase& c : MixCases) {
        SCOPED_TRACE(c.Name);
        HostPlayerRecord = MakeHostRecord("Gawain", 5, 1000);
        HostPlayerRecord.HitPoints = c.HitPoints;
        HostPlayerRecord.HitPointsMax = c.HitPointsMax;
        HostPlayerRecord.Strength = c.Strength;
        HostPlayerRecord.Charm = c.Charm;
        // Only the four fields below may differ from the starting record; the comparison of all
        // its bytes catches a change to any other.
        HostRecord expected = HostPlayerRecord;
        expected.HitPoints = c.NewHitPoints;
        expected.HitPointsMax = c.NewHitPointsMax;
        expected.Strength = c.NewStrength;
        expected.Charm = c.NewCharm;
        // Run is given a lambda without captures, and such a lambda can use a static variable but
        // not an ordinary local one.
        static HerbMix mix;
        // Assigned on its own line because the initialiser of a static runs once, which would keep
        // the first mix for all the cases.
        mix = c.Mix;
        MemoryLineClearSent();
        Door.LineCounter = 1;  // no page pause from the cases before
        // Death is the one mix with a pause inside its text, after the faint. The closing pause
        // belongs to the walk and does not occur here.
        const bool pauses = std::string(c.Name) == "death";
        EXPECT_TRUE(Run([] { EatHerbs(mix); }, pauses ? " " : ""));
        EXPECT_EQ(0, memcmp(&HostPlayerRecord, &expected, sizeof expected));
        EXPECT_NE(Seen().find(c.Line), std::string::npos);
        // The effect text begins with an empty line of its own.
        EXPECT_EQ(Seen().substr(0, 2), "\r\n");
    }
}

}  // namespace
