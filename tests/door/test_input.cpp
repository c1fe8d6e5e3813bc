// Keys, echoed lines and numbers from the caller and the operator, and the watchdogs that a
// wait for input polls: the keyboard timeout, the time limit and the carrier.
#include <cstdint>
#include <string>

#include "test_input_fixture.h"

namespace {

// Drives the door's blocking reads with scripted input: bytes on an in-memory caller line, keys
// fed to the local keyboard, and a test clock that starts at this time of day in milliseconds. A
// test queues its input first, because a read that finds nothing goes on waiting until a watchdog
// ends the run. Keys are checked singly through GetKey and WaitKey, then as InputLine, InputNumber
// and ReadEditKey turn them into text, numbers and edit keys. Where a watchdog should strike, the
// read runs inside RunWhole, which hands control back so that the screen and the clock can be
// examined.
constexpr int64_t Noon = 12LL * 3600 * 1000;

// Name becomes part of the test's name, so it must be unique and made of letters and digits. Typed
// is a std::string because one case carries a NUL byte.
struct LineCase {
    const char* Name;
    std::string Typed;
    std::string Line;
    std::string Echo;
};

// googletest finds this by argument type and prints the name on a failure instead of the raw bytes
// of the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.Name;
}

class InputLineCases : public RemoteDoor, public ::testing::WithParamInterface<LineCase> {};

TEST_P(InputLineCases, StoresAndEchoesTheCallersTyping) {
    const LineCase& c = GetParam();
    MemoryLineFeed(c.Typed);
    MemoryLineClearSent();
    // Old text in the variable shows that InputLine replaces it: the EmptyLine case has to end
    // with "" and not "old".
    std::string line = "old";
    InputLine(line);
    EXPECT_EQ(line, c.Line);
    EXPECT_EQ(SentNow(), c.Echo);
    EXPECT_EQ(Door.LineCounter, 2);  // reset to 1 by the wait, then the line end
}

