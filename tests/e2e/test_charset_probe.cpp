// OSTREL_CHARSET=auto on the real program: the caller's terminal is asked once where the cursor
// is after a two-byte UTF-8 character, and its answer (column 2 UTF-8, column 3 CP437, none
// CP437) sets what the caller gets. The answer never reaches the game as a key, split over two
// reads or late; the visit log says what was found.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/door_node.h"

namespace {

using namespace std::chrono_literals;

const std::string ProbeBytes = "\r\xC3\xA9\x1b[6n\r\x1b[K";
const std::string Utf8Corner = "\u250c\u2500\u2500";  // the panel's top left as UTF-8
const std::string Cp437Corner = "\xDA\xC4\xC4";

struct ProbeCase {
    const char* Name;
    std::vector<std::string> Answer;  // each part typed on its own, a moment apart
    bool InHall;                      // the answer comes late, while the caller is in the hall
    bool Utf8;
    const char* Logged;
};

const ProbeCase ProbeCases[] = {
    {"Utf8Terminal", {"\x1b[24;2R"}, false, true, "UTF-8 (the cursor probe's answer: column 2)"},
    {"Cp437Terminal", {"\x1b[24;3R"}, false, false, "CP437 (the cursor probe's answer: column 3)"},
    {"AnswerInTwoReads", {"\x1b[1", "2;2R"}, false, true, "column 2)"},
    {"NoAnswer", {}, false, false, "CP437 (no answer to the cursor probe in 1000 ms)"},
    {"LateAnswer", {"\x1b[24;2R"}, true, false, "no answer to the cursor probe"},
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.Name;
}

class CharsetProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(CharsetProbe, FindsTheTerminalAndKeepsTheAnswerFromTheGame) {
    const ProbeCase& c = GetParam();
    DoorNode n(LineKind::Pipes);
    StartProgram(n.Run, n.Kind, {n.Dirs.Program(), "1", n.Dirs.HostDir.Path},
                 {"OSTREL_CHARSET=auto", "OSTREL_SEED=" + std::to_string(QuietSeed())});
    const size_t probed = n.Run.WaitFor("\x1b[6n", 0, 10s);
    ASSERT_NE(probed, std::string::npos) << n.Run.Sent;
    // The probe is the first thing on the line, and it erases what it wrote.
    EXPECT_EQ(n.Run.Sent.find(ProbeBytes), 0u) << n.Run.Sent;
    const auto answer = [&] {
        for (const std::string& part : c.Answer) {
            n.Run.Type(part);
            std::this_thread::sleep_for(150ms);
        }
    };
    if (!c.InHall) answer();
    const size_t prompt = n.Run.WaitFor("enter the chapel?", probed, 10s);
    ASSERT_NE(prompt, std::string::npos) << n.Run.Sent;
    const std::string panel = n.Run.Sent.substr(probed, prompt - probed);
    EXPECT_EQ(panel.find(Utf8Corner) != std::string::npos, c.Utf8) << panel;
    EXPECT_EQ(panel.find(Cp437Corner) != std::string::npos, !c.Utf8) << panel;

    // In the hall every key is echoed: an answer's byte taken as a key would show.
    n.Run.Type("Y");
    size_t menu = std::string::npos;
    for (int i = 0; i < 10 && menu == std::string::npos; ++i) {
        menu = n.Run.WaitFor("What is your wish", prompt, 1s);
        if (menu == std::string::npos) n.Run.Type(" ");  // through a scene's pauses
    }
    ASSERT_NE(menu, std::string::npos) << n.Run.Sent;
    n.Run.Pump(300);
    const size_t asked = n.Run.Sent.size();
    if (c.InHall) answer();
    n.Run.Pump(800);
    EXPECT_EQ(n.Run.Sent.substr(asked), "") << "keys echoed";
    EXPECT_EQ(n.Run.Sent.find("\x1b[6n", probed), std::string::npos) << "asked once";
    n.Run.HangUp();
    ASSERT_TRUE(n.Run.WaitExit(15s)) << n.Run.Sent;
    EXPECT_EQ(n.Run.ExitCode(), 0);
    const std::string log = ReadWholeFile(n.Dirs.ModuleDir.File("ostrel.log"));
    EXPECT_NE(log.find("node 1 player 1 \""), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("caller's terminal ") + (c.Utf8 ? "UTF-8" : "CP437")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.Logged), std::string::npos) << log;
    EXPECT_NE(log.find(": carrier lost, exit 0"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Answers, CharsetProbe, ::testing::ValuesIn(ProbeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The two fixed settings send no probe.
TEST(CharsetProbe, FixedSettingsAskNothing) {
    for (const char* setting : {"OSTREL_CHARSET=utf-8", "OSTREL_CHARSET=cp437"}) {
        DoorNode n(LineKind::Pipes);
        StartProgram(n.Run, n.Kind, {n.Dirs.Program(), "1", n.Dirs.HostDir.Path},
                     {setting, "OSTREL_SEED=" + std::to_string(QuietSeed())});
        ASSERT_NE(n.Run.WaitFor("enter the chapel?", 0, 10s), std::string::npos) << setting;
        EXPECT_EQ(n.Run.Sent.find("\x1b[6n"), std::string::npos) << setting;
        n.Run.Type("N");
        ASSERT_TRUE(n.Run.WaitExit(15s)) << setting;
        EXPECT_EQ(ReadWholeFile(n.Dirs.ModuleDir.File("ostrel.log")).find("caller's terminal"),
                  std::string::npos);
    }
}

}  // namespace
