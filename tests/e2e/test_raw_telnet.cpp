// The real program handed the caller's raw telnet connection (a socket pair) as a BBS hands it
// over: with OSTREL_TELNET=1 the caller's client's commands never become keys, Enter comes in
// its telnet forms, a 0xFF sent goes doubled and each request is answered once; without it the
// same bytes reach the game.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <thread>
#include <utility>

#include "e2e/door_node.h"
#include "support/caller.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The data of a telnet stream (commands out, IAC IAC as 0xFF) and its negotiations in order.
struct TelnetStream {
    std::string Data;
    std::vector<std::pair<uint8_t, uint8_t>> Commands;
};

TelnetStream SplitTelnet(const std::string& raw) {
    TelnetStream s;
    for (size_t i = 0; i < raw.size(); ++i) {
        uint8_t b = uint8_t(raw[i]);
        if (b != 0xFF || i + 1 >= raw.size()) {
            s.Data += raw[i];
            continue;
        }
        uint8_t verb = uint8_t(raw[++i]);
        if (verb == 0xFF) {
            s.Data += '\xff';
        } else if (verb >= 0xFB && i + 1 < raw.size()) {
            s.Commands.emplace_back(verb, uint8_t(raw[++i]));
        }
    }
    return s;
}

// The caller's client: reads what the module sends, acknowledges each of its negotiations as a
// client that agrees to everything would, and waits for text in the data.
struct TelnetCaller {
    ProgramRun& Run;
    bool Telnet;
    size_t Acked = 0;  // commands acknowledged so far
    size_t From = 0;   // the data is searched from here

    std::string Text() const { return StripAnsi(Telnet ? SplitTelnet(Run.Sent).Data : Run.Sent); }
    void Acknowledge() {
        if (!Telnet) return;
        const auto commands = SplitTelnet(Run.Sent).Commands;
        std::string acks;
        for (; Acked < commands.size(); ++Acked) {
            auto [verb, opt] = commands[Acked];
            uint8_t ack = verb == 0xFB ? 0xFD : verb == 0xFC ? 0xFE : verb == 0xFD ? 0xFB : 0xFC;
            acks += std::string{'\xff', char(ack), char(opt)};
        }
        Run.Type(acks);
    }
    bool WaitFor(const std::string& text) {
        const auto deadline = SteadyClock::now() + 15s;
        while (SteadyClock::now() < deadline && Run.Running()) {
            Run.Pump(20);
            Acknowledge();
            size_t at = Text().find(text, From);
            if (at != std::string::npos) {
                From = at + text.size();
                return true;
            }
        }
        return false;
    }
    // Everything shown once the line has been quiet a while.
    std::string Settle() {
        const auto until = SteadyClock::now() + 400ms;
        while (SteadyClock::now() < until) {
            Run.Pump(20);
            Acknowledge();
        }
        return Text();
    }
    // Types `keys` once the screen has settled; true when they show nothing.
    bool TypeUnseen(const std::string& keys) {
        const std::string before = Settle();
        Run.Type(keys);
        return Settle() == before;
    }
    void Step(const std::string& shown, const std::string& keys) {
        ASSERT_TRUE(WaitFor(shown)) << "waiting for " << shown << " in\n"
                                    << Printable(Text()) << Run.Errors();
        Run.Type(keys);
    }
};

const std::string Name = "Kn\xffght";  // a 0xFF the module sends back in the icon's note

struct RawLine {
    DoorNode Node{LineKind::Socket};
    explicit RawLine(bool telnet) {
        signal(SIGPIPE, SIG_IGN);  // a program that ended early shows as a failed step
        std::vector<HostRecord> players = HostPlayers();
        players[Player] = MakeHostRecord(Name, 3, 100);
        WritePlayerFile(Node.Dirs.Host("PLAYER.DAT"), players);
        std::vector<std::string> env = {"OSTREL_SEED=" + std::to_string(QuietSeed(-1))};
        if (telnet) env.push_back("OSTREL_TELNET=1");
        StartProgram(Node.Run, LineKind::Socket, {Node.Dirs.Program(), "1", Node.Dirs.HostDir.Path},
                     env);
    }
};

