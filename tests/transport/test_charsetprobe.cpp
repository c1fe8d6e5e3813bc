// The charset probe over the in-memory line on the test clock: the verdict from the cursor
// answer's column, the answer taken out of the caller's bytes wherever it falls (among keys, in
// pieces, late), bytes that only look like its start left as keys, and nothing asked of a
// caller without ANSI or without the setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memoryline.h"
#include "transport/pipe_line.h"

namespace {

const std::string ProbeBytes = "\r\xC3\xA9\x1b[6n\r\x1b[K";

struct Fed {
    int64_t AtMs;  // after noon, when the caller's bytes become readable
    std::string Bytes;
};

struct ProbeCase {
    const char* Name;
    std::vector<Fed> Caller;
    CharsetFinding::Verdict Found;
    int Column;
    std::string Keys;  // what the game reads once every byte is in
};

const ProbeCase ProbeCases[] = {
    {"Utf8AmongKeys", {{100, "Y\x1b[24;2R"}, {3000, "\xC3\xA9"}}, CharsetFinding::Utf8, 2, "Y\x82"},
    {"Cp437", {{50, "\x1b[15;3Rab"}, {3000, "\xC3\xA9"}}, CharsetFinding::Cp437, 3, "ab\xC3\xA9"},
    // Typed before the answer, a character is read once the charset is known.
    {"Utf8TypedAhead", {{100, "\xC3\xA9Y\x1b[24;2R"}}, CharsetFinding::Utf8, 2, "\x82Y"},
    {"Cp437TypedAhead", {{100, "\xC3\xA9Y\x1b[24;3R"}}, CharsetFinding::Cp437, 3, "\xC3\xA9Y"},
    {"NoAnswerTypedAhead", {{100, "\xC3\xA9Y"}}, CharsetFinding::NoAnswer, -1, "\xC3\xA9Y"},
    {"AnswerInPieces",
     {{10, "\x1b"}, {20, "[1"}, {30, "2;"}, {40, "2R"}},
     CharsetFinding::Utf8,
     2,
     ""},
    // An arrow key and a broken answer are the caller's keys.
    {"LookAlikes",
     {{10, "\x1b[A\x1b[24;X"}, {30, "\x1b[9;2R"}},
     CharsetFinding::Utf8,
     2,
     "\x1b[A\x1b[24;X"},
    {"ColumnOne", {{10, "\x1b[1;1R"}}, CharsetFinding::Cp437, 1, ""},
    {"NoAnswer", {{5000, "N"}}, CharsetFinding::NoAnswer, -1, "N"},
    // Late, it is still taken out, once; after it, and after the window, it is keys.
    {"LateAnswer",
     {{3000, "\x1b[24;2RN"}, {4000, "\x1b[1;1R"}},
     CharsetFinding::NoAnswer,
     -1,
     "N\x1b[1;1R"},
    {"PastTheWindow", {{11500, "\x1b[24;2R"}}, CharsetFinding::NoAnswer, -1, "\x1b[24;2R"},
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.Name;
}

class CharsetProbeTest : public FilteredMemoryLine,
                         public ::testing::WithParamInterface<ProbeCase> {
   protected:
    // The game's reads until the test clock passes `untilMs` after noon.
    std::string KeysUntil(int64_t untilMs) {
        std::string keys;
        while (MillisSinceMidnight() < Noon + untilMs) {
            keys += ReceiveAll(Port);
            ComWaitInput(-1, 100);
        }
        return keys + ReceiveAll(Port);
    }
};

TEST_P(CharsetProbeTest, FindsTheTerminalAndTakesTheAnswerOut) {
    const ProbeCase& c = GetParam();
    Open(LineSettings{.AutoCharset = true});
    for (const Fed& f : c.Caller) MemoryLineFeedAt(Noon + f.AtMs, f.Bytes);
    const CharsetFinding found = ProbeCallerCharset(Port, true);
    EXPECT_EQ(found.Kind, c.Found);
    EXPECT_EQ(found.Column, c.Column);
    EXPECT_EQ(MemoryLineSent(), ProbeBytes);
    // No answer is waited for longer than the probe's wait.
    EXPECT_LE(MillisSinceMidnight() - Noon, CharsetProbeWaitMs + 20);
    EXPECT_EQ(KeysUntil(12000), c.Keys);
    // What the caller is sent follows the verdict: a box corner.
    MemoryLineClearSent();
    ComSendByte(Port, 0xDA);
    ComDrain();
    EXPECT_EQ(MemoryLineSent(), c.Found == CharsetFinding::Utf8 ? "\u250c" : "\xDA");
}

INSTANTIATE_TEST_SUITE_P(Answers, CharsetProbeTest, ::testing::ValuesIn(ProbeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CharsetProbeTest, NothingIsAskedWithoutTheSettingOrOfAPlainCaller) {
    const struct {
        LineSettings Settings;
        bool Ansi;
        CharsetFinding::Verdict Found;
    } cases[] = {
        {LineSettings{}, true, CharsetFinding::NotAsked},
        {LineSettings{.Utf8 = true}, true, CharsetFinding::NotAsked},
        {LineSettings{.AutoCharset = true}, false, CharsetFinding::Plain},
    };
    for (const auto& k : cases) {
        Open(k.Settings);
        MemoryLineFeed("\x1b[24;2R");
        EXPECT_EQ(ProbeCallerCharset(Port, k.Ansi).Kind, k.Found);
        EXPECT_EQ(MemoryLineSent(), "");
        EXPECT_EQ(ReceiveAll(Port), "\x1b[24;2R");
        EXPECT_EQ(CharsetFindingText(CharsetFinding{}), "");
    }
}

}  // namespace
