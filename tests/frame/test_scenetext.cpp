// The scene text file and the page helpers: which lines a section shows, and the exact bytes
// of the pause and the wish prompt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "support/harness.h"

namespace {

class SceneText : public ::testing::Test {
   protected:
    TempDir Dir;
    void SetUp() override {
        StartDoorForTest(false);
        DoorSession.ProgramDirectory = Dir.Path;
    }
    // What the caller receives for `name` from a file of `lines` (CR LF).
    std::string Shown(const std::vector<std::string>& lines, const std::string& name) {
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        WriteWholeFile(Dir.File("OSTRTEXT.DAT"), text);
        ComDrain();
        MemoryLineClearSent();
        ShowTextSection(name);
        return Sent();
    }
    static std::string Sent() {
        ComDrain();
        return MemoryLineSent();
    }
};

const std::vector<std::string> SixLines = {"@#LOGO", "first", "second", "@#CHAPEL", "door", "@#"};

struct SectionCase {
    const char* Label;
    std::vector<std::string> Lines;
    const char* Name;
    const char* Expected;
};

void PrintTo(const SectionCase& c, std::ostream* os) {
    *os << c.Label;
}

// SceneText already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class Sections : public SceneText, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(Sections, ShowExactlyTheBody) {
    EXPECT_EQ(Shown(GetParam().Lines, GetParam().Name), GetParam().Expected) << GetParam().Label;
}

INSTANTIATE_TEST_SUITE_P(
    Markers, Sections,
    ::testing::Values(
        SectionCase{"six lines, first", SixLines, "LOGO", "first\r\nsecond\r\n"},
        SectionCase{"six lines, second", SixLines, "CHAPEL", "door\r\n"},
        SectionCase{"marker inside a body line",
                    {"@#LOGO", "one", "two @# three", "four"},
                    "LOGO",
                    "one\r\n"},
        SectionCase{"name in small letters", {"@#logo", "one", "@#"}, "LOGO", ""},
        SectionCase{"blank before the marker", {" @#LOGO", "one", "@#"}, "LOGO", ""},
        SectionCase{"start line then a marker line", {"@#LOGO", "@#x", "one"}, "LOGO", ""},
        SectionCase{
            "prefix of a longer name", {"@#LOGOS and more", "one", "@#"}, "LOGO", "one\r\n"},
        SectionCase{"only the first section of a name",
                    {"text", "@#LOGO", "one", "@#LOGO", "two"},
                    "LOGO",
                    "one\r\n"},
        SectionCase{"no closing line", {"@#HERBGARD", "one", "two"}, "HERBGARD", "one\r\ntwo\r\n"},
        SectionCase{"no such section", SixLines, "HERBGARD", ""}),
    [](const auto& info) { return CaseName(info.param.Label); });

// A marker past column 255 is cut off with the rest of its line, so it ends nothing.
TEST_F(SceneText, LongLinesAreCutTo255AndBareLineFeedsEndLines) {
    const std::string longLine = std::string(260, 'x') + "@#";
    // Written directly because Shown would add CR LF. The marker sits in columns 261 and 262,
    // beyond the 255 that are kept.
    WriteWholeFile(Dir.File("OSTRTEXT.DAT"), "@#LOGO\n" + longLine + "\nend\n@#\n");
    ShowTextSection("LOGO");
    const std::string sent = Sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 'x'), 255);
    EXPECT_EQ(sent.find("@#"), std::string::npos);
    // "end" proves the section went on after the long line, and that a bare line feed goes out as
    // CR LF.
    EXPECT_EQ(sent.substr(sent.size() - 5), "end\r\n");
}

// An operator's file may be long, but is read no further than a megabyte: an endless device
// in its place is no text file (access denied, nothing shown), a section past the first
// megabyte is not found.
TEST_F(SceneText, ReadNoFurtherThanAMegabyte) {
    ASSERT_EQ(symlink("/dev/zero", Dir.File("OSTRTEXT.DAT").c_str()), 0);
    EXPECT_EQ(RunBody([] { ShowTextSection("LOGO"); }), DosAccessDenied);
    EXPECT_EQ(Sent(), "");
    std::remove(Dir.File("OSTRTEXT.DAT").c_str());
    const std::string filler = std::string(200, 'f') + "\r\n";
    std::string text;
    while (text.size() < 100 * 1024) text += filler;  // past what a drop file may take
    text += "@#LOGO\r\nnear\r\n@#\r\n";
    while (text.size() < 1024 * 1024 + 10) text += filler;
    WriteWholeFile(Dir.File("OSTRTEXT.DAT"), text + "@#HERBGARD\r\nfar\r\n@#\r\n");
    ShowTextSection("LOGO");
    EXPECT_EQ(Sent(), "near\r\n");
    ShowTextSection("HERBGARD");
    EXPECT_EQ(Sent(), "near\r\n");
}

TEST_F(SceneText, FileIsReadAfreshOnEveryCall) {
    EXPECT_EQ(Shown({"@#LOGO", "old"}, "LOGO"), "old\r\n");
    EXPECT_EQ(Shown({"@#LOGO", "new"}, "LOGO"), "new\r\n");
}

TEST_F(SceneText, NameOfTheFileIsFoundInAnyCase) {
    WriteWholeFile(Dir.File("ostrtext.dat"), "@#LOGO\r\nlower\r\n");
    ShowTextSection("LOGO");
    EXPECT_EQ(Sent(), "lower\r\n");
}

TEST_F(SceneText, MissingFileIsRunError2) {
    EXPECT_EQ(RunBody([] { ShowTextSection("LOGO"); }), 2);
    EXPECT_EQ(ExitChain.RunErrorCode, 2);
}

TEST_F(SceneText, PauseForMoreTakesOneKeyAndEndsWithTwoEmptyLines) {
    // Two keys are fed so that the second shows whether the pause took more than one.
    MemoryLineFeed("ab");
    PauseForMore();
    EXPECT_EQ(Sent(), "\r\n\x1b[1;32m<\x1b[0;32mMORE\x1b[1;32m>\x1b[0;32m \r\n\r\n");
    EXPECT_EQ(GetKey(), 'b');
}

TEST_F(SceneText, WishPromptNamesThePlayer) {
    HostPlayerRecord = MakeHostRecord("Morgana", 3, 10);
    WishPrompt();
    // No line end follows the question mark, so the answer is typed on the same line.
    EXPECT_EQ(Sent(), "\x1b[0;32mWhat is your wish, \x1b[1;32mMorgana\x1b[0;32m? ");
}

}  // namespace
