// hostsim's telnet side: negotiation bytes never reach the module, 255 is doubled going out,
// and Enter arrives as one CR whatever the client sends.
#include <gtest/gtest.h>

#include <string>

#include "hostsim.h"

namespace {

// Passes raw byte strings through the telnet functions and compares what comes out on each side.
// TelnetReceive splits the client's bytes into data for the module and a reply for the client,
// keeping its place in a TelnetParser between calls. TelnetEscape and TelnetGreeting cover the
// outgoing side. Strings are built from numbers so that zero bytes are kept.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

struct TelnetCase {
    const char* Name;
    std::string In;
    std::string Data;
    std::string Reply;
};

// 255 opens a command, 251 offers an option and 253 asks for one; the refusals are 254 and 252. So
// the offer 255 251 24 is answered with 255 254 24.
TEST(Telnet, CommandsAreTakenOutOfTheCallersBytes) {
    const TelnetCase cases[] = {
        {"plain text", "Y", "Y", ""},
        {"doubled 255 is one data byte", B({'a', 255, 255, 'b'}), B({'a', 255, 'b'}), ""},
        {"client agrees to what we asked", B({255, 253, 1, 255, 251, 3, 255, 253, 0}), "", ""},
        {"client offers echo: refused", B({255, 251, 1}), "", B({255, 254, 1})},
        {"client asks for an option we lack", B({255, 253, 24}), "", B({255, 252, 24})},
        {"client offers terminal type: refused", B({255, 251, 24}), "", B({255, 254, 24})},
        {"subnegotiation vanishes", B({'x', 255, 250, 31, 0, 80, 0, 25, 255, 240, 'y'}), "xy", ""},
        {"nop and go-ahead vanish", B({255, 241, 'q', 255, 249}), "q", ""},
        {"CR LF is one CR", "a\r\nb", "a\rb", ""},
        {"CR NUL is one CR", B({'\r', 0, 'z'}), "\rz", ""},
        {"lone LF stays", "\n", "\n", ""},
        {"CR CR stays two", "\r\r", "\r\r", ""},
    };
    for (const TelnetCase& c : cases) {
        // A new parser for each case keeps an unfinished command or a final CR from affecting the
        // next.
        TelnetParser t;
        std::string data, reply;
        TelnetReceive(t, reinterpret_cast<const uint8_t*>(c.In.data()), c.In.size(), data, reply);
        EXPECT_EQ(data, c.Data) << c.Name;
        EXPECT_EQ(reply, c.Reply) << c.Name;
    }
}

TEST(Telnet, ACommandSplitAcrossReadsIsStillTakenOut) {
    TelnetParser t;
    std::string data, reply;
    const std::string in = B({'a', 255, 250, 24, 1, 255, 240, 'b', 255, 255});
    // One byte per call is the hardest split. The strings stay outside the loop because
    // TelnetReceive appends to them.
    for (char c : in) {
        const uint8_t b = static_cast<uint8_t>(c);
        TelnetReceive(t, &b, 1, data, reply);
    }
    EXPECT_EQ(data, B({'a', 'b', 255}));
}

TEST(Telnet, OutgoingIacIsDoubled) {
    // The zero in the middle shows that the length, not a terminator, ends the data.
    const std::string out = B({'A', 255, 0, 255});
    EXPECT_EQ(TelnetEscape(reinterpret_cast<const uint8_t*>(out.data()), out.size()),
              B({'A', 255, 255, 0, 255, 255}));
}

TEST(Telnet, GreetingOffersEchoBinaryAndSuppressGoAhead) {
    const std::string g = TelnetGreeting();
    // Each search is separate, so the order of the three offers is free.
    EXPECT_NE(g.find(B({255, 251, 1})), std::string::npos);
    EXPECT_NE(g.find(B({255, 251, 3})), std::string::npos);
    EXPECT_NE(g.find(B({255, 251, 0})), std::string::npos);
}

}  // namespace
