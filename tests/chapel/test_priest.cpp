// The priest's three versions with the funeral's penalties, and the way out of the chapel:
// the poor box, the plain leave, the donation demanded of the rich and its charm.
#include <climits>

#include "chapel/hall_scenes.h"

namespace {

using hall_test::SameRecord;
using hall_test::SceneTest;

// Cases run in a loop inside one test, so each round calls SetUp() itself to start from a fresh
// record, day and output; without that, one case's visit or penalty would leak into the next.
struct PriestTest : SceneTest {};

// Expected outcome by case: with two or more fights one fight is taken; with fewer, a player of
// level 5 or above pays 50 experience, and one of level 4 pays nothing. The loss may take
// experience below zero (20 becomes -30) but stops at INT32_MIN instead of wrapping round.
struct FuneralCase {
    const char* Name;
    uint8_t Visited;
    int16_t UserFights, Level;
    int32_t Experience;
    int16_t UserFightsAfter;
    int32_t ExperienceAfter;
    const char* ResultLine;  // nullptr: none
};

TEST_F(PriestTest, FuneralPenalties) {
    const FuneralCase cases[] = {
        {"two fights", 0, 2, 1, 500, 1, 500, "You loose 1 user fight."},
        {"one fight, level 5", 0, 1, 5, 500, 1, 450, "You loose 50 experience."},
        {"one fight, level 4", 0, 1, 4, 500, 1, 500, nullptr},
        {"no fights, level 12", 0, 0, 12, 20, 0, -30, "You loose 50 experience."},
        {"no lower bound held", 0, 1, 9, INT32_MIN + 10, 1, INT32_MIN, "You loose 50 experience."},
        {"second visit", 1, 3, 12, 500, 3, 500, nullptr},
    };
    for (const FuneralCase& c : cases) {
        SetUp();
        Frame.Daily.CeremonyState = 'f';
        Frame.Daily.PriestVisited = c.Visited;
        HostPlayerRecord.UserFights = c.UserFights;
        HostPlayerRecord.Level = c.Level;
        HostPlayerRecord.Experience = c.Experience;
        // One key answers the single pause. That pause comes whether or not there was a penalty,
        // and also on a second visit during the funeral.
        Play(TalkToPriest, "1");
        const std::string text = Text();
        EXPECT_EQ(int{HostPlayerRecord.UserFights}, c.UserFightsAfter) << c.Name;
        EXPECT_EQ(int{HostPlayerRecord.Experience}, c.ExperienceAfter) << c.Name;
        EXPECT_EQ(Frame.Daily.PriestVisited, 1) << c.Name;
        // Counting the shared start of both penalty lines proves that at most one penalty is
        // applied: a player who loses a fight must not lose experience as well.
        EXPECT_EQ(CountOf(text, "You loose"), c.ResultLine ? 1u : 0u) << c.Name;
        if (c.ResultLine) {
            // The result follows the scene's closing blank line and leads into the pause.
            EXPECT_NE(text.find("\r\n\r\n" + std::string(c.ResultLine) + "\r\n\r\n<MORE> "),
                      std::string::npos)
                << c.Name;
        }
        EXPECT_EQ(CountOf(text, "<MORE> "), 1u) << c.Name;
        // Eight lines of story among six blank lines, the result, the pause's blank line.
        EXPECT_EQ(CountOf(text.substr(0, text.find("<MORE> ")), "\r\n"), c.ResultLine ? 16u : 15u)
            << c.Name;
        // Before has to carry the level and the other values set for this case, because just two
        // fields are replaced here. Comparing the whole record then catches a scene that changes
        // anything else.
        HostRecord expected = Before;
        expected.UserFights = c.UserFightsAfter;
        expected.Experience = c.ExperienceAfter;
        EXPECT_TRUE(SameRecord(HostPlayerRecord, expected)) << c.Name;
    }
}

// Three pauses take the three keys. The 3 user fights would cost one fight at a funeral, so an
// unchanged record shows that the penalty depends on the ceremony state and not on the visit
// alone.
TEST_F(PriestTest, FirstVisitWithoutFuneralOnlyMarksTheVisit) {
    HostPlayerRecord.UserFights = 3;
    Play(TalkToPriest, "123");
    const std::string text = Text();
    EXPECT_EQ(Frame.Daily.PriestVisited, 1);
    EXPECT_TRUE(SameRecord(HostPlayerRecord, Before));
    EXPECT_EQ(CountOf(text, "<MORE> "), 3u);
    EXPECT_EQ(text.find("loose"), std::string::npos);
    EXPECT_EQ(text.find("locked"), std::string::npos);
}

TEST_F(PriestTest, SecondVisitWithoutFuneralFindsTheDoorLocked) {
    Frame.Daily.PriestVisited = 1;
    Play(TalkToPriest, "1");
    const std::string text = Text();
    EXPECT_NE(text.find("locked"), std::string::npos);
    EXPECT_EQ(CountOf(text, "<MORE> "), 1u);
    // A blank line and three lines of story, then the pause.
    EXPECT_EQ(CountOf(text.substr(0, text.find("<MORE> ")), "\r\n"), 5u);
    EXPECT_TRUE(SameRecord(HostPlayerRecord, Before));
}

// A lost caller during the first visit: the visit is only marked once the scene is shown.
TEST_F(PriestTest, LostCallerBeforeTheEndLeavesTheVisitUnmarked) {
    // These are the keys that carry a first visit through its three pauses, so the mark is missing
    // because the caller was cut off, not because input ran out.
    PlayUntilHangUp(TalkToPriest, 400, "123");
    EXPECT_EQ(Frame.Daily.PriestVisited, 0);
}

// Leaving weighs gold plus bank gold against a measure of 400 times the level. Below the measure
// the poor box pays out the measure; above twice the measure, with more than 500 gold in hand, a
// donation is demanded; otherwise the player just leaves.
struct DepartureTest : SceneTest {
    // The default charm of 12 is high enough that a small gift costs a point, which adds pauses.
    // Tests that give little and rely on this default must supply three keys after the amount.
    void Player(int16_t level, int32_t gold, int32_t bank, int16_t charm = 12) {
        HostPlayerRecord.Level = level;
        HostPlayerRecord.Gold = gold;
        HostPlayerRecord.BankGold = bank;
        HostPlayerRecord.Charm = charm;
    }
};

// Keys for the poor box's four pauses.
constexpr const char* PoorPauses = "1234";

// Keys does two jobs: it is the input, and the test reads the expected way out from it. "1" means
// the plain leave and PoorPauses the poor box, so a new case must use exactly those strings for
// these two outcomes.
struct WealthCase {
    const char* Name;
    int16_t Level;
    int32_t Gold, Bank;
    const char* Keys;
    int32_t GoldAfter;
    bool Asked;  // the donation was demanded
};

// At level 3 the measure is 1200: 1000 + 199 is below it and earns 1200, giving 2200, while 1000 +
// 200 earns nothing. Wealth of 2400 is exactly twice the measure and still passes freely. At level
// 1, 501 + 300 = 801 exceeds 800 and 501 exceeds 500, so the donation is demanded.
TEST_F(DepartureTest, WealthDecidesTheWayOut) {
    const WealthCase cases[] = {
        {"level 3 just poor", 3, 1000, 199, PoorPauses, 2200, false},
        {"wealth equal to the measure", 3, 1000, 200, "1", 1000, false},
        {"nothing at all", 1, 0, 0, PoorPauses, 400, false},
        {"debt in the bank", 2, 700, -100, PoorPauses, 1500, false},
        {"wealth twice the measure", 3, 2400, 0, "1", 2400, false},
        {"rich but 500 carried", 1, 500, 100000, "1", 500, false},
        {"rich with 501 carried", 1, 501, 300,
         "1"
         "1\r"
         "123",
         500, true},
        {"gift held at the largest gold", 1, INT32_MAX, INT32_MIN, PoorPauses, INT32_MAX, false},
        // Wealth beyond 32 bits is still wealth, never poverty.
        {"huge wealth", 1, 2000000000, 2000000000,
         "1"
         "5\r"
         "123",
         1999999995, true},
        // The measure is a 16-bit product: 400 x 82 is -32736, so 100 gold is no poverty.
        {"measure wraps at level 82", 82, 100, 0, "1", 100, false},
    };
    for (const WealthCase& c : cases) {
        SetUp();
        Player(c.Level, c.Gold, c.Bank);
        Play(LeaveChapel, c.Keys);
        const std::string text = Text();
        EXPECT_EQ(int{HostPlayerRecord.Gold}, c.GoldAfter) << c.Name;
        // The bank counts towards wealth but is left as it was: the poor box pays into the gold
        // carried, and a donation is taken from there too.
        EXPECT_EQ(int{HostPlayerRecord.BankGold}, c.Bank) << c.Name;
        EXPECT_EQ(text.find("How much will you donate? ") != std::string::npos, c.Asked) << c.Name;
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0], '\f') << c.Name;
        const std::string keys = c.Keys;
        const bool plain = keys == "1";
        // The two endings differ in wording and in the capital letter, and the search is
        // case-sensitive. For the rich cases both searches must fail, since their keys match
        // neither string.
        EXPECT_EQ(text.find("\fYou leave the chapel...\r\n\r\n<MORE> ") != std::string::npos, plain)
            << c.Name;
        const bool poor = keys == PoorPauses;
        EXPECT_EQ(text.find("\r\n\r\nleaving the chapel...\r\n\r\n<MORE> ") != std::string::npos,
                  poor)
            << c.Name;
    }
}

