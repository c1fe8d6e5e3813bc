// The garden's and the icon's yes/no questions: only N or n says no, every other key (Enter,
// a space, a letter, a capital Y) says yes.
#include <gtest/gtest.h>

#include <string>

#include "garden_support.h"

namespace {

using garden_test::SceneTest;

struct Question {
    const char* Name;
    void (*Scene)();
    const char* Before;    // keys up to the question
    const char* AfterYes;  // keys the scene takes after a yes
    const char* AfterNo;   // keys the scene takes after a no
    const char* YesMark;   // text seen only after a yes
};

const Question Questions[] = {
    {"garden gate", VisitGarden, "", "  R ", "", "The Chapel of St Ostrel - the Garden"},
    {"monk", WakeMonk, "", "    ", " ", "The recipe for"},
    {"herbs", WalkAmongHerbs, " ", " ", " ", "[Y/n] Y\r\n"},
    {"note", LeaveWish, "a wish\r", " ", "", "attached to the icon:"},
};

struct YesNoTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        WriteWholeFile(ModuleDir.File("wishlist.dat"), "");
        Frame.Daily.HerbsPicked = 1;  // a yes to the herbs then ends with the stalks
    }
};

TEST_F(YesNoTest, OnlyNSaysNo) {
    const char keys[] = {'N', 'n', '\r', ' ', 'x', 'Y', 'y'};
    for (const Question& q : Questions) {
        for (char key : keys) {
            const bool yes = key != 'N' && key != 'n';
            SCOPED_TRACE(std::string(q.Name) + ", key " + std::to_string(int{key}));
            SetUp();
            const std::string typed = std::string(q.Before) + key + (yes ? q.AfterYes : q.AfterNo);
            ASSERT_TRUE(Run(q.Scene, typed));
            EXPECT_EQ(Seen().find(q.YesMark) != std::string::npos, yes);
            TearDown();
        }
    }
}

}  // namespace
