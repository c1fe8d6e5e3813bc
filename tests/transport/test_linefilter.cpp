// The caller's settings over the in-memory line: telnet commands kept out of the keys, Enter in
// its telnet forms, 0xFF doubled, the module's offers and loop-free answers; a UTF-8 caller's
// glyphs and keys; a slow line that takes translations in pieces; and no setting, no change.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/memoryline.h"
#include "transport/pipe_line.h"

namespace {

using namespace std::string_literals;

const std::string Offers = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;

class LineFilterTest : public FilteredMemoryLine {
   protected:
    std::string Receive() { return ReceiveAll(Port); }
    // Each piece reaches the line in a read of its own.
    std::string Keys(const std::vector<std::string>& pieces) {
        std::string got;
        for (const std::string& p : pieces) {
            MemoryLineFeed(p);
            got += Receive();
        }
        return got;
    }
    void Send(const std::string& bytes) {
        for (char c : bytes) {
            ASSERT_TRUE(ComCanSend(Port));
            ComSendByte(Port, uint8_t(c));
        }
        ComDrain();
    }
};

struct KeyCase {
    const char* Name;
    bool Telnet, Utf8;
    std::vector<std::string> Pieces;  // what the caller's side sends, one read each
    std::string Keys;                 // what the door receives
};

// clang-format off
const KeyCase KeyCases[] = {
    {"OptionRequestIsNoKey", true, false, {"\xff\xfd\x03y"}, "y"},
    {"NawsLeavesNothing", true, false, {"ab\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0" "c"s}, "abc"},
    {"NawsSplitOverReads", true, false, {"a\xff", "\xfa\x1f\x00"s, "\x50\x00\x19\xff"s, "\xf0" "b"}, "ab"},
    {"IacIacIsOneFF", true, false, {"a\xff\xff" "b"}, "a\xff" "b"},
    {"IacIacSplit", true, false, {"\xff", "\xff"}, "\xff"},
    {"CrNulIsCr", true, false, {"a\r\0b"s}, "a\rb"},
    {"CrLfIsCr", true, false, {"a\r\nb"}, "a\rb"},
    {"CrLfSplit", true, false, {"a\r", "\nb"}, "a\rb"},
    {"TwoEnters", true, false, {"\r\r\n"}, "\r\r"},
    {"LfAloneStays", true, false, {"a\nb"}, "a\nb"},
    {"CompressionMarkerSwallowsNothing", true, false, {"\xff\xfa\x56\xff\xf0" "key"}, "key"},
    {"CompressionMarkerAfterACutOffSubnegotiation", true, false, {"\xff\xfa\x1f\x02\xff\xfa\x56\xff\xf0" "key"}, "key"},
    {"CompressionMarkerSplit", true, false, {"\xff\xfa", "\x56\xff\xf0", "key"}, "key"},
    {"CommandsAndGoAhead", true, false, {"\xff\xf1" "a\xff\xf9" "b\xff\xf4"}, "ab"},
    {"EAcuteIsOneKey", false, true, {"\xc3\xa9"}, "\x82"},
    {"EuroHasNoCp437", false, true, {"\xe2\x82\xac"}, "?"},
    {"BoxLineBack", false, true, {"\xe2\x94", "\x80"}, "\xc4"},
    {"BrokenSequenceDropped", false, true, {"\xc3" "a\xe2\x82" "b"}, "ab"},
    {"StrayBytesDropped", false, true, {"\x80\xbf\xff\xc0\xaf" "a"}, "a"},
    {"OverlongDropped", false, true, {"\xe0\x80\xaf" "a"}, "a"},
    {"ControlKeysStay", false, true, {"\x1b\x08\x7f\r"}, "\x1b\x08\x7f\r"},
    {"GlyphOfAControlIsNoKey", false, true, {"\xe2\x98\xba\xe2\x8c\x82"}, "??"},
    {"BothTelnetAndUtf8", true, true, {"\xc3\xff\xfd\x1f\xa9\r\n"}, "\x82\r"},
    {"NoSettingNoChange", false, false, {"\xff\xfd\x03\r\n\r\0\xc3\xa9"s}, "\xff\xfd\x03\r\n\r\0\xc3\xa9"s},
};
// clang-format on

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.Name;
}

