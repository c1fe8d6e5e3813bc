// Draws taken even when their outcome is not used: the hall's ceremony draw on every run, the
// monk's before his question, the reverend mother's on every search. A missing draw shifts
// every later one.
#include <gtest/gtest.h>

#include <string>

#include "garden_support.h"

namespace {

using garden_test::SceneTest;

using DrawTest = SceneTest;

const std::string FoundHer = "mother Berengaria";

// Declining the monk still uses up his draw of 0..8: the search after it gets the next one.
TEST_F(DrawTest, DecliningTheMonkTakesHisDraw) {
    RandomScript({1, 0});
    ASSERT_TRUE(Run(WakeMonk, "n "));
    ASSERT_TRUE(Run(SeekReverendMother, "    "));
    EXPECT_EQ(Seen().find(FoundHer), std::string::npos);
    EXPECT_NE(Seen().find("... search in vain."), std::string::npos);
}

// A search on a day she was already sought draws 0..1 all the same.
TEST_F(DrawTest, ALaterSearchStillDraws) {
    Frame.Daily.MotherSought = 1;
    RandomScript({4, 1});
    ASSERT_TRUE(Run(SeekReverendMother, "    "));
    ASSERT_TRUE(Run(WakeMonk, "y    "));
    EXPECT_NE(Seen().find("\"The recipe for death is:"), std::string::npos);
}

// With a ceremony going on the hall still draws 0..99 once: the monk gets the next draw.
TEST_F(DrawTest, TheHallDrawsWhileACeremonyGoesOn) {
    Frame.Daily.CeremonyState = 'w';
    HostPlayerRecord.Gold = 3000;  // neither poor nor rich at the door
    HostPlayerRecord.BankGold = 0;
    RandomScript({1, 0});
    // The entry's pause; the garden with its two pauses; the monk woken with his four;
    // back with a pause; out with the plain leave's pause.
    ASSERT_TRUE(Run(ChapelHall,
                    " "
                    "sy  "
                    "wy    "
                    "r "
                    "l "));
    EXPECT_NE(Seen().find("\"The recipe for charm is:"), std::string::npos);
    EXPECT_EQ(Frame.Daily.CeremonyState, 'w');
}

}  // namespace
