// The Com operations over the in-memory line: buffering, waits for room, stuck and hung-up
// lines, receive errors, timed typing under the test clock and the transport's exit step.
#include <gtest/gtest.h>

#include <string>

#include "support/memoryline.h"
#include "transport/pipe_line.h"

namespace {

// 43,200,000 ms since midnight, where the fixture starts the test clock; tests subtract it to get
// the time that passed.
constexpr int64_t Noon = 12LL * 3600 * 1000;

struct HookStop {};  // thrown by a hook, as a watchdog's Halt would unwind

int HookCalls = 0;
int HookStopAfter = 0;    // throw on this call (0 = never)
int HookFreeAfter = 0;    // give the line room on this call (0 = never)
int HookHangUpAfter = 0;  // drop the carrier on this call (0 = never)

// The count goes up before the comparisons, so the first call is number 1 and a threshold of 0
// never matches. The throw comes last, so room or a hang-up set for the same call still takes
// effect.
void CountingHook() {
    HookCalls++;
    if (HookCalls == HookFreeAfter) MemoryLineSetRoom(1 << 20);
    if (HookCalls == HookHangUpAfter) MemoryLineHangUp();
    if (HookCalls == HookStopAfter) throw HookStop{};
}

class MemoryLineTest : public ::testing::Test {
   protected:
    ComPortHandle Port;

    void SetUp() override {
        ComInit();
        MemoryLineReset();
        UseTestClock(DosDate{1995, 3, 10}, Noon);
        HangupSignalled = 0;
        // These are globals that outlive a test, so a threshold left over from one case would fire
        // in the next.
        HookCalls = HookStopAfter = HookFreeAfter = HookHangUpAfter = 0;
        Com.WaitHook = CountingHook;
        // The driver has to be chosen before the open, which otherwise ends in ComErrNoDriver.
        ComSelectDriver(&MemoryLineDriver);
        ComOpen(Port, 0, ComReceiveSize, ComTransmitSize);
        ASSERT_EQ(Com.ComError, 0);
        ASSERT_TRUE(Port.Open);
    }
    void TearDown() override {
        ComInit();
        MemoryLineReset();
        Com.WaitHook = nullptr;
        HangupSignalled = 0;
        UseRealClock();
    }
    // Sends as the door does: a byte only when there is room.
    size_t Send(const std::string& bytes) {
        size_t sent = 0;
        for (char c : bytes) {
            // ComCanSend may wait on a full buffer and run the hook, and it returns false once the
            // carrier is gone. The count returned is then less than the size of the input.
            if (!ComCanSend(Port)) break;
            ComSendByte(Port, uint8_t(c));
            EXPECT_EQ(Com.ComError, 0);
            sent++;
        }
        return sent;
    }
    std::string Receive() { return ReceiveAll(Port); }
};

// Letters that make lost, repeated or swapped stretches visible. Steps of 7 go through all 26
// letters, and i / 26 moves each block on by one: index 0 gives A, index 1 gives H, index 26 gives
// B. The sequence repeats after 676 bytes.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char('A' + (i * 7 + i / 26) % 26);
    return s;
}

TEST_F(MemoryLineTest, OutputWaitsInTheBufferUntilDrained) {
    Send("Hello\r\n");
    EXPECT_EQ(MemoryLineSent(), "");
    EXPECT_EQ(ComTransmitPending(), 7u);
    EXPECT_EQ(Com.Counters.WriteCalls, 0u);
    ComDrain();
    EXPECT_EQ(MemoryLineSent(), "Hello\r\n");
    EXPECT_EQ(ComTransmitPending(), 0u);
}

TEST_F(MemoryLineTest, AFullBufferGoesOutInOneWrite) {
    std::string data = Pattern(3 * ComTransmitSize + 5);
    // One byte short of full must cause no write. The rest then fills the buffer three times,
    // which makes three writes, and the 5 bytes left over wait for ComDrain.
    Send(data.substr(0, ComTransmitSize - 1));
    EXPECT_EQ(Com.Counters.WriteCalls, 0u);
    Send(data.substr(ComTransmitSize - 1));
    EXPECT_EQ(Com.Counters.WriteCalls, 3u);
    EXPECT_EQ(Com.Counters.BytesWritten, uint64_t(3 * ComTransmitSize));
    ComDrain();
    EXPECT_EQ(MemoryLineSent(), data);
}