class LineFilterKeys : public LineFilterTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(LineFilterKeys, CallerBytesBecomeKeys) {
    const KeyCase& c = GetParam();
    Open(LineSettings{c.Telnet, c.Utf8});
    EXPECT_EQ(Keys(c.Pieces), c.Keys);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineFilterKeys, ::testing::ValuesIn(KeyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct SendCase {
    const char* Name;
    bool Telnet, Utf8;
    std::string Sent;  // what the door sends
    std::string Line;  // what reaches the caller, the offers left out
};

// clang-format off
const SendCase SendCases[] = {
    {"FFDoubled", true, false, "a\xff" "b\xff\xff", "a\xff\xff" "b\xff\xff\xff\xff"},
    {"TelnetLeavesTheRest", true, false, "\x1b[1;33m\x0c\xc4\r\n", "\x1b[1;33m\x0c\xc4\r\n"},
    {"BoxLinesInUtf8", false, true, "\xda\xc4\xbf\xb3", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\xe2\x94\x82"},
    {"FormFeedClearsAndHomes", false, true, "a\x0c" "b", "a\x1b[2J\x1b[H" "b"},
    {"ControlsStayControls", false, true, "\x1b[0m\r\n\x07\x08\x09\0"s, "\x1b[0m\r\n\x07\x08\x09\0"s},
    {"GlyphsOfTheControlRange", false, true, "\x10\x7f", "\xe2\x96\xba\xe2\x8c\x82"},
    {"FFIsABlank", true, true, "\xff", " "},
    {"NoSettingNoChange", false, false, "\xff\x0c\xc4", "\xff\x0c\xc4"},
};
// clang-format on

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.Name;
}

class LineFilterSend : public LineFilterTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(LineFilterSend, DoorBytesReachTheCaller) {
    const SendCase& c = GetParam();
    Open(LineSettings{c.Telnet, c.Utf8});
    std::string offers = c.Telnet ? Offers : "";
    ASSERT_EQ(MemoryLineSent(), offers);
    Send(c.Sent);
    EXPECT_EQ(MemoryLineSent(), offers + c.Line);
}

TEST_P(LineFilterSend, SlowLineTakesEachByteOnce) {
    const SendCase& c = GetParam();
    Open(LineSettings{c.Telnet, c.Utf8});
    MemoryLineClearSent();
    MemoryLineSetRoom(1);
    for (char b : c.Sent) {
        ASSERT_TRUE(ComCanSend(Port));
        ComSendByte(Port, uint8_t(b));
    }
    for (int i = 0; i < 200 && ComTransmitPending() > 0; ++i) ComDrain();
    EXPECT_EQ(ComTransmitPending(), 0u);
    EXPECT_EQ(MemoryLineSent(), c.Line);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineFilterSend, ::testing::ValuesIn(SendCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LineFilterTest, NoSettingSelectsTheLineItself) {
    ComInit();
    ComSelectDriver(&MemoryLineDriver);
    ComFilterSelection(LineSettings{});
    EXPECT_EQ(ComSelected(), &MemoryLineDriver);
    ComFilterSelection(LineSettings{false, true});
    EXPECT_EQ(ComSelected(), &FilteredLineDriver);
}

// An answer that comes while the line has taken half a character goes after the character.
TEST_F(LineFilterTest, AnswerWaitsForAWholeCharacter) {
    Open(LineSettings{true, true});
    MemoryLineClearSent();
    MemoryLineSetRoom(1);
    ASSERT_TRUE(ComCanSend(Port));
    ComSendByte(Port, 0xC4);  // three bytes in UTF-8
    ComDrain();
    ASSERT_EQ(MemoryLineSent(), "\xe2");
    MemoryLineFeed("\xff\xfd\x1f");  // DO NAWS
    EXPECT_EQ(Receive(), "");
    for (int i = 0; i < 20; ++i) {
        ComDrain();
        ComWaitInput(-1, 0);
    }
    EXPECT_EQ(MemoryLineSent(), "\xe2\x94\x80\xff\xfc\x1f");
}

// The peer's commands in our output, as {verb, option}; data bytes are skipped.
std::vector<std::pair<uint8_t, uint8_t>> Commands(const std::string& bytes) {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (uint8_t(bytes[i]) != 0xFF) continue;
        uint8_t verb = uint8_t(bytes[i + 1]);
        if (verb == 0xFF) {
            ++i;
            continue;
        }
        if (verb >= 0xFB) out.emplace_back(verb, uint8_t(bytes[i + 2]));
        i += verb >= 0xFB ? 2 : 1;
    }
    return out;
}

// A peer that acknowledges every answer it gets (WILL with DO, DO with WILL, and the refusals
// with theirs) and asks for options of its own once: each exchange ends, with one answer per
// request.
TEST_F(LineFilterTest, AcknowledgingPeerGetsOneAnswerPerRequest) {
    Open(LineSettings{true, false});
    const std::string requests =
        "\xff\xfb\x1f"    // WILL NAWS: refused
        "\xff\xfd\x18"    // DO TTYPE: refused
        "\xff\xfd\x01"    // DO ECHO: our own offer acknowledged
        "\xff\xfb\x03"s;  // WILL SGA: taken
    std::map<std::pair<uint8_t, uint8_t>, int> answers;
    std::string seen;
    MemoryLineFeed(requests);
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(Receive(), "");
        ComDrain();
        std::string fresh = MemoryLineSent().substr(seen.size());
        seen = MemoryLineSent();
        std::string acks;
        for (auto [verb, opt] : Commands(fresh)) {
            answers[{verb, opt}]++;
            uint8_t ack = verb == 0xFB ? 0xFD : verb == 0xFC ? 0xFE : verb == 0xFD ? 0xFB : 0xFC;
            acks += std::string{char(0xFF), char(ack), char(opt)};
        }
        if (acks.empty()) break;
        MemoryLineFeed(acks);
    }
    std::map<std::pair<uint8_t, uint8_t>, int> expected = {
        {{0xFB, 0x01}, 1},  // WILL ECHO
        {{0xFB, 0x03}, 1},  // WILL SGA
        {{0xFB, 0x00}, 1},  // WILL BINARY
        {{0xFD, 0x00}, 1},  // DO BINARY
        {{0xFE, 0x1F}, 1},  // DONT NAWS
        {{0xFC, 0x18}, 1},  // WONT TTYPE
        {{0xFD, 0x03}, 1},  // DO SGA
    };
    EXPECT_EQ(answers, expected);
    // Quiet at the end: nothing more goes out.
    ComDrain();
    EXPECT_EQ(MemoryLineSent(), seen);
}

// A subnegotiation longer than any option has is no keys either, and the line goes on.
TEST_F(LineFilterTest, EndlessSubnegotiationIsNoKeys) {
    Open(LineSettings{true, false});
    std::string keys;
    keys += Keys({"\xff\xfa\x18"});
    for (int i = 0; i < 40; ++i) keys += Keys({std::string(1000, 'x')});
    keys +=
        Keys({"\xff\xf0"
              "ok"});
    EXPECT_EQ(keys.find('x'), std::string::npos);
    EXPECT_NE(keys.find("ok"), std::string::npos);
}

// Over the filter the wait is the line's own: the test clock runs to the caller's next bytes.
TEST_F(LineFilterTest, TheWaitIsTheInnerLinesWait) {
    for (LineSettings settings : {LineSettings{true, false}, LineSettings{false, true}}) {
        Open(settings);
        const int64_t start = MillisSinceMidnight();
        MemoryLineFeedAt(start + 700, "k");
        ComWaitInput(-1, 5000);
        EXPECT_EQ(MillisSinceMidnight(), start + 700);
        EXPECT_EQ(Receive(), "k");
    }
}

}  // namespace
