// hostsim's telnet side: negotiation bytes never reach the module and are answered once,
// Enter arrives as one CR however the client sends it and wherever a read splits it, and what
// goes out suits the caller's terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsim.h"

namespace {

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int Binary = 0, Echo = 1, Sga = 3, Ttype = 24, Naws = 31, Environ = 36, Compress2 = 86;

// Passes raw byte strings through the telnet functions and compares what comes out on each side.
// TelnetReceive splits the client's bytes into data for the module and a reply for the client,
// keeping its place in a TelnetParser between calls. TelnetEscape and TelnetGreeting cover the
// outgoing side. Strings are built from numbers so that zero bytes are kept.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

void Feed(TelnetLink& t, const std::string& in) {
    t.Receive(reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

// A link past its greeting.
struct Link : TelnetLink {
    explicit Link(bool utf8 = false) : TelnetLink(utf8) { Out.clear(); }
};

std::string TtypeIs(const std::string& name) {
    return B({IAC, WILL, Ttype, IAC, SB, Ttype, 0}) + name + B({IAC, SE});
}

TEST(TelnetLink, GreetingAsksEachOptionOnce) {
    TelnetLink t;
    EXPECT_EQ(t.Out, B({IAC, WILL, Echo, IAC, WILL, Sga, IAC, DO, Sga, IAC, WILL, Binary, IAC, DO,
                        Binary, IAC, DO, Ttype}));
}

struct ReceiveCase {
    const char* Name;
    std::string In;
    std::string Data;
    std::string Reply;
};

TEST(TelnetLink, CommandsAreTakenOutAndAnswered) {
    const ReceiveCase cases[] = {
        {"plain text", "Y", "Y", ""},
        {"doubled 255 is one data byte", B({'a', IAC, IAC, 'b'}), B({'a', 255, 'b'}), ""},
        {"client agrees to what we asked",
         B({IAC, DO, Echo, IAC, WILL, Sga, IAC, DO, Sga, IAC, DO, Binary, IAC, WILL, Binary}), "",
         ""},
        {"client offers echo: refused", B({IAC, WILL, Echo}), "", B({IAC, DONT, Echo})},
        {"client asks for an option we lack", B({IAC, DO, Naws}), "", B({IAC, WONT, Naws})},
        {"client offers window size: refused", B({IAC, WILL, Naws}), "", B({IAC, DONT, Naws})},
        {"DO ECHO after DONT ECHO gets WILL", B({IAC, DO, Echo, IAC, DONT, Echo, IAC, DO, Echo}),
         "", B({IAC, WONT, Echo, IAC, WILL, Echo})},
        {"our offer refused, then asked for", B({IAC, DONT, Echo, IAC, DO, Echo}), "",
         B({IAC, WILL, Echo})},
        {"terminal type offered: asked for", B({IAC, WILL, Ttype}), "",
         B({IAC, SB, Ttype, 1, IAC, SE})},
        {"subnegotiation vanishes", B({'x', IAC, SB, Naws, 0, 80, 0, 25, IAC, SE, 'y'}), "xy", ""},
        {"nop and go-ahead vanish", B({IAC, 241, 'q', IAC, 249}), "q", ""},
        // Compression is never agreed: a client's marker must not make the rest unreadable.
        {"compression marker vanishes", B({IAC, SB, Compress2, IAC, SE}) + "key", "key", ""},
        {"compression marker ended by a command", B({IAC, SB, Compress2, IAC, 241}) + "k", "k", ""},
        // A command inside a subnegotiation ends it; the library then reads that command, or
        // (after an environment subnegotiation it could not parse) the byte after it.
        {"compression marker after a cut-off subnegotiation",
         B({IAC, SB, Naws, 2, IAC, SB, Compress2, IAC, SE}) + "k", "k", ""},
        {"compression marker after a cut-off environment",
         B({IAC, SB, Environ, 1, IAC, SB, SB, Compress2, IAC, SE}) + "k", "k", ""},
        {"86 after a negotiation is data", B({IAC, WILL, IAC, SB, Compress2, IAC, SE}) + "k",
         B({SB, Compress2}) + "k", B({IAC, DONT, IAC})},
        {"subnegotiation past the library's buffer",
         B({IAC, SB, Naws}) + std::string(20000, 'n') + B({IAC, SE}) + "k", "k", ""},
        {"CR LF is one CR", "a\r\nb", "a\rb", ""},
        {"CR NUL is one CR", B({'\r', 0, 'z'}), "\rz", ""},
        {"lone LF stays", "\n", "\n", ""},
        {"CR CR stays two", "\r\r", "\r\r", ""},
    };
    for (const ReceiveCase& c : cases) {
        Link t;
        Feed(t, c.In);
        EXPECT_EQ(t.In, c.Data) << c.Name;
        EXPECT_EQ(t.Out, c.Reply) << c.Name;
    }
}

// Each byte read on its own: commands, Enter and IAC IAC still arrive whole.
TEST(TelnetLink, WhatAReadSplitsArrivesWhole) {
    Link t;
    const std::string in =
        B({'a', IAC, SB, Naws, 0, 80, IAC, SE, 'b', IAC, IAC, '\r', '\n', IAC, 241, 'c', '\r', 0});
    for (char c : in) Feed(t, std::string(1, c));
    EXPECT_EQ(t.In, B({'a', 'b', 255, '\r', 'c', '\r'}));
    EXPECT_EQ(t.Out, "");
}

// The negotiations in `out` (verb, option), subnegotiations skipped.
std::vector<std::pair<int, int>> Negotiations(const std::string& out) {
    std::vector<std::pair<int, int>> found;
    for (size_t i = 0; i + 2 < out.size(); ++i) {
        if (uint8_t(out[i]) != IAC) continue;
        const int verb = uint8_t(out[i + 1]);
        if (verb == SB) {
            i = out.find(B({IAC, SE}), i);
            if (i == std::string::npos) break;
        } else if (verb >= WILL && verb <= DONT) {
            found.emplace_back(verb, uint8_t(out[i + 2]));
            i += 2;
        }
    }
    return found;
}

// What a naive client sends back for each negotiation it gets: the agreeing echo of it.
std::string Acknowledge(const std::string& out) {
    std::string acks;
    for (auto [verb, opt] : Negotiations(out)) {
        const int ack = verb == WILL ? DO : verb == WONT ? DONT : verb == DO ? WILL : WONT;
        acks += B({IAC, ack, opt});
    }
    return acks;
}

// A peer that acknowledges every negotiation it gets: each request gets one answer at most,
// and the exchange settles at once.
TEST(TelnetLink, APeerThatAcknowledgesEveryAnswerGetsOneAnswerPerRequest) {
    const std::string requests[] = {
        B({IAC, DONT, Echo}),   B({IAC, WILL, Echo}),  B({IAC, DONT, Binary}),
        B({IAC, WONT, Binary}), B({IAC, DO, Naws}),    B({IAC, WILL, Naws}),
        B({IAC, DONT, Sga}),    B({IAC, WONT, Ttype}), B({IAC, DO, Echo}),
    };
    for (const std::string& request : requests) {
        const std::string label =
            std::to_string(uint8_t(request[1])) + " " + std::to_string(uint8_t(request[2]));
        TelnetLink t;  // the greeting is acknowledged first
        std::string toLink = Acknowledge(t.Out) + request;
        t.Out.clear();
        size_t answers = 0;
        int rounds = 0;
        while (!toLink.empty() && rounds++ < 50) {
            Feed(t, toLink);
            answers += Negotiations(t.Out).size();
            toLink = Acknowledge(t.Out);
            t.Out.clear();
        }
        EXPECT_LE(answers, 1u) << label;
        EXPECT_LE(rounds, 2) << label;
    }
}

std::string Sent(TelnetLink& t, const std::string& bytes) {
    t.Out.clear();
    t.Send(bytes);
    return t.Out;
}

TEST(TelnetLink, WhatGoesOutSuitsTheCallersTerminal) {
    const std::string screen = B({0x0C, 'A', 0xCD, 0xBA, 0xB1, 0xFF, 0x10, '\r', '\n', 27, '['});
    const std::string asSent =
        B({0x0C, 'A', 0xCD, 0xBA, 0xB1, IAC, IAC, 0x10, '\r', '\n', 27, '['});
    const std::string utf8 = "\x1b[2J\x1b[H" + std::string("A\u2550\u2551\u2592 \u25ba\r\n\x1b[");
    struct Case {
        const char* Name;
        bool Forced;
        std::string Peer;  // what the client said first
        std::string Out;
    };
    const std::string ascii = B({0x0C, 'A', '-', '|', '#', '?', 0x10, '\r', '\n', 27, '['});
    const std::string binary = B({IAC, DO, Binary});
    const Case cases[] = {
        {"no terminal type: as the module sent it", false, binary, asSent},
        {"ansi-bbs: as sent", false, binary + TtypeIs("ansi-bbs"), asSent},
        {"syncterm: as sent", false, TtypeIs("SYNCTERM") + binary, asSent},
        {"xterm-256color: UTF-8", false, binary + TtypeIs("xterm-256color"), utf8},
        {"--utf8: UTF-8 whatever the terminal", true, binary + TtypeIs("ansi-bbs"), utf8},
        {"binary refused: 7 bits", false, B({IAC, DONT, Binary}), ascii},
        {"binary not yet agreed: 7 bits", false, "", ascii},
        {"binary agreed, then ended: 7 bits", false, binary + B({IAC, DONT, Binary}), ascii},
        {"binary refused wins over UTF-8", false, TtypeIs("xterm") + B({IAC, DONT, Binary}), ascii},
    };
    for (const Case& c : cases) {
        Link t(c.Forced);
        Feed(t, c.Peer);
        EXPECT_EQ(Sent(t, screen), c.Out) << c.Name;
    }
}

TEST(TelnetLink, AUtf8CallersCharactersAreOneKeyEach) {
    Link t;
    Feed(t, TtypeIs("xterm-256color"));
    ASSERT_TRUE(t.Utf8());
    EXPECT_EQ(t.Terminal(), "xterm-256color");
    // é is CP437 0x82; € has no CP437 form; a broken sequence gives nothing.
    Feed(t, "a\xc3\xa9\xe2\x82\xac\xc3z\r");
    EXPECT_EQ(t.In, B({'a', 0x82, '?', 'z', '\r'}));
}

TEST(TelnetLink, TerminalTypesThatShowUtf8) {
    const std::pair<const char*, bool> cases[] = {
        {"xterm-256color", true}, {"XTERM", true},     {"screen.xterm-256color", true},
        {"tmux-256color", true},  {"linux", true},     {"ansi-bbs", false},
        {"ANSI", false},          {"syncterm", false}, {"NetRunner", false},
        {"vt100", false},         {"", false},         {"unknown", false},
    };
    for (auto [type, utf8] : cases) EXPECT_EQ(TerminalShowsUtf8(type), utf8) << type;
}

}  // namespace
