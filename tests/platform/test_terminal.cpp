// The operator's terminal: key sequences of common terminals to PC keys, bursts of keys read
// from a terminal in one piece or split across reads, and the CP437 glyphs.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/cp437.h"
#include "platform/keydecoder.h"
#include "platform/platform.h"

namespace {

// Feeds terminal byte strings to the key decoder and compares the PC key bytes that come out, then
// checks the CP437 to UTF-8 table. An extended key is two bytes, NUL and then the scan code, so F1
// is expected as NUL and 59. The table of cases goes through DecodeTerminalKeys in one call per
// string, while the pending test drives a KeyDecoder byte by byte and flushes it by hand.
std::string Ext(int scan) {
    return std::string("\0", 1) + static_cast<char>(scan);
}

struct KeyCase {
    const char* Name;
    std::string Bytes;
    // Holds the expected output; it is a std::string because extended keys contain NUL bytes,
    // which would end a C string early.
    std::string Keys;
};

TEST(KeyDecoder, SequencesOfCommonTerminalsBecomePcKeys) {
    const KeyCase cases[] = {
        {"plain bytes", "ab\r", "ab\r"},
        {"xterm F1", "\x1bOP", Ext(59)},
        {"xterm F4", "\x1bOS", Ext(62)},
        {"xterm F5", "\x1b[15~", Ext(63)},
        {"xterm F6..F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         Ext(64) + Ext(65) + Ext(66) + Ext(67) + Ext(68)},
        {"vt220 F1..F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", Ext(59) + Ext(60) + Ext(61) + Ext(62)},
        {"linux console F1, F5", "\x1b[[A\x1b[[E", Ext(59) + Ext(63)},
        {"shifted F5", "\x1b[15;2~", Ext(63)},
        {"modified F1", "\x1b[1;5P", Ext(59)},
        {"arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", Ext(72) + Ext(80) + Ext(75) + Ext(77)},
        {"application arrows", "\x1bOA", Ext(72)},
        {"home end", "\x1b[H\x1b[F\x1b[1~\x1b[4~", Ext(71) + Ext(79) + Ext(71) + Ext(79)},
        {"pgup pgdn ins del", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
         Ext(73) + Ext(81) + Ext(82) + Ext(83)},
        {"unknown sequences vanish", "x\x1b[99~\x1b[?1;2cy", "xy"},
        {"alt+key vanishes", "\x1bq", ""},
        {"lone escape at the end", "\x1b", "\x1b"},
        {"escape escape", "\x1b\x1b", "\x1b\x1b"},
        {"cut sequence vanishes", "\x1b[1", ""},
        // The terminal is shown UTF-8 and types it: one CP437 key per character, '?' for one
        // CP437 lacks; bytes that are no UTF-8 (a Latin-1 terminal's) stay keys as they came.
        {"utf-8 characters", "caf\xc3\xa9 \xe2\x95\x90\xe2\x82\xac", "caf\x82 \xcd?"},
        {"high bytes pass", "\x82\xff", "\x82\xff"},
        {"latin-1 letters pass",
         "caf\xe9 \xfc"
         "ber",
         "caf\xe9 \xfc"
         "ber"},
        {"cut character at the end", "a\xe2\x95", "a\xe2\x95"},
        {"character cut by an escape", "\xc3\x1b[A", "\xc3" + Ext(72)},
        // Ctrl+Space sends NUL: it must not turn the next key typed into a function key.
        {"typed NUL vanishes", std::string("\0D\0;", 4), "D;"},
    };
    for (const KeyCase& c : cases) EXPECT_EQ(DecodeTerminalKeys(c.Bytes), c.Keys) << c.Name;
}

// An escape byte may be a key of its own or the start of a sequence, so the decoder holds it back.
// Only the flush settles that nothing follows and releases it as a plain escape.
TEST(KeyDecoder, PendingUntilFlushed) {
    KeyDecoder d;
    std::string out;
    KeyDecoderFeed(d, 0x1b, out);
    EXPECT_TRUE(KeyDecoderPending(d));
    EXPECT_EQ(out, "");
    KeyDecoderFlush(d, out);
    EXPECT_EQ(out, "\x1b");
    EXPECT_FALSE(KeyDecoderPending(d));
}

// Letters, a lone ESC (told apart by the ESC after it), F-keys, arrows and keys with modifiers,
// UTF-8 characters, as a terminal hands over a paste or fast typing.
const std::string Burst =
    "a\x1b\x1b[A\x1bOPb\x1b[15;2~\x1b[1;5Ac\x1b[[B\x1b[3~d\x1b[21~e\xc3\xa9\xe2\x95\x90"
    "f";
const std::string BurstKeys = "a\x1b" + Ext(72) + Ext(59) + "b" + Ext(63) + Ext(72) + "c" +
                              Ext(60) + Ext(83) + "d" + Ext(68) + "e\x82\xcd" + "f";

struct KeyboardPipe {
    int Fd[2] = {-1, -1};
    KeyboardPipe() {
        KeyboardInit();
        EXPECT_EQ(pipe(Fd), 0);
        KeyboardUseFd(Fd[0]);
        // Long enough that the second read always comes within the wait for a sequence's rest.
        PlatformSetup.KeyboardEscapeWaitMs = 3000;
    }
    ~KeyboardPipe() {
        KeyboardInit();
        PlatformSettingsInit();
        close(Fd[0]);
        close(Fd[1]);
    }
    void Write(const std::string& bytes) const {
        EXPECT_EQ(write(Fd[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The keys as the program takes them, one at a time, until `count` have come.
    static std::string Keys(size_t count) {
        std::string keys;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (LocalKeyWaiting())
                keys.push_back(static_cast<char>(LocalReadKey()));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return keys;
    }
};

TEST(KeyboardBurst, SameKeysInTheSameOrderHoweverTheReadsCutIt) {
    {
        KeyboardPipe p;
        p.Write(Burst);
        EXPECT_EQ(KeyboardPipe::Keys(BurstKeys.size()), BurstKeys) << "in one read";
    }
    for (size_t cut = 1; cut < Burst.size(); ++cut) {
        KeyboardPipe p;
        p.Write(Burst.substr(0, cut));
        // The rest comes later, while the program may be waiting for a sequence to finish.
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            p.Write(Burst.substr(cut));
        });
        const std::string keys = KeyboardPipe::Keys(BurstKeys.size());
        later.join();
        EXPECT_EQ(keys, BurstKeys) << "cut after byte " << cut;
    }
}

// The watcher's detach key right behind an ESC (the chat left and the watcher gone at once):
// a key of its own, and the ESC before it the ESC key, where the pair would otherwise be
// swallowed as Alt and the key. Inside a sequence too, which it cuts short.
TEST(KeyboardBurst, ABreakByteIsAlwaysAKeyOfItsOwn) {
    const struct {
        const char* Typed;
        std::string Keys;
        std::string KeysWithoutBreak;
    } cases[] = {
        {"\x1b\x1d", "\x1b\x1d", ""},
        {"a\x1b\x1d"
         "b",
         "a\x1b\x1d"
         "b",
         "ab"},
        {"\x1b[1\x1d", "\x1d", ""},
    };
    for (const auto& c : cases) {
        for (bool withBreak : {true, false}) {
            KeyboardPipe p;
            if (withBreak) KeyboardBreakByte(0x1d);
            p.Write(c.Typed);
            const std::string& expected = withBreak ? c.Keys : c.KeysWithoutBreak;
            PlatformSetup.KeyboardEscapeWaitMs = 50;
            std::string keys = KeyboardPipe::Keys(expected.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            while (LocalKeyWaiting()) keys.push_back(static_cast<char>(LocalReadKey()));
            EXPECT_EQ(keys, expected)
                << "case " << &c - cases << (withBreak ? " with" : " without");
        }
    }
}

// And a character's first byte alone is the key of that byte.
TEST(KeyboardBurst, ALoneEscapeAtTheEndIsTheEscapeKeyOnceNothingFollows) {
    for (const char* typed : {"x\x1b", "x\xc3"}) {
        KeyboardPipe p;
        PlatformSetup.KeyboardEscapeWaitMs = 50;
        p.Write(typed);
        EXPECT_EQ(KeyboardPipe::Keys(2), typed);
    }
}

TEST(Cp437, FixedGlyphs) {
    EXPECT_STREQ(Cp437Utf8[0x10], "\u25ba");
    EXPECT_STREQ(Cp437Utf8[0xAF], "\u00bb");
    EXPECT_STREQ(Cp437Utf8[0x00], " ");
    EXPECT_STREQ(Cp437Utf8[0xFF], " ");
    EXPECT_STREQ(Cp437Utf8[0x01], "\u263a");
    EXPECT_STREQ(Cp437Utf8[0x7F], "\u2302");
    EXPECT_STREQ(Cp437Utf8['A'], "A");
}

// Against glibc's own CP437 table, through iconv(3); a C library without that table (its gconv
// modules not installed) has nothing to compare with.
TEST(Cp437, UpperHalfMatchesIconv) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP437 here";
    std::string in;
    for (int i = 128; i <= 254; ++i) in += static_cast<char>(i);
    std::string expected(in.size() * 4, '\0');
    char* from = in.data();
    size_t fromLeft = in.size();
    char* to = expected.data();
    size_t toLeft = expected.size();
    const size_t done = iconv(cd, &from, &fromLeft, &to, &toLeft);
    iconv_close(cd);
    ASSERT_NE(done, static_cast<size_t>(-1));
    ASSERT_EQ(fromLeft, 0u);
    expected.resize(expected.size() - toLeft);
    std::string ours;
    for (int i = 128; i <= 254; ++i) ours += Cp437Utf8[i];
    EXPECT_EQ(ours, expected);
}

}  // namespace