TEST(RawTelnet, CommandsAreNoKeysAndEnterIsOneKey) {
    RawLine line(true);
    TelnetCaller c{line.Node.Run, true};
    // A request whose option byte is a key the prompt takes: Y would enter the chapel.
    ASSERT_TRUE(c.WaitFor("enter the chapel?"));
    EXPECT_TRUE(
        c.TypeUnseen("\xff\xfd"
                     "Y"));
    c.Run.Type("Y");
    c.Step("MORE", " ");
    // At the hall's menu, L would leave.
    ASSERT_TRUE(c.WaitFor("H,L,?]"));
    EXPECT_TRUE(
        c.TypeUnseen("\xff\xfb"
                     "L"));
    c.Run.Type("H");
    ASSERT_TRUE(c.WaitFor("Thanks in advance from"));
    EXPECT_NE(c.Run.Sent.find("Kn\xff\xffght"), std::string::npos) << "0xFF sent doubled";
    EXPECT_EQ(c.Run.Sent.find("\xff\xff\xff\xff"), std::string::npos);
    c.Step("MORE", " ");
    c.Step("[R,L,G,?]", "L");
    // NAWS inside the wish leaves nothing; IAC IAC is one key (stored as '.'); CR LF one Enter.
    c.Step("Max 55 characters)",
           "a\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"
           "b\xff\xff"
           "c\r\n"s);
    ASSERT_TRUE(c.WaitFor("Leave this note here? (Y/n)"));
    EXPECT_EQ(c.Settle().substr(c.From).find_first_not_of("\r\n "), std::string::npos)
        << "the LF of CR LF answered nothing";
    c.Run.Type("y");
    c.Step("MORE", " ");
    c.Step("[R,L,G,?]", "L");
    c.Step("Max 55 characters)", "d\r\0"s);
    c.Step("Leave this note here?", "y");
    c.Step("MORE", " ");
    c.Step("[R,L,G,?]", "G");
    c.Step("H,L,?]", "L");
    for (int i = 0; i < 6 && c.Run.Running(); ++i) {
        if (c.WaitFor("MORE")) c.Run.Type(" ");
    }
    ASSERT_TRUE(c.Run.WaitExit(10s));
    EXPECT_EQ(c.Run.ExitCode(), 0);

    const std::string note = "`2[`0" + Name + "`2]`3 ";
    std::string expected;
    for (int i = 0; i < 13; ++i) expected += "\r\n";
    expected += note + "ab.c\r\n" + note + "d\r\n";
    EXPECT_EQ(ReadWholeFile(line.Node.Dirs.ModuleDir.File("wishlist.dat")), expected);

    // The offers once each, one answer to each request, none to the acknowledgements.
    std::map<std::pair<uint8_t, uint8_t>, int> sent;
    for (auto cmd : SplitTelnet(c.Run.Sent).Commands) sent[cmd]++;
    std::map<std::pair<uint8_t, uint8_t>, int> expectedCommands = {
        {{0xFB, 0x01}, 1}, {{0xFB, 0x03}, 1}, {{0xFB, 0x00}, 1},
        {{0xFD, 0x00}, 1}, {{0xFC, 'Y'}, 1},  {{0xFE, 'L'}, 1},
    };
    EXPECT_EQ(sent, expectedCommands);
}

TEST(RawTelnet, WithoutTheSettingTheBytesAreKeys) {
    RawLine line(false);
    TelnetCaller c{line.Node.Run, false};
    c.Step("enter the chapel?",
           "\xff\xfd"
           "Y");
    c.Step("MORE", " ");
    ASSERT_TRUE(c.WaitFor("H,L,?]")) << "the Y of the request entered the chapel";
    c.Run.Type("H");
    ASSERT_TRUE(c.WaitFor("Thanks in advance from"));
    EXPECT_NE(c.Run.Sent.find("Kn\xffght"), std::string::npos);
    EXPECT_EQ(c.Run.Sent.find("\xff\xff"), std::string::npos) << "nothing doubled";
    EXPECT_EQ(c.Run.Sent.find("\xff\xfb\x01"), std::string::npos) << "nothing offered";
    c.Step("MORE", " ");
    c.Step("[R,L,G,?]", "G");
    c.Step("H,L,?]",
           "\xff\xfb"
           "L");
    for (int i = 0; i < 6 && c.Run.Running(); ++i) {
        if (c.WaitFor("MORE")) c.Run.Type(" ");
    }
    ASSERT_TRUE(c.Run.WaitExit(10s)) << "the L of the request left the chapel";
    EXPECT_EQ(c.Run.ExitCode(), 0);
}

}  // namespace
