// The caller's line settings from the environment change what the caller receives and nothing
// the operator's screen shows: the same CP437 text and clear screen under each of them.
#include <stdlib.h>

#include "test_output_fixture.h"

namespace {

struct SettingsCase {
    const char* Name;
    const char* Telnet;   // OSTREL_TELNET, nullptr for unset
    const char* Charset;  // OSTREL_CHARSET, nullptr for unset
    std::string Sent;     // for a clear screen and "\xda\xc4\xbf \x82\xff"
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.Name;
}

const std::string Cp437Text = "\xda\xc4\xbf \x82\xff";
const std::string Utf8Text = "\x1b[2J\x1b[H\u250c\u2500\u2510 \u00e9 ";

const SettingsCase SettingsCases[] = {
    {"Neither", nullptr, nullptr, "\x0c" + Cp437Text},
    {"Utf8", nullptr, "utf-8", Utf8Text},
    {"Telnet", "1", nullptr, "\x0c" + Cp437Text + "\xff"},
    {"Both", "1", "utf-8", Utf8Text},
    {"OtherValuesAreUnset", "yes", "latin1", "\x0c" + Cp437Text},
};

class LineSettingsOutput : public DoorOutputTest,
                           public ::testing::WithParamInterface<SettingsCase> {
   protected:
    void SetUp() override {
        const SettingsCase& c = GetParam();
        if (c.Telnet != nullptr) setenv("OSTREL_TELNET", c.Telnet, 1);
        if (c.Charset != nullptr) setenv("OSTREL_CHARSET", c.Charset, 1);
        DoorOutputTest::SetUp();  // the line is chosen with the settings in force
    }
    void TearDown() override {
        unsetenv("OSTREL_TELNET");
        unsetenv("OSTREL_CHARSET");
        ComInit();
    }
};

TEST_P(LineSettingsOutput, OnlyTheCallerSeesTheDifference) {
    Print("before");
    ClearScreen();
    Forget();  // the offers of a telnet line, and the text before the clear
    ClearScreen();
    Print(Cp437Text);
    EXPECT_EQ(Sent(), GetParam().Sent);
    EXPECT_EQ(ScreenRowText(1), Cp437Text + std::string(80 - Cp437Text.size(), ' '));
    EXPECT_EQ(ScreenRowText(2), std::string(80, ' '));
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSettingsOutput, ::testing::ValuesIn(SettingsCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