// With 1000 gold at level 1 both conditions for the demand hold. The gift of 500 is above the
// measure of 400 and so counts as generous, which is why two keys are enough after the amount.
TEST_F(DepartureTest, RichPlayerIsStopped) {
    Player(1, 1000, 0);
    Play(LeaveChapel,
         "1"
         "500\r"
         "12");
    const std::string text = Text();
    EXPECT_NE(text.find("\r\n\r\n\"Stop there! You cannot leave this chapel without giving to "
                        "the poor!\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\n\r\nYou have 1000 gold.\r\n\r\nHow much will you donate? 500\r\n"
                        "You reach for some gold in your pocket and give it to the man.\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(int{HostPlayerRecord.Gold}, 500);
}

struct AnswerCase {
    const char* Typed;
    const char* Message;  // nullptr: asked again without a word
};

// An amount must be above zero and below the gold carried, so 1000 out of 1000 is refused as well.
// An empty line and a word get the same answer as 0, while -5 and the whole purse just bring the
// question back.
TEST_F(DepartureTest, RefusedDonationsAskAgain) {
    const AnswerCase cases[] = {
        {"1000", nullptr},
        {"1001", "\"Trying to give what you do not have is not noble, only foolish!\""},
        {"0", "\"I think you are being a little too cheap now, my friend!"},
        {"", "\"I think you are being a little too cheap now, my friend!"},
        {"lots", "\"I think you are being a little too cheap now, my friend!"},
        {"-5", nullptr},
    };
    for (const AnswerCase& c : cases) {
        SetUp();
        Player(1, 1000, 0);
        // The first key passes the opening pause, then the refused answer and a valid gift of 1
        // follow. That gift is small, so the last three keys cover the pauses of losing charm.
        Play(LeaveChapel, std::string("1") + c.Typed + "\r" + "1\r" + "123");
        std::string between = std::string("How much will you donate? ") + c.Typed + "\r\n";
        if (c.Message) between += "\r\n" + std::string(c.Message) + "\r\n";
        between += "\r\nYou have 1000 gold.\r\n\r\nHow much will you donate? 1\r\n";
        EXPECT_NE(Text().find(between), std::string::npos) << "typed " << c.Typed;
        EXPECT_EQ(CountOf(Text(), "You have 1000 gold."), 2u) << "typed " << c.Typed;
        EXPECT_EQ(int{HostPlayerRecord.Gold}, 999) << "typed " << c.Typed;
    }
}

// Pauses includes the one before the question and also tells the endings apart: 3 for a generous
// gift, 4 for a small gift that costs charm, 2 for a small gift that costs nothing.
struct GiftCase {
    const char* Name;
    int16_t Level;
    int16_t Charm;
    const char* Keys;  // after the first pause
    int32_t GoldAfter;
    int16_t CharmAfter;
    size_t Pauses;
};

// A gift is generous when it exceeds 400 times the level: at level 2, 800 is still small and 801
// is not. Charm falls from 2 to 1 but no further, a charm of 0 is not raised to 1, and a gain at
// 32767 stays there.
TEST_F(DepartureTest, GiftSizeDecidesTheCharm) {
    const GiftCase cases[] = {
        {"800 at level 2 is small", 2, 12,
         "800\r"
         "123",
         200, 11, 4},
        {"801 at level 2 is generous", 2, 12,
         "801\r"
         "12",
         199, 13, 3},
        {"small gift with charm 2", 2, 2,
         "10\r"
         "123",
         990, 1, 4},
        {"small gift with charm 1", 2, 1,
         "10\r"
         "1",
         990, 1, 2},
        {"small gift with charm 0", 2, 0,
         "10\r"
         "1",
         990, 0, 2},
        {"generous charm held at the largest", 2, 32767,
         "999\r"
         "12",
         1, 32767, 3},
    };
    for (const GiftCase& c : cases) {
        SetUp();
        // The bank's 1000 is needed here: at level 2 the demand starts above 1600, so 1000 carried
        // with an empty bank would end in the plain leave.
        Player(c.Level, 1000, 1000, c.Charm);
        Play(LeaveChapel, std::string("1") + c.Keys);
        const std::string text = Text();
        EXPECT_EQ(int{HostPlayerRecord.Gold}, c.GoldAfter) << c.Name;
        EXPECT_EQ(int{HostPlayerRecord.Charm}, c.CharmAfter) << c.Name;
        EXPECT_EQ(CountOf(text, "<MORE> "), c.Pauses) << c.Name;
        const bool generous = c.Pauses == 3;
        EXPECT_EQ(CountOf(text, "\r\nYou get 1 charmpoint.\r\n\r\n<MORE> "), generous ? 1u : 0u)
            << c.Name;
        EXPECT_EQ(CountOf(text, "\r\nLeaving the chapel...\r\n\r\n<MORE> "), generous ? 1u : 0u)
            << c.Name;
        const bool loses = !generous && c.Charm > 1;
        // Starting the pattern at the preceding pause proves that the loss is announced on its
        // own, between two pauses. Charm of 1 or 0 must not bring the announcement at all.
        EXPECT_EQ(CountOf(text, "<MORE> \r\n\r\nYou lose 1 charm!\r\n\r\n<MORE> "), loses ? 1u : 0u)
            << c.Name;
    }
}

}  // namespace
