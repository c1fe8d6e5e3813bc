// The four ceremonies: the letter each leaves, the wedding's gem question and reward, the
// christening's fights, the mass's five percent, and what a lost caller leaves behind.
#include <climits>

#include "chapel/hall_scenes.h"

namespace {

using hall_test::SameRecord;
using hall_test::SceneTest;

// Each test sets up the player record, plays a scene with a string whose characters are the
// caller's keys in order, and then compares the text, the record and the day's ceremony letter.
// The keys have to match the pauses and questions exactly, so a pause added to a scene means a key
// added here.
struct CeremonyTest : SceneTest {};

// Three pauses come before the wedding's question.
constexpr const char* BeforeQuestion = "123";

TEST_F(CeremonyTest, WeddingWithoutGemsAsksNothing) {
    HostPlayerRecord.Gems = 0;
    // With no gems there is no question, so the key after the first three answers the closing
    // pause. That gives the four <MORE> prompts counted below.
    Play(Wedding, std::string(BeforeQuestion) + "4");
    const std::string text = Text();
    EXPECT_NE(text.find("\r\nYou have no gems so you realize that you cannot help the poor "
                        "couple.\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("(Y/n)"), std::string::npos);
    EXPECT_TRUE(SameRecord(HostPlayerRecord, Before));
    EXPECT_EQ(Frame.Daily.CeremonyState, 'w');
    EXPECT_EQ(CountOf(text, "<MORE> "), 4u);
}

TEST_F(CeremonyTest, WeddingOneGemEnterHelps) {
    HostPlayerRecord.Gems = 1;
    HostPlayerRecord.Gold = 250;
    // Enter counts as yes. After the three pauses and the answer, two more pauses follow the
    // purse, which makes the five prompts counted at the end.
    Play(Wedding, std::string(BeforeQuestion) + "\r" + "45");
    const std::string text = Text();
    // The echoed Enter is a bare carriage return, so it stands in front of the normal line end and
    // the text shows \r\r\n.
    EXPECT_NE(text.find("\r\nYou have 1 gem, do you want to help them? (Y/n) \r\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(MemoryLineSent().find(
                  "\r\nYou open the purse, \x1b[1;37mit contains 10,000 gold.\x1b[0;32m\r\n"),
              std::string::npos);
    // The braces copy the packed field into a temporary, because the macro takes its arguments by
    // reference and a packed member may be unaligned. The sum for the gold is 250 + 10,000 =
    // 10,250.
    EXPECT_EQ(int{HostPlayerRecord.Gems}, 0);
    EXPECT_EQ(int{HostPlayerRecord.Gold}, 10250);
    EXPECT_EQ(CountOf(text, "<MORE> "), 5u);
}

TEST_F(CeremonyTest, WeddingSevenGemsDeclined) {
    HostPlayerRecord.Gems = 7;
    Play(Wedding, std::string(BeforeQuestion) + "n" + "4");
    const std::string text = Text();
    EXPECT_NE(text.find("\r\nYou have 7 gems, do you want to help them? (Y/n) n\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("You open the purse"), std::string::npos);
    // This holds only if Before already carries the seven gems, so record fields have to be set
    // ahead of the call to Play.
    EXPECT_TRUE(SameRecord(HostPlayerRecord, Before));
    EXPECT_EQ(CountOf(text, "<MORE> "), 4u);
}

// A key that is no answer is echoed, and the question comes back without the count of gems. The
// 14,000 at the end is the fixture's own 4,000 gold plus the reward of 10,000.
TEST_F(CeremonyTest, WeddingOtherKeyAsksAgain) {
    HostPlayerRecord.Gems = 3;
    Play(Wedding, std::string(BeforeQuestion) + "xY" + "45");
    EXPECT_NE(Text().find("You have 3 gems, do you want to help them? (Y/n) x\r\n\r\n"
                          "do you want to help them? (Y/n) Y\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(int{HostPlayerRecord.Gems}, 2);
    EXPECT_EQ(int{HostPlayerRecord.Gold}, 14000);
}

// Only a count of exactly zero skips the question. A negative count is shown with its sign and the
// plural word, and declining leaves it at -2.
TEST_F(CeremonyTest, WeddingNegativeGemsShowTheSign) {
    HostPlayerRecord.Gems = -2;
    Play(Wedding, std::string(BeforeQuestion) + "N" + "4");
    EXPECT_NE(Text().find("You have -2 gems, do you want to help them?"), std::string::npos);
    EXPECT_EQ(int{HostPlayerRecord.Gems}, -2);
}

TEST_F(CeremonyTest, WeddingRewardHeldAtTheLargestGold) {
    HostPlayerRecord.Gems = 1;
    // Adding 10,000 here would pass the 32-bit limit, so the gold stops at 2,147,483,647. The gem
    // is still spent although only 5 gold were gained.
    HostPlayerRecord.Gold = INT32_MAX - 5;
    Play(Wedding, std::string(BeforeQuestion) + "y" + "45");
    EXPECT_EQ(int{HostPlayerRecord.Gold}, INT32_MAX);
    EXPECT_EQ(int{HostPlayerRecord.Gems}, 0);
}

TEST_F(CeremonyTest, ChristeningGivesTwoForestFights) {
    // Pairs of fights before and after. A negative count also gains two, -3 becoming -1, while
    // 32766 + 2 would be 32768 and is held at 32767, the largest 16-bit value.
    const int16_t cases[][2] = {{15, 17}, {0, 2}, {-3, -1}, {32766, 32767}, {32767, 32767}};
    for (const auto& c : cases) {
        // The framework runs SetUp once per test, not once per case. Calling it again gives every
        // case a fresh record and state letter, so SetUp has to stand being run repeatedly.
        SetUp();
        HostPlayerRecord.ForestFights = c[0];
        Play(Christening, "12");
        EXPECT_EQ(int{HostPlayerRecord.ForestFights}, c[1]) << "from " << c[0];
        EXPECT_EQ(Frame.Daily.CeremonyState, 'c');
        EXPECT_NE(Text().find("\r\n\r\nYou receive two more forest fights.\r\n"),
                  std::string::npos);
        // Everything but the fights must match the record from before the scene, so a stray change
        // to another field fails too.
        HostRecord expected = Before;
        expected.ForestFights = c[1];
        EXPECT_TRUE(SameRecord(HostPlayerRecord, expected));
    }
}

TEST_F(CeremonyTest, MassRaisesExperienceFivePercent) {
    // The exact halves go different ways: 10 gives 10.5 and becomes 11, but 30 gives 31.5 and
    // becomes 31. Plain rounding up of halves would yield 32 for the second, so a changed formula
    // must keep both. Five percent on 2,100,000,000 makes 2,205,000,000, which is held at
    // INT32_MAX, and INT32_MIN stays where it is.
    const int32_t cases[][2] = {{10, 11},
                                {30, 31},
                                {100, 105},
                                {0, 0},
                                {-10, -11},
                                {12345, 12962},
                                {2100000000, INT32_MAX},
                                {INT32_MIN, INT32_MIN}};
    for (const auto& c : cases) {
        SetUp();
        HostPlayerRecord.Experience = c[0];
        Play(Mass, "12");
        EXPECT_EQ(int{HostPlayerRecord.Experience}, c[1]) << "from " << c[0];
        EXPECT_EQ(Frame.Daily.CeremonyState, 'm');
        EXPECT_NE(Text().find("\r\n\r\nYou recieve five percent more experience.\r\n"),
                  std::string::npos);
    }
}

TEST_F(CeremonyTest, MassSermonIsSixLinesBeforeThePause) {
    Play(Mass, "12");
    const std::string text = Text();
    const size_t pause = text.find("\r\n<MORE> ");
    // Without this stop, npos + 2 would wrap round to 1 and the count below would look at a single
    // character.
    ASSERT_NE(pause, std::string::npos);
    // Two lines, a blank line, six lines of sermon, then the pause's own blank line.
    EXPECT_EQ(CountOf(text.substr(0, pause + 2), "\r\n"), 10u);
    // The sermon in magenta, the result in white, and back to green.
    const std::string& sent = MemoryLineSent();
    EXPECT_NE(sent.find("\r\n\x1b[0;35m\"The dragon is a trial"), std::string::npos);
    EXPECT_NE(sent.find("\x1b[1;37mYou recieve five percent more experience.\x1b[0;32m\r\n"),
              std::string::npos);
}

TEST_F(CeremonyTest, FuneralClearsTheScreenAndChangesNoRecord) {
    Play(Funeral, "1");
    const std::string text = Text();
    // Taking substr(1, 4) of an empty string throws, so an empty result must end the test here.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], '\f');
    EXPECT_EQ(text.substr(1, 4), "\r\n\r\n");
    // Two blank lines, five lines of story, the pause's blank line.
    EXPECT_EQ(CountOf(text.substr(0, text.find("<MORE> ")), "\r\n"), 8u);
    EXPECT_EQ(CountOf(text, "<MORE> "), 1u);
    EXPECT_TRUE(SameRecord(HostPlayerRecord, Before));
    EXPECT_EQ(Frame.Daily.CeremonyState, 'f');
}

// A caller lost in the middle keeps the day's ceremony, but not an effect still to come.
TEST_F(CeremonyTest, LostCallerKeepsTheLetterOnly) {
    const struct {
        void (*Scene)();
        uint8_t Letter;
    } cases[] = {{Funeral, 'f'}, {Wedding, 'w'}, {Christening, 'c'}, {Mass, 'm'}};
    for (const auto& c : cases) {
        SetUp();
        // Two gems let the wedding reach its question. Had the reward come through, the saved
        // record would hold 1 gem and 10,000 more gold and would no longer match.
        HostPlayerRecord.Gems = 2;
        PlayUntilHangUp(c.Scene, 40, std::string(BeforeQuestion) + "y45");
        EXPECT_EQ(Frame.Daily.CeremonyState, c.Letter);
        EXPECT_TRUE(SameRecord(Saved(), BeforeAsForcedOut())) << "scene " << c.Letter;
    }
}

}  // namespace