TEST_F(MemoryLineTest, ALineTakingLittleAtATimeStillGetsEverythingInOrder) {
    // The room limits what the line takes at a time, not in total: set once to 100, it still lets
    // all 10000 bytes through.
    MemoryLineSetRoom(100);
    std::string data = Pattern(10000);
    EXPECT_EQ(Send(data), data.size());
    ComDrain();
    EXPECT_EQ(MemoryLineSent(), data);
}

struct StuckCase {
    const char* Name;
    int FreeAfter;    // hook call that gives the line room
    int HangUpAfter;  // hook call that drops the carrier
    bool CanSend;     // what ComCanSend finally says
    // Can be one more than HookCalls, because the hook runs after a wait that brought no room.
    // When the third hook call frees the line, a fourth wait passes its 100 ms and finds room, so
    // no fourth call follows. A carrier dropped in the second call is noticed before a third wait
    // starts.
    int Waits;        // waits of 100 ms for room
    int HookCalls;
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.Name;
}

class StuckLineTest : public MemoryLineTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckLineTest, ComCanSendWaitsWhileTheLineIsAlive) {
    const StuckCase& c = GetParam();
    std::string data = Pattern(ComTransmitSize);
    MemoryLineSetRoom(0);
    EXPECT_EQ(Send(data), data.size());  // the last byte fills the buffer; the write takes none
    // Set only after the buffer is full. Send checks for room before each byte and never meets a
    // full buffer, so the hook count is still 0 when the ComCanSend under test begins.
    HookFreeAfter = c.FreeAfter;
    HookHangUpAfter = c.HangUpAfter;
    int64_t before = MillisSinceMidnight();
    EXPECT_EQ(ComCanSend(Port), c.CanSend);
    EXPECT_EQ(HookCalls, c.HookCalls);
    // Each wait for room is 100 ms of the test clock: the watchdogs see the time pass.
    EXPECT_EQ(MillisSinceMidnight() - before, 100 * c.Waits);
    if (c.CanSend) {
        EXPECT_EQ(MemoryLineSent(), data);
    } else {
        EXPECT_EQ(MemoryLineSent(), "");
        EXPECT_FALSE(ComCarrier(Port));
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, StuckLineTest,
                         ::testing::Values(StuckCase{"FreedOnTheThirdWait", 3, 0, true, 4, 3},
                                           StuckCase{"HungUpOnTheSecondWait", 0, 2, false, 2, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MemoryLineTest, AWatchdogCanEndAWaitForRoom) {
    MemoryLineSetRoom(0);
    Send(Pattern(ComTransmitSize));
    // Each 100 ms wait comes before its hook call, so the fifth call throws at 500 ms. The
    // exception has to pass out through ComCanSend, as the line would otherwise be waited on
    // without end.
    HookStopAfter = 5;
    EXPECT_THROW(ComCanSend(Port), HookStop);
    EXPECT_EQ(HookCalls, 5);
    EXPECT_EQ(MillisSinceMidnight(), Noon + 500);
}

TEST_F(MemoryLineTest, CarrierDropsAfterTheGivenBytes) {
    MemoryLineHangUpAfter(10);
    Send("0123456789ABCDEF");
    // The 16 bytes are only queued, so the limit of 10 has not been reached and the carrier still
    // holds. ComDrain then delivers ten, the carrier drops, and the other six are discarded
    // instead of staying pending.
    EXPECT_TRUE(ComCarrier(Port));
    ComDrain();
    EXPECT_EQ(MemoryLineSent(), "0123456789");
    EXPECT_FALSE(ComCarrier(Port));
    EXPECT_FALSE(ComCanSend(Port));
    EXPECT_EQ(ComTransmitPending(), 0u);
}

TEST_F(MemoryLineTest, AHangupSignalIsACarrierLoss) {
    EXPECT_TRUE(ComCarrier(Port));
    HangupSignalled = 1;
    EXPECT_FALSE(ComCarrier(Port));
}

TEST_F(MemoryLineTest, ReceivedBytesComeInOrderAndAnEmptyBufferIsAnError) {
    MemoryLineFeed("ab");
    MemoryLineFeed("c");
    EXPECT_EQ(Receive(), "abc");
    EXPECT_EQ(Com.ComError, 0);
    // Starts as a nonzero value so that the check for 0 below proves the failed receive cleared
    // it.
    uint8_t b = 'x';
    ComReceiveByte(Port, b);
    EXPECT_NE(Com.ComError, 0);
    EXPECT_EQ(b, 0);
}

TEST_F(MemoryLineTest, AReceiveErrorMarksOnlyItsByte) {
    MemoryLineFeed("xyz");
    // The fault goes with the next byte received, which is still delivered. ComError describes the
    // latest operation only, so a caller must look at it after each byte, before the next receive
    // resets it.
    MemoryLineInjectReceiveError();
    uint8_t b = 0;
    ASSERT_TRUE(ComByteReady(Port));
    ComReceiveByte(Port, b);
    EXPECT_EQ(b, 'x');
    EXPECT_EQ(Com.ComError, ComErrLineFault);
    ComReceiveByte(Port, b);
    EXPECT_EQ(b, 'y');
    EXPECT_EQ(Com.ComError, 0);
    ComReceiveByte(Port, b);
    EXPECT_EQ(b, 'z');
    EXPECT_EQ(Com.ComError, 0);
}

TEST_F(MemoryLineTest, FlushingReceiveDropsWhatWaits) {
    MemoryLineFeed("abc");
    ASSERT_TRUE(ComByteReady(Port));
    // The first flag drops received bytes, the second handles the transmit side. Bytes that arrive
    // after the flush are received as usual.
    ComFlush(Port, true, false);
    EXPECT_FALSE(ComByteReady(Port));
    MemoryLineFeed("d");
    EXPECT_EQ(Receive(), "d");
}

TEST_F(MemoryLineTest, TimedTypingArrivesWhenTheClockGetsThere) {
    MemoryLineFeedAt(Noon + 500, "k");
    EXPECT_FALSE(ComByteReady(Port));
    // The key is due at 500 ms, so this wait runs its full 200 ms. The next one adds 300 and
    // reaches exactly the moment the key becomes readable.
    ComWaitInput(-1, 200);
    EXPECT_EQ(MillisSinceMidnight(), Noon + 200);
    EXPECT_FALSE(ComByteReady(Port));
    ComWaitInput(-1, 300);
    EXPECT_EQ(Receive(), "k");
}

TEST_F(MemoryLineTest, WaitingForInputDrainsAndReturnsAtOnceWhenAByteWaits) {
    Send("prompt");
    MemoryLineFeed("y");
    ComWaitInput(-1, 1000);
    EXPECT_EQ(MemoryLineSent(), "prompt");
    // The clock has not moved: the byte already waiting ends the wait with none of its 1000 ms
    // used, yet the queued output was sent first.
    EXPECT_EQ(MillisSinceMidnight(), Noon);
    EXPECT_EQ(Receive(), "y");
}

TEST_F(MemoryLineTest, ShutdownFlushDeliversWhatTheLineTakes) {
    Send("bye\r\n");
    ComFlush(Port, false, true);
    EXPECT_EQ(MemoryLineSent(), "bye\r\n");
}

TEST_F(MemoryLineTest, ShutdownFlushOfAStuckLineDiscardsWithinASecond) {
    MemoryLineSetRoom(0);
    Send("lost");
    ComFlush(Port, false, true);
    EXPECT_EQ(ComTransmitPending(), 0u);
    EXPECT_LE(MillisSinceMidnight() - Noon, 1000);
    // Room given afterwards shows that the bytes were really dropped; had they been kept, this
    // drain would deliver them.
    MemoryLineSetRoom(100);
    ComDrain();
    EXPECT_EQ(MemoryLineSent(), "");
}

TEST_F(MemoryLineTest, ClosingEmptiesTheHandle) {
    Send("x");
    // A byte still queued does not make the close fail. Afterwards, calls on the handle report
    // ComErrNotOpen through ComError.
    ComClose(Port);
    EXPECT_EQ(Com.ComError, 0);
    EXPECT_FALSE(Port.Open);
    EXPECT_FALSE(ComCarrier(Port));
    EXPECT_EQ(Com.ComError, ComErrNotOpen);
    ComSendByte(Port, 'y');
    EXPECT_EQ(Com.ComError, ComErrNotOpen);
}

TEST(ComSelection, OpenNeedsADriverAndAPortFrom0To7) {
    ComInit();
    ComPortHandle port;
    ComOpen(port, 0, ComReceiveSize, ComTransmitSize);
    EXPECT_EQ(Com.ComError, ComErrNoDriver);
    ComSelectDriver(&MemoryLineDriver);
    // The values just outside the valid range 0 to 7. A refused open leaves the handle closed, so
    // the same one can be used for the good port below.
    for (int bad : {-1, 8}) {
        ComOpen(port, bad, ComReceiveSize, ComTransmitSize);
        EXPECT_EQ(Com.ComError, ComErrBadPort);
        EXPECT_FALSE(port.Open);
    }
    ComOpen(port, 7, ComReceiveSize, ComTransmitSize);
    EXPECT_EQ(Com.ComError, 0);
    EXPECT_TRUE(port.Open);
    EXPECT_EQ(port.Port, 7);
    EXPECT_TRUE(port.DropDtrOnClose);
    ComInit();
}

TEST(ComSelection, TheDriverTableDecidesBothSelections) {
    ComInit();
    // With the same driver in both places a mix-up of the two would go unseen, so the second table
    // uses different ones: the first entry answers ComSelectFossil, the second ComSelectUart.
    ComSetup.Drivers = {&MemoryLineDriver, &MemoryLineDriver};
    ComSelectFossil();
    EXPECT_EQ(ComSelected(), &MemoryLineDriver);
    ComSelectUart();
    EXPECT_EQ(ComSelected(), &MemoryLineDriver);
    ComSetup.Drivers = {&StdioLineDriver, &SerialLineDriver};
    ComSelectFossil();
    EXPECT_EQ(ComSelected(), &StdioLineDriver);
    ComSelectUart();
    EXPECT_EQ(ComSelected(), &SerialLineDriver);
    ComInit();
}

// The exit step: installed twice, runs once, closes the port after handing over what waits,
// and puts back the procedure it displaced.
std::string ExitOrder;
// Outlives the entry procedure, which ends in Halt, so the test can look at the handle afterwards.
ComPortHandle ExitPort;

// Records what the line had received when this procedure ran. The "!" after the tag therefore
// proves that the port was flushed before the earlier procedure got its turn.
void EarlierExit() {
    ExitOrder += "[earlier]" + MemoryLineSent();
}

void EntryLeavingThePortOpen() {
    // Must be in place before the install, which displaces it and has to put it back. If the
    // second install took the step itself for the displaced procedure, EarlierExit would never be
    // reached.
    ExitChain.ExitProc = EarlierExit;
    ComInstallExitStep();
    ComInstallExitStep();
    ComSelectDriver(&MemoryLineDriver);
    ComOpen(ExitPort, 0, ComReceiveSize, ComTransmitSize);
    ComCanSend(ExitPort);
    ComSendByte(ExitPort, '!');
    // The "!" is still in the transmit buffer here, so only the exit step can bring it to the
    // line.
    Halt(0);
}

TEST(ComExitStep, ClosesAPortLeftOpenAndHandsOn) {
    ComInit();
    MemoryLineReset();
    ExitOrder.clear();
    EXPECT_EQ(RunProgram(EntryLeavingThePortOpen), 0);
    EXPECT_EQ(ExitOrder, "[earlier]!");
    EXPECT_EQ(ExitChain.ExitProc, nullptr);
    // The door's handle still says open, but the port behind it is gone.
    EXPECT_FALSE(ComCarrier(ExitPort));
    EXPECT_EQ(Com.ComError, ComErrNotOpen);
    // The handle is a global that still says open, so it is replaced with a fresh one before the
    // state is reset.
    ExitPort = ComPortHandle{};
    ComInit();
    MemoryLineReset();
}

}  // namespace
