// The terminal settings of the descriptor drivers: raw mode with and without the host's framing,
// and the decoding of bytes marked as received in error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/ttymode.h"

namespace {

// Runs two tables of cases against the terminal helpers, without opening a device. A RawCase
// builds a termios in memory, passes it through TtyMakeRaw and reads the result back with
// TtyQuery, so both the flag bits and the decoded rate, parity and sizes are checked. An
// UnmarkCase feeds raw reads to TtyUnmark, with one TtyMarkDecoder kept for the whole case so that
// a mark may begin in one read and end in a later one.
struct RawCase {
    const char* Name;
    tcflag_t FramingIn;
    bool KeepFraming;
    tcflag_t FramingOut;
    char Parity;
    int DataBits;
};

void PrintTo(const RawCase& c, std::ostream* os) {
    *os << c.Name;
}

class TtyRawTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(TtyRawTest, RawModeTouchesTheFramingOnlyWhenAsked) {
    const RawCase& c = GetParam();
    termios t{};
    t.c_iflag = ICRNL | IXON | ISTRIP | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
    t.c_cflag = c.FramingIn | CSTOPB | HUPCL | CLOCAL;
    // The rate is set after c_cflag is assigned, because Linux keeps it in bits of that field and
    // a later assignment would wipe it.
    cfsetospeed(&t, B2400);
    TtyMakeRaw(t, c.KeepFraming);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD), c.FramingOut);
    // CREAD is missing from the input, so this also checks that raw mode turns the receiver on.
    EXPECT_EQ(t.c_cflag & (CSTOPB | HUPCL | CLOCAL | CREAD),
              tcflag_t(CSTOPB | HUPCL | CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag, tcflag_t(INPCK));
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    long rate;
    char parity;
    int dataBits, stopBits;
    TtyQuery(t, &rate, &parity, &dataBits, &stopBits);
    EXPECT_EQ(rate, 2400);
    EXPECT_EQ(parity, c.Parity);
    EXPECT_EQ(dataBits, c.DataBits);
    EXPECT_EQ(stopBits, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, TtyRawTest,
    ::testing::Values(RawCase{"SerialKeeps7O", CS7 | PARENB | PARODD, true, CS7 | PARENB | PARODD,
                              'O', 7},
                      RawCase{"SerialKeeps8E", CS8 | PARENB, true, CS8 | PARENB, 'E', 8},
                      RawCase{"TerminalBecomes8N", CS7 | PARENB, false, CS8, 'N', 8}),
    [](const auto& info) { return std::string(info.param.Name); });

struct UnmarkCase {
    const char* Name;
    std::vector<std::string> Reads;  // raw bytes, one read each
    size_t Room;                     // room per decode
    // One entry per TtyUnmark call: FaultEndsTheRead has a single read but two entries, since the
    // decode stops after the faulty byte.
    std::vector<std::string> Out;    // bytes decoded from each read
    std::vector<bool> Faulty;        // whether the last of them came in error
};

void PrintTo(const UnmarkCase& c, std::ostream* os) {
    *os << c.Name;
}

class TtyUnmarkTest : public ::testing::TestWithParam<UnmarkCase> {};

TEST_P(TtyUnmarkTest, DecodesMarksAcrossReads) {
    const UnmarkCase& c = GetParam();
    TtyMarkDecoder d;
    std::vector<std::string> out;
    std::vector<bool> faulty;
    for (const std::string& raw : c.Reads) {
        size_t pos = 0;
        // A read is decoded until all of it is used, as the driver does over its calls.
        do {
            uint8_t buf[64];
            size_t got = 0;
            bool fault = false;
            // The return value counts raw bytes used, not bytes decoded: with room for 4, abcdef
            // uses 4 and then 2.
            pos += TtyUnmark(d, reinterpret_cast<const uint8_t*>(raw.data()) + pos,
                             raw.size() - pos, buf, c.Room, &got, &fault);
            out.emplace_back(reinterpret_cast<const char*>(buf), got);
            faulty.push_back(fault);
        } while (pos < raw.size());
    }
    EXPECT_EQ(out, c.Out);
    EXPECT_EQ(faulty, c.Faulty);
}

using S = std::string;
// A mark is 0377, 0 and then the byte received in error, so a 0377 0 Z b decodes to aZ with a
// fault and then to b. Strings with an embedded NUL carry an explicit length, as they would
// otherwise end at it.
INSTANTIATE_TEST_SUITE_P(
    Marks, TtyUnmarkTest,
    ::testing::Values(
        UnmarkCase{"Plain", {"abc"}, 64, {"abc"}, {false}},
        UnmarkCase{"DoubledFF", {"\377\377x"}, 64, {"\377x"}, {false}},
        UnmarkCase{"FaultEndsTheRead", {S("a\377\0Zb", 5)}, 64, {"aZ", "b"}, {true, false}},
        UnmarkCase{"MarkSplitOverThreeReads",
                   {"\377", S("\0", 1), "Q"},
                   64,
                   {"", "", "Q"},
                   {false, false, true}},
        UnmarkCase{"BreakIsAFaultyNul", {S("\377\0\0", 3)}, 64, {S("\0", 1)}, {true}},
        UnmarkCase{"FFNotAMark", {"\377A"}, 64, {"\377A"}, {false}},
        UnmarkCase{"RoomLimitsTheDecode", {"abcdef"}, 4, {"abcd", "ef"}, {false, false}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