// Rubbing out sends backspace, blank, backspace: "ab", \b, "c" stores "ac" but echoes "ab\b \bc".
// On an empty line it echoes nothing. "\x7f" and "c" are separate literals because a hex escape
// would take the c as another digit, and the NUL case gives its length since a plain literal would
// end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Input, InputLineCases,
    ::testing::Values(LineCase{"Plain", "ab\r", "ab", "ab\r\n"},
                      LineCase{"EmptyLine", "\r", "", "\r\n"},
                      LineCase{"BackspaceOnEmptyLine", "\b\b\r", "", "\r\n"},
                      LineCase{"BackspaceRubsOut", "ab\bc\r", "ac", "ab\b \bc\r\n"},
                      LineCase{"HighByteBecomesFullStop", "a\x82z\r", "a.z", "a.z\r\n"},
                      LineCase{"FFBecomesFullStop", "a\xff\r", "a.", "a.\r\n"},
                      // DEL is what Linux terminals and most telnet clients send for Backspace.
                      LineCase{"DelRubsOut",
                               "ab\x7f"
                               "c\r",
                               "ac", "ab\b \bc\r\n"},
                      LineCase{"DelOnEmptyLine", "\x7f\x7fx\r", "x", "x\r\n"},
                      LineCase{"TabKept", "a\tb\r", "a\tb", "a\tb\r\n"},
                      LineCase{"RemoteArrowArrivesByteByByte", "\x1b[A\r", ".[A", ".[A\r\n"},
                      LineCase{"TypedBacktickStandsAlone", "`4\r", "`4", "`4\r\n"},
                      LineCase{"NulIsNoKey", std::string("a\0b\r", 4), "ab", "ab\r\n"},
                      LineCase{"LineFeedIsUnprintable", "a\nb\r", "a.b", "a.b\r\n"},
                      LineCase{"KeysAfterTheLineEndWait", "x\ry", "x", "x\r\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.Name; });

// The kept line stops at 255 while all 300 keys are echoed. The text runs through the alphabet, so
// the comparison checks which keys were kept as well as how many.
TEST_F(RemoteDoor, InputLineKeepsTheFirst255KeysButEchoesAll) {
    std::string typed;
    for (int i = 0; i < 300; ++i) typed.push_back(static_cast<char>('a' + i % 26));
    MemoryLineFeed(typed + "\r");
    MemoryLineClearSent();
    std::string line;
    InputLine(line);
    EXPECT_EQ(line, typed.substr(0, 255));
    EXPECT_EQ(SentNow(), typed + "\r\n");
}

// The 256th q is echoed but not stored, and the backspace does not count it: it cuts the stored
// 255 to 254, and z makes 255 again.
TEST_F(RemoteDoor, BackspaceAfterAFullLineRemovesAKeptCharacter) {
    std::string typed(256, 'q');
    MemoryLineFeed(typed + "\bz\r");
    std::string line;
    InputLine(line);
    EXPECT_EQ(line, std::string(254, 'q') + "z");
}

TEST_F(LocalDoor, InputLineTakesTheOperatorsKeysAndSwallowsExtendedOnes) {
    OperatorScript() = {"h", ExtendedKey(72), "i", "\x82", "\r"};
    // The hook runs before each wait and feeds one script entry, so the five entries need at least
    // five waits. An extended key is a single entry because its zero and scan code must arrive
    // together.
    Timing.BeforeWaitHook = TypeNextKey;
    std::string line;
    InputLine(line);
    EXPECT_EQ(line, "hi.");
    EXPECT_EQ(Trimmed(ScreenRowText(1)), "hi.");
}

// A paste or keys typed ahead come as one burst: each is a key of its own, in order. A caller's
// byte taken in the same pass as a local key is still lost to it.
TEST_F(RemoteDoor, KeysTypedTogetherAreEachDelivered) {
    KeyboardFeed("N\r");
    EXPECT_EQ(GetKey(), 'N');
    EXPECT_EQ(GetKey(), '\r');
    EXPECT_FALSE(LocalKeyWaiting());

    // The pass that returns 'a' also takes the caller's "r", which sets RemoteTyped although a
    // local key came back. The next wait takes no remote byte, so the flag is false again for 'b'.
    KeyboardFeed("ab" + ExtendedKey(72) + "c");
    MemoryLineFeed("r");
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_TRUE(Door.RemoteTyped);
    EXPECT_EQ(GetKey(), 'b');
    EXPECT_FALSE(Door.RemoteTyped);
    EXPECT_EQ(GetKey(), 'c') << "the arrow is swallowed, the key after it kept";
    // If "r" had been kept for later, it would come out here ahead of "s".
    MemoryLineFeed("s");
    EXPECT_EQ(GetKey(), 's');
}

// Five DELs take "world" off the eleven characters and leave "hello " with its blank, to which
// "there" is added. The screen has to show the same result as the string.
TEST_F(LocalDoor, APastedLineIsKeptWholeAndDelRubsOut) {
    KeyboardFeed("hello world\x7f\x7f\x7f\x7f\x7fthere\r");
    std::string line;
    InputLine(line);
    EXPECT_EQ(line, "hello there");
    EXPECT_EQ(Trimmed(ScreenRowText(1)), "hello there");
    EXPECT_FALSE(LocalKeyWaiting());
}

struct NumberCase {
    std::string Typed;
    int32_t Value;
};

// The quotes make blanks visible, which tell " 42" from "42 ".
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.Typed << '"';
}

class InputNumberCases : public RemoteDoor, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(InputNumberCases, ConvertsTheLine) {
    MemoryLineFeed(GetParam().Typed + "\r");
    // No case expects 12345, so a result of 0 proves that InputNumber wrote to the variable and
    // did not leave it alone.
    int32_t n = 12345;
    InputNumber(n);
    EXPECT_EQ(n, GetParam().Value) << '"' << GetParam().Typed << '"';
}

// A leading blank is accepted, but a trailing blank or letter turns the whole line into 0. Decimal
// values past the 32-bit range also give 0, as 2147483648 does. Hex is read as a 32-bit pattern,
// so $FFFFFFFF is -1, while $100000000 needs a 33rd bit and gives 0. In "4\b7" the line editor has
// already removed the 4.
INSTANTIATE_TEST_SUITE_P(
    Input, InputNumberCases,
    ::testing::Values(NumberCase{" 42", 42}, NumberCase{"42 ", 0}, NumberCase{"-7", -7},
                      NumberCase{"+5", 5}, NumberCase{"$1F", 31}, NumberCase{"$1f", 31},
                      NumberCase{"", 0}, NumberCase{"-", 0}, NumberCase{"12345678901", 0},
                      NumberCase{"2147483647", 2147483647}, NumberCase{"2147483648", 0},
                      NumberCase{"-2147483648", INT32_MIN}, NumberCase{"$FFFFFFFF", -1},
                      NumberCase{"$100000000", 0}, NumberCase{"4x", 0}, NumberCase{"4\b7", 7},
                      NumberCase{"\x82", 0}),
    [](const auto& info) { return "Typed" + TypedName(info.param.Typed); });

// Blank and '~' are the two ends of the printable range. Of the control keys tried, 8, 9 and 13
// pass unchanged and 127 arrives as 8.
TEST_F(RemoteDoor, ReadEditKeyTurnsUnprintableKeysIntoFullStops) {
    struct Case {
        uint8_t Typed;
        uint8_t Key;
    };
    const Case cases[] = {{'a', 'a'}, {' ', ' '}, {'~', '~'}, {8, 8},   {9, 9},     {13, 13},
                          {27, '.'},  {10, '.'},  {1, '.'},   {127, 8}, {128, '.'}, {255, '.'}};
    for (const Case& c : cases) {
        MemoryLineFeed(std::string(1, static_cast<char>(c.Typed)));
        uint8_t key = 0;
        ReadEditKey(key);
        // The cast prints the code as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(key, c.Key) << int(c.Typed);
    }
}

TEST_F(RemoteDoor, LocalKeyWinsOverARemoteByteOfTheSamePass) {
    MemoryLineFeed("r");
    KeyboardFeed("l");
    EXPECT_EQ(GetKey(), 'l');
    EXPECT_TRUE(Door.RemoteTyped);  // the pass did take the caller's byte
    MemoryLineFeed("s");
    EXPECT_EQ(GetKey(), 's');  // "r" is gone
}

// The flag belongs to the latest wait: the operator's "b" has to clear what the caller's "a" set.
TEST_F(RemoteDoor, RemoteTypedTellsWhoEndedTheWait) {
    MemoryLineFeed("a");
    uint8_t key = 0;
    WaitKey(key);
    EXPECT_EQ(key, 'a');
    EXPECT_TRUE(Door.RemoteTyped);
    KeyboardFeed("b");
    WaitKey(key);
    EXPECT_EQ(key, 'b');
    EXPECT_FALSE(Door.RemoteTyped);
}

TEST_F(RemoteDoor, WaitSetsTheLineCounterAndPollCount) {
    Door.LineCounter = 17;
    KeyboardFeed("k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(Door.LineCounter, 1);
    EXPECT_EQ(Door.PollCount, 3);  // one pass: the attempt, its status turn, the pass's turn
}

// Nothing is there when the wait begins, so the wait itself must move the test clock on to the
// moment the byte is due.
TEST_F(RemoteDoor, WaitsForALaterByteAndLetsTheClockRun) {
    MemoryLineFeedAt(Noon + 5000, "k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_GE(ElapsedSince(Noon), 5000);
    EXPECT_LT(ElapsedSince(Noon), 6000);  // the idle wait wakes at least every second
}

TEST_F(RemoteDoor, TimeLeftOnRow25IsCurrentAfterAWait) {
    MemoryLineFeedAt(Noon + 10500, "k");
    EXPECT_EQ(GetKey(), 'k');
    // The wait ends as the byte arrives, as poll() does on a real line: an hour allowed, ten
    // and a half seconds gone, 3,589.5 s, in whole seconds of the timer's ticks 3,589.
    EXPECT_EQ(ElapsedSince(Noon), 10500);
    EXPECT_EQ(TimerRemaining(Door.TimeLimitTimer), 3589);
    // Offset 69 is column 70 of the row. 3,589 seconds are 59 minutes (3,540) and 49 seconds.
    EXPECT_EQ(ScreenRowText(25).substr(69, 9), "    59:49");
}

// A local door has no carrier to lose, yet the signal flag ends its wait with the carrier message.
TEST_F(LocalDoor, HangUpSignalEndsALocalWait) {
    HangupSignalled = 1;
    RunWhole([] { GetKey(); });
    EXPECT_TRUE(ScreenShows(CarrierText));
    EXPECT_LT(ElapsedSince(Noon), 2000);
}

TEST_F(RemoteDoor, ReceiveErrorIsReportedLocallyAndTheByteDelivered) {
    // With 100 seconds used up, a full keyboard timer at the end can only come from the faulty
    // byte restarting it.
    ClockAdvance(100 * 1000);
    MemoryLineInjectReceiveError();
    MemoryLineFeed("a");
    MemoryLineClearSent();
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_TRUE(ScreenShows("LineError"));
    EXPECT_EQ(SentNow(), "");
    EXPECT_EQ(TimerRemaining(Door.KeyboardTimer), KeyboardTimeoutSeconds);
}

// What arrived with the faulty byte is thrown away with the receive buffer; what comes later
// is read.
TEST_F(RemoteDoor, ReceiveErrorDiscardsWhatArrivedWithTheFaultyByte) {
    MemoryLineInjectReceiveError();
    MemoryLineFeed("abc");
    MemoryLineFeedAt(Noon + 5000, "d");
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_EQ(GetKey(), 'd');
    EXPECT_EQ(MemoryLinePending(), 0u);
}

TEST_F(RemoteDoor, CallerSilentFor180SecondsIsThrownOutDespiteLocalTyping) {
    static int keysRead;
    // The counter is static so that the lambda can use it without a capture, and it is reset
    // because a static outlives a repeated run of the test.
    keysRead = 0;
    int code = RunWhole([] {
        for (;;) {
            KeyboardFeed("x");
            if (GetKey() == 'x') ++keysRead;
            ClockAdvance(10 * 1000);
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ScreenShows(KeyboardTimeoutText));
    // Keys at 0, 10, ... 180 s (the limit is 180.04 s); the wait at 190 s ends the run.
    EXPECT_EQ(keysRead, 19);
    EXPECT_GE(ElapsedSince(Noon), 190 * 1000);
    EXPECT_LT(ElapsedSince(Noon), 192 * 1000);
}

// The byte at 100 s restarts the 180 seconds, so the second GetKey times out at about 280 s.
TEST_F(RemoteDoor, EveryCallerByteRestartsTheKeyboardTimeout) {
    MemoryLineFeedAt(Noon + 100 * 1000, "a");
    int code = RunWhole([] {
        GetKey();
        GetKey();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ScreenShows(KeyboardTimeoutText));
    EXPECT_GE(ElapsedSince(Noon), 280 * 1000);
    EXPECT_LT(ElapsedSince(Noon), 283 * 1000);
}

TEST_F(RemoteDoor, WaitEndsWithTheTimeLimit) {
    // Replaces the hour given by SetUp. 120 seconds is below the keyboard timeout of 180, so the
    // time limit has to strike first.
    Start(false, 120);
    RunWhole([] { GetKey(); });
    EXPECT_TRUE(ScreenShows(TimeLimitText));
    EXPECT_FALSE(ScreenShows(KeyboardTimeoutText));
    EXPECT_GE(ElapsedSince(Noon), 120 * 1000);
    EXPECT_LT(ElapsedSince(Noon), 123 * 1000);
}

// Three bytes are waiting, yet the first GetKey ends the run: the carrier is checked before a
// waiting byte is returned.
TEST_F(RemoteDoor, LostCarrierEndsTheWait) {
    MemoryLineFeed("abc");
    MemoryLineHangUp();
    RunWhole([] { GetKey(); });
    EXPECT_TRUE(ScreenShows(CarrierText));
    EXPECT_LT(ElapsedSince(Noon), 2000);
}

TEST_F(RemoteDoor, KeyboardTimeoutIsCheckedOnEntryBeforeAnyKey) {
    ClockAdvance(181 * 1000);
    KeyboardFeed("x");
    RunWhole([] { GetKey(); });
    EXPECT_TRUE(ScreenShows(KeyboardTimeoutText));
    // The key is still in the keyboard, which proves that the timeout was checked before anything
    // was read.
    EXPECT_TRUE(LocalKeyWaiting());
}

TEST_F(LocalDoor, NeitherKeyboardTimeoutNorCarrierButTheTimeLimit) {
    // Ten minutes is well past 180 seconds, so a running keyboard timeout would show itself before
    // the limit.
    Start(true, 600);
    RunWhole([] { GetKey(); });
    EXPECT_TRUE(ScreenShows(TimeLimitText));
    EXPECT_FALSE(ScreenShows(KeyboardTimeoutText));
    EXPECT_GE(ElapsedSince(Noon), 600 * 1000);
    EXPECT_LT(ElapsedSince(Noon), 603 * 1000);
}

TEST_F(RemoteDoor, LocalModeIgnoresTheLineItsCarrierAndTheKeyboardTimer) {
    MemoryLineFeed("r");
    MemoryLineHangUp();
    Door.LocalMode = true;
    ClockAdvance(200 * 1000);
    KeyboardFeed("q");
    // A forced exit gives code 0 as well, so the missing messages below are what show that the
    // wait returned normally.
    int code = RunWhole([] { EXPECT_EQ(GetKey(), 'q'); });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(ScreenShows(CarrierText));
    EXPECT_FALSE(ScreenShows(KeyboardTimeoutText));
    EXPECT_FALSE(Door.RemoteTyped);
}

}  // namespace
