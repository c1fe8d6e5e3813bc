// A hostile caller: every byte value, 100 KB bursts and ANSI sequences at every prompt of a
// real visit. Nothing may crash or hang, each answer is judged as a key or a line is, and no
// escape byte reaches a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "support/caller.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int Player = 1;
const std::string Ansi = "\x1b[6n\x1b[2J\x1b[1;1H\x1b[0;31m\x1b]0;title\x07\x1b[?25l";
// Sequences without a letter that the enter prompt or a menu would take as its answer.
const std::string MenuAnsi = "\x1b[6n\x1b[2J\x1b[0;31m\x1b[A\x1b[B";
const std::string AnsiWithoutAnswer = "\x1b[2J\x1b[1;1H\x1b[0;31m\x1b[A\x1b]0;title\x07\x1b[?25l";

// Every byte value but `except` (and NUL when `nul` is false), in order.
std::string AllBytesBut(const std::string& except, bool nul = false) {
    std::string bytes;
    for (int b = nul ? 0 : 1; b < 256; ++b)
        if (except.find(char(b)) == std::string::npos) bytes += char(b);
    return bytes;
}

// `size` random bytes, none of them in `except`.
std::string Burst(size_t size, const std::string& except, unsigned seed) {
    std::mt19937 draw(seed);
    std::string bytes;
    while (bytes.size() < size) {
        char b = char(draw() & 0xFF);
        if (except.find(b) == std::string::npos) bytes += b;
    }
    return bytes;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// What InputLine keeps of typed keys: unprintables become ".", backspace takes one back, at
// most 255 kept, the line ends at CR.
std::string LineOf(const std::string& keys) {
    std::string line;
    for (unsigned char k : keys) {
        if (k == 13) break;
        if (k == 0) continue;  // no key at all
        if (k == 8) {
            if (!line.empty()) line.pop_back();
            continue;
        }
        const bool kept = k == 9 || (k >= 32 && k <= 126);
        if (line.size() < 255) line += kept ? char(k) : '.';
    }
    return line;
}

struct Hostile : ::testing::Test {
    ModuleHost Module{3, 1, 1000000};  // rich: the way out asks for a donation
    Caller Run;

    void SetUp() override {
        WriteTodayStamp(Module.ModuleDir.Path);
        Launch l = Module.LaunchFor(Player, std::to_string(QuietSeed()));
        l.CaptureErrors = true;
        Run = StartCaller(l, nullptr);
        Run.AnswerPauses = false;
    }

    // Waits until `text` has been shown `count` times in all.
    void WaitFor(const std::string& text, size_t count = 1) {
        const auto deadline = SteadyClock::now() + seconds(60);
        while (Count(Run.Seen, text) < count && Run.Running() && SteadyClock::now() < deadline)
            PumpRound({&Run}, 20);
        ASSERT_GE(Count(Run.Seen, text), count)
            << "waiting for " << text << ":\n"
            << Printable(Run.Seen.substr(Run.Seen.size() > 3000 ? Run.Seen.size() - 3000 : 0));
    }

    // Types `keys` and waits until the line has taken every one of them.
    void Send(const std::string& keys) {
        Type(Run, keys);
        const auto deadline = SteadyClock::now() + seconds(60);
        while (!Run.Pending.empty() && Run.Running() && SteadyClock::now() < deadline)
            PumpRound({&Run}, 20);
        ASSERT_TRUE(Run.Pending.empty()) << "the program stopped taking keys";
    }

    void Pause(size_t count) {
        WaitFor("<MORE>", count);
        Send(" ");
    }
};

TEST_F(Hostile, EveryByteBurstsAndEscapesAtEveryPrompt) {
    const auto began = SteadyClock::now();
    // The enter prompt ignores every key but Y and N without a sound.
    ASSERT_NO_FATAL_FAILURE(WaitFor("enter the chapel? <Y/n>\r\n"));
    const size_t promptEnd = Run.Raw.size();
    ASSERT_NO_FATAL_FAILURE(
        Send(AllBytesBut("YyNn", true) + Burst(100 * 1024, "YyNn", 1) + AnsiWithoutAnswer));
    PumpRound({&Run}, 300);
    EXPECT_EQ(Printable(Run.Raw.substr(promptEnd)), "");
    ASSERT_NO_FATAL_FAILURE(Send(std::string("\0Y", 2)));
    ASSERT_NO_FATAL_FAILURE(Pause(1));

    // Hall menu: each byte that is no choice is echoed and the hotkeys shown again; NUL is no
    // key at all.
    const std::string hall = "[T,S,H,L,?]";
    ASSERT_NO_FATAL_FAILURE(WaitFor(hall));
    const std::string notHall = AllBytesBut("TtSsHhLl", true) + MenuAnsi;
    const std::string hallBurst = Burst(100 * 1024, "TtSsHhLl", 4);
    const size_t wrongKeys = notHall.size() - 1 + hallBurst.size() - Count(hallBurst, {'\0'});
    ASSERT_NO_FATAL_FAILURE(Send(notHall + hallBurst + "S"));
    ASSERT_NO_FATAL_FAILURE(WaitFor("walk into the garden?"));
    EXPECT_EQ(Count(Run.Seen, hall), 1 + wrongKeys);

    // Any key but N enters the garden: here an escape sequence, whose rest answers the two
    // pauses that follow.
    ASSERT_NO_FATAL_FAILURE(Send("\x1b[A"));
    const std::string garden = "[L,W,T,R,?]";
    ASSERT_NO_FATAL_FAILURE(WaitFor(garden));
    EXPECT_EQ(Count(Run.Seen, "<MORE>"), 3u);
    const std::string notGarden = AllBytesBut("LlWwTtRr", true) + MenuAnsi;
    ASSERT_NO_FATAL_FAILURE(Send(notGarden + "T"));
    ASSERT_NO_FATAL_FAILURE(Pause(4));
    EXPECT_EQ(Count(Run.Seen, garden), 1 + notGarden.size() - 1);

    // The herbs: any key but N is yes; strange counts ask all five again.
    ASSERT_NO_FATAL_FAILURE(WaitFor("try one or some of them?"));
    ASSERT_NO_FATAL_FAILURE(Send("\x80"));
    ASSERT_NO_FATAL_FAILURE(WaitFor("Wormwood? "));
    ASSERT_NO_FATAL_FAILURE(Send("5" + Burst(100 * 1024, "\r\b0123456789", 2) + "\r"));
    ASSERT_NO_FATAL_FAILURE(WaitFor("Chevril? "));
    ASSERT_NO_FATAL_FAILURE(Send(Ansi + "\r"));
    ASSERT_NO_FATAL_FAILURE(WaitFor("Belladonna? "));
    ASSERT_NO_FATAL_FAILURE(Send(AllBytesBut("\r") + "\r\r\r"));
    ASSERT_NO_FATAL_FAILURE(WaitFor("typed in someting strange"));
    ASSERT_NO_FATAL_FAILURE(WaitFor("Wormwood? ", 2));
    EXPECT_EQ(Count(Run.Seen, "You have taken too"), 0u);
    ASSERT_NO_FATAL_FAILURE(Send("\r\r10\r\r\r"));
    ASSERT_NO_FATAL_FAILURE(WaitFor("something has happened to you."));
    ASSERT_NO_FATAL_FAILURE(Pause(5));
    ASSERT_NO_FATAL_FAILURE(WaitFor(garden, notGarden.size() + 1));
    ASSERT_NO_FATAL_FAILURE(Send("R"));
    ASSERT_NO_FATAL_FAILURE(Pause(6));

    // The icon's menu, then a wish of every byte and a burst.
    ASSERT_NO_FATAL_FAILURE(WaitFor(hall, wrongKeys + 2));
    ASSERT_NO_FATAL_FAILURE(Send("H"));
    ASSERT_NO_FATAL_FAILURE(Pause(7));
    const std::string icon = "[R,L,G,?]";
    ASSERT_NO_FATAL_FAILURE(WaitFor(icon));
    const std::string notIcon = AllBytesBut("RrLlGg\r", true) + MenuAnsi;
    ASSERT_NO_FATAL_FAILURE(Send(notIcon + "L"));
    ASSERT_NO_FATAL_FAILURE(WaitFor("Enter your wish."));
    EXPECT_EQ(Count(Run.Seen, icon), 1 + notIcon.size() - 1);
    const std::string wishKeys = Ansi + AllBytesBut("\r\b") + Burst(100 * 1024, "\r", 3) + "\r";
    ASSERT_NO_FATAL_FAILURE(Send(wishKeys));
    ASSERT_NO_FATAL_FAILURE(WaitFor("Leave this note here?"));
    ASSERT_NO_FATAL_FAILURE(Send("\xff"));
    ASSERT_NO_FATAL_FAILURE(Pause(8));
    ASSERT_NO_FATAL_FAILURE(WaitFor(icon, notIcon.size() + 1));
    ASSERT_NO_FATAL_FAILURE(Send("G"));

    // The donation: a burst of digits and other junk read as 0, below 0 asked again.
    ASSERT_NO_FATAL_FAILURE(WaitFor(hall, wrongKeys + 3));
    ASSERT_NO_FATAL_FAILURE(Send("L"));
    ASSERT_NO_FATAL_FAILURE(Pause(9));
    const std::string donate = "How much will you donate?";
    ASSERT_NO_FATAL_FAILURE(WaitFor(donate));
    ASSERT_NO_FATAL_FAILURE(Send(std::string(100 * 1024, '9') + "\r"));
    ASSERT_NO_FATAL_FAILURE(WaitFor(donate, 2));
    ASSERT_NO_FATAL_FAILURE(Send(Ansi + "\r-5\r" + AllBytesBut("\r") + "\r"));
    ASSERT_NO_FATAL_FAILURE(WaitFor(donate, 5));
    EXPECT_EQ(Count(Run.Seen, "a little too cheap now"), 3u);
    ASSERT_NO_FATAL_FAILURE(Send("401\r"));
    ASSERT_NO_FATAL_FAILURE(WaitFor("You get 1 charmpoint."));
    ASSERT_NO_FATAL_FAILURE(Pause(10));
    ASSERT_NO_FATAL_FAILURE(Pause(11));
    ASSERT_TRUE(DriveCallers({&Run}, seconds(30)));
    EXPECT_TRUE(Run.ExitedWith(0)) << Run.Status << Run.Errors;
    std::printf(
        "[ hostile ] %zu bytes typed, %zu sent back, %ld ms\n",
        size_t(3 * 100 * 1024 + 100 * 1024 + 6 * 256), Run.Raw.size(),
        long(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - began)
                 .count()));

    // The wish as the line input keeps it, cut to the announced 55, its tab stored as a blank.
    std::string wish = LineOf(wishKeys).substr(0, 55);
    std::replace(wish.begin(), wish.end(), '\t', ' ');
    const std::string notes = ReadWholeFile(Module.ModuleDir.File("wishlist.dat"));
    const std::string note = "`2[`0Knight1`2]`3 " + wish + "\r\n";
    ASSERT_GE(notes.size(), note.size());
    EXPECT_EQ(Printable(notes.substr(notes.size() - note.size())), Printable(note));
    EXPECT_EQ(Count(notes, "\r\n"), 15u);
    // No escape byte in a text file, nor in a name of the daily file.
    for (const std::string& path :
         {Module.ModuleDir.File("wishlist.dat"), Module.ModuleDir.File("ostrtime.dat"),
          Module.HostDir.File("INFO.2")})
        EXPECT_EQ(ReadWholeFile(path).find('\x1b'), std::string::npos) << path;
    const std::string dailyFile = Module.Daily();
    for (int k = 0; k < DailyRecordCount; ++k) {
        const DailyRecord r = Module.DailyOf(dailyFile, k);
        EXPECT_EQ(std::memchr(r.Name, 27, sizeof r.Name), nullptr) << k;
    }
    // The charm herbs and a generous gift, nothing else.
    HostRecord want = Module.Records[Player];
    want.Charm = int16_t(want.Charm + 3 + 1);
    want.Gold -= 401;
    const HostRecord got = ReadPlayerRecord(Module.HostDir.File("PLAYER.DAT"), Player);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
    const DailyRecord daily = Module.DailyOf(dailyFile, Player);
    EXPECT_EQ(daily.HerbsPicked, 1);
    EXPECT_EQ(daily.EnteredToday, 1);
}

}  // namespace
