// The carrier of a real line is known without a system call at every poll: what the writes and
// reads found and the hang-up signal answer, and the line is asked again only after a wait, a
// pause or a full buffer it would not take. Counted through the OS layer's poll, on a pipe
// pair, a socket pair and a pty.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/oslayer.h"
#include "platform/platform.h"
#include "support/testclock.h"
#include "transport/com.h"
#include "transport/pipe_line.h"

namespace {

struct KnownCase {
    const char* Name;
    FdLine Line;
};

void PrintTo(const KnownCase& c, std::ostream* os) {
    *os << c.Name;
}

int Polls = 0;
OsLayer Displaced;

int CountingPoll(pollfd* fds, int n, int timeoutMs) {
    ++Polls;
    return Displaced.Poll(fds, n, timeoutMs);
}

class CarrierKnown : public ::testing::TestWithParam<KnownCase> {
   protected:
    LineEnds Ends;
    ComPortHandle Port;
    std::string Text;  // what one output pass queues

    void SetUp() override {
        FreshFossilLine();
        Ends.Make(GetParam().Line);
        StdioLineUseFds(Ends.DoorIn, Ends.DoorOut);
        ComSelectFossil();
        ComOpen(Port, 0, ComReceiveSize, ComTransmitSize);
        ASSERT_EQ(Com.ComError, 0);
        ASSERT_TRUE(ComCarrier(Port));  // the open's own question
        Displaced = Os;
        Os.Poll = CountingPoll;
        Polls = 0;
        Text = "\x1b[1;33mThe choir sings while the candles burn low.\r\n";
    }
    void TearDown() override {
        Os.Poll = Displaced.Poll;
        HangupSignalled = 0;
        ComInit();
        StdioLineUseFds(-1, -1);
        Ends.CloseAll();
    }
    // One output pass as the door makes it: the carrier, room on the line, the bytes.
    bool Pass() {
        if (!ComCarrier(Port)) return false;
        if (!ComCanSend(Port)) return false;
        ComQueue(Port, reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
        return true;
    }
    // What the far end has been sent, read as it comes.
    size_t Drain() {
        size_t total = 0;
        char buf[65536];
        pollfd p{Ends.FarIn, POLLIN, 0};
        while (Displaced.Poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            long n = read(Ends.FarIn, buf, sizeof buf);
            if (n <= 0) break;
            total += size_t(n);
        }
        return total;
    }
};

TEST_P(CarrierKnown, OutputAsksTheLineNothingWhileItTakesTheBytes) {
    size_t sent = 0;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(Pass()) << i;
        if (i % 20 == 0) sent += Drain();  // a reader keeps up, so no buffer is refused
    }
    EXPECT_EQ(Polls, 0);
    EXPECT_GT(Com.Counters.WriteCalls, 40u) << "full buffers went out as they filled";
    ComDrain();
    sent += Drain();
    EXPECT_EQ(sent, 2000 * Text.size());
}

// The caller goes in the middle of the output: the write that finds the line gone makes the
// next poll see the carrier lost, and nothing queued after it reaches the line.
TEST_P(CarrierKnown, AWriteThatFindsTheCallerGoneIsTheCarrierLostAtTheNextPoll) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Pass());
    Ends.CloseFar();
    const uint64_t written = Com.Counters.BytesWritten;
    int passes = 0;
    while (Pass() && passes < 1000) ++passes;
    // A buffer or two: a socket's first write after the far end's close may still be taken.
    EXPECT_LT(passes, 3 * ComTransmitSize / int(Text.size()));
    EXPECT_LE(Com.Counters.BytesWritten - written, uint64_t(2 * ComTransmitSize));
    EXPECT_FALSE(ComCarrier(Port));
    // What is queued after is dropped, and the end's last flush writes nothing.
    const uint64_t calls = Com.Counters.WriteCalls;
    ComQueue(Port, reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
    EXPECT_EQ(Com.ComError, 0);
    ComFlush(Port, false, true);
    EXPECT_EQ(ComTransmitPending(), 0u);
    EXPECT_EQ(Com.Counters.WriteCalls, calls);
}

// A wait drains and reads first and takes time: the poll after it asks the line once, and a
// caller gone meanwhile is seen there though nothing was left to write.
TEST_P(CarrierKnown, TheLineIsAskedOnceAfterAWaitAndSeesACallerGoneMeanwhile) {
    ASSERT_TRUE(Pass());
    ComWaitInput(-1, 0);
    Polls = 0;
    EXPECT_TRUE(ComCarrier(Port));
    EXPECT_TRUE(ComCarrier(Port));
    EXPECT_EQ(Polls, 1);
    Drain();
    Ends.CloseFar();
    ComWaitInput(-1, 0);
    EXPECT_FALSE(ComCarrier(Port));
}

TEST_P(CarrierKnown, TheHangupSignalIsTheCarrierLostAtTheNextPollWithoutAsking) {
    ASSERT_TRUE(Pass());
    HangupSignalled = 1;
    EXPECT_FALSE(ComCarrier(Port));
    EXPECT_EQ(Polls, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, CarrierKnown,
                         ::testing::Values(KnownCase{"PipePair", FdLine::PipePair},
                                           KnownCase{"SocketPair", FdLine::SocketPair},
                                           KnownCase{"Pty", FdLine::Pty}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
