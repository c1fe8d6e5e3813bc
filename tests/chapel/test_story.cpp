// Story text as the caller sees it: speech in its own colour and no stray quotation marks.
// Runs the scenes on the raw bytes sent, colour sequences included.
#include <gtest/gtest.h>

#include <string>

#include "garden_support.h"

namespace {

using garden_test::SceneTest;

struct StoryTest : SceneTest {};

// The best man's cry is the wedding's first magenta text; the narration before it stays in
// the story's colour.
TEST_F(StoryTest, OnlyTheBestMansCryIsMagenta) {
    HostPlayerRecord.Gems = 0;
    ASSERT_TRUE(Run(Wedding, "1234"));
    const std::string sent = MemoryLineSent();
    const std::string magenta = "\x1b[0;35m";
    const size_t at = sent.find(magenta);
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at + magenta.size(), sent.size());
    EXPECT_EQ(sent[at + magenta.size()], '"') << sent.substr(at, 60);
}

// The lonely note read at the icon opens and closes its quotation marks, if it has any.
TEST_F(StoryTest, TheIconsNoteHasNoUnpairedQuote) {
    ASSERT_TRUE(Run(VisitIcon, " \r"));
    const std::string seen = Seen();
    const size_t from = seen.find("One note reads:\r\n");
    const size_t to = seen.find("Thanks in advance from Gawain.\r\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    ASSERT_LT(from, to);
    EXPECT_EQ(CountOf(seen.substr(from, to - from), "\"") % 2, 0) << seen.substr(from, to - from);
}

}  // namespace
