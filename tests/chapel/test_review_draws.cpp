// The garden's draws are taken even when their outcome is not used: the monk draws before
// his question, the reverend mother on every search. A missing draw shifts every later one.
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

}  // namespace
