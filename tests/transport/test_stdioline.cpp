// The FOSSIL line over real descriptors: a pipe pair and a socket pair as the caller's line,
// the far end hanging up, writes that must not raise SIGPIPE, and a pty put in raw mode and back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "support/testclock.h"
#include "transport/com.h"
#include "transport/pipe_line.h"

namespace {

// Waits up to timeoutMs for the first bytes, then only 50 ms for more, so a reply arriving in
// pieces is gathered and the call ends after a short silence. It also ends at end of file or when
// poll reports a hang-up without data.
std::string ReadAvailable(int fd, int timeoutMs) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        long n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
        timeoutMs = 50;
    }
    return got;
}

// A signal handler may write only a few kinds of object portably, and volatile sig_atomic_t is one
// of them.
volatile sig_atomic_t SigpipeCount = 0;
void CountSigpipe(int) {
    SigpipeCount = SigpipeCount + 1;
}

class StdioLineTest : public ::testing::TestWithParam<FdLine> {
   protected:
    LineEnds Ends;
    ComPortHandle Port;

    void SetUp() override {
        ComInit();
        UseRealClock();
        HangupSignalled = 0;
        Ends.Make(GetParam());
        StdioLineUseFds(Ends.DoorIn, Ends.DoorOut);
        ComSelectFossil();
        ComOpen(Port, 0, ComReceiveSize, ComTransmitSize);
        ASSERT_EQ(Com.ComError, 0);
    }
    void TearDown() override {
        ComInit();
        StdioLineUseFds(-1, -1);
        Ends.CloseAll();
    }
    void Send(const std::string& bytes) {
        for (char c : bytes) {
            ASSERT_TRUE(ComCanSend(Port));
            ComSendByte(Port, uint8_t(c));
        }
    }
    std::string ReceiveFor(int timeoutMs) {
        std::string got;
        ComWaitInput(-1, timeoutMs);
        while (ComByteReady(Port)) {
            uint8_t b;
            ComReceiveByte(Port, b);
            got += char(b);
        }
        return got;
    }
};

TEST_P(StdioLineTest, BytesTravelBothWays) {
    EXPECT_TRUE(ComCarrier(Port));
    ASSERT_EQ(write(Ends.FarOut, "N\r", 2), 2);
    EXPECT_EQ(ReceiveFor(1000), "N\r");
    Send("\x1b[1;33mYes\r\n");
    ComDrain();
    EXPECT_EQ(ReadAvailable(Ends.FarIn, 1000), "\x1b[1;33mYes\r\n");
    EXPECT_TRUE(ComCarrier(Port));
}

// O_NONBLOCK belongs to the open file description, which is shared with every process holding a
// copy of the descriptor. Left set, it would change reads and writes for the program that handed
// the line over.
TEST_P(StdioLineTest, TheLineIsNonBlockingWhileOpenAndPutBackAfter) {
    EXPECT_TRUE(fcntl(Ends.DoorIn, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(Ends.DoorOut, F_GETFL) & O_NONBLOCK);
    ComClose(Port);
    // pipe and socketpair made these descriptors blocking, so a clear flag is the state they had
    // before the open.
    EXPECT_FALSE(fcntl(Ends.DoorIn, F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(fcntl(Ends.DoorOut, F_GETFL) & O_NONBLOCK);
}

// A crash puts the host's descriptors back as blocking as it handed them over: the host reads
// them next. The child shares the file descriptions, so the parent sees what it put back.
TEST_P(StdioLineTest, ACrashPutsTheLineBackBlocking) {
    ASSERT_TRUE(fcntl(Ends.DoorIn, F_GETFL) & O_NONBLOCK);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        InstallSignalHandlers();
        raise(SIGSEGV);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_FALSE(fcntl(Ends.DoorIn, F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(fcntl(Ends.DoorOut, F_GETFL) & O_NONBLOCK);
}

TEST_P(StdioLineTest, EndOfFileIsTheCarrierLostAfterTheLastBytes) {
    ASSERT_EQ(write(Ends.FarOut, "q", 1), 1);
    // Closing does not discard the byte already written: the door can still read it and meets the
    // end of file after it.
    Ends.CloseFar();
    // The byte typed before the hang-up still arrives; the end of file then drops the carrier.
    EXPECT_EQ(ReceiveFor(1000), "q");
    EXPECT_FALSE(ComByteReady(Port));
    EXPECT_FALSE(ComCarrier(Port));
}

TEST_P(StdioLineTest, WritingToAGoneCallerRaisesNoSigpipe) {
    struct sigaction count {
    }, old{};
    count.sa_handler = CountSigpipe;
    // A counting handler replaces the default action, which would end the whole test program
    // instead of failing one test. The old action is put back at the end.
    sigaction(SIGPIPE, &count, &old);
    SigpipeCount = 0;
    // With no reader left, a plain write to the pipe or the socket would raise SIGPIPE, so this
    // sets up the case under test.
    Ends.CloseFar();
    Send("lost");
    ComDrain();
    EXPECT_FALSE(ComCarrier(Port));
    EXPECT_EQ(SigpipeCount, 0);
    // Bytes that can no longer be delivered must not stay queued, or a loop waiting for the buffer
    // to empty would not finish.
    EXPECT_EQ(ComTransmitPending(), 0u);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_P(StdioLineTest, AWaitEndsWhenTheCallerTypes) {
    int64_t before = MillisSinceMidnight();
    ASSERT_EQ(write(Ends.FarOut, "k", 1), 1);
    EXPECT_EQ(ReceiveFor(5000), "k");
    // The wait was allowed 5000 ms, so finishing under 2000 shows that the byte ended it and not
    // the timeout.
    EXPECT_LT(MillisSinceMidnight() - before, 2000);
}

INSTANTIATE_TEST_SUITE_P(Lines, StdioLineTest,
                         ::testing::Values(FdLine::PipePair, FdLine::SocketPair),
                         [](const auto& info) {
                             return std::string(info.param == FdLine::PipePair ? "PipePair"
                                                                               : "SocketPair");
                         });

// A BBS that hands over a pty in cooked mode: raw for the run, put back by ComRestoreState.
TEST(StdioLinePty, RawForTheRunAndPutBack) {
    ComInit();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios cooked;
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    cooked.c_lflag |= ECHO | ICANON | ISIG;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);

    StdioLineUseFds(slave, slave);
    ComSelectFossil();
    ComPortHandle port;
    ComOpen(port, 0, ComReceiveSize, ComTransmitSize);
    ASSERT_EQ(Com.ComError, 0);
    termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & CSIZE, tcflag_t(CS8));

    // No translation either way and no echo: CR stays CR, LF stays LF.
    ASSERT_EQ(write(master, "a\r", 2), 2);
    ComWaitInput(-1, 1000);
    std::string got;
    for (int i = 0; i < 20 && got.size() < 2; i++) {
        while (ComByteReady(port)) {
            uint8_t b;
            ComReceiveByte(port, b);
            got += char(b);
        }
        if (got.size() < 2) ComWaitInput(-1, 50);
    }
    EXPECT_EQ(got, "a\r");
    ASSERT_TRUE(ComCanSend(port));
    ComSendByte(port, '\n');
    ComDrain();
    EXPECT_EQ(ReadAvailable(master, 1000), "\n");

    ComRestoreState(port, ComSaveArea{});
    ComClose(port);
    termios back;
    ASSERT_EQ(tcgetattr(slave, &back), 0);
    EXPECT_EQ(back.c_lflag, cooked.c_lflag);
    EXPECT_EQ(back.c_iflag, cooked.c_iflag);
    EXPECT_EQ(back.c_oflag, cooked.c_oflag);
    EXPECT_EQ(back.c_cflag, cooked.c_cflag);

    ComInit();
    StdioLineUseFds(-1, -1);
    close(slave);
    close(master);
}

TEST(StdioLinePty, CarrierIsLostWhenTheTerminalHangsUp) {
    ComInit();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    StdioLineUseFds(slave, slave);
    ComSelectFossil();
    ComPortHandle port;
    ComOpen(port, 0, ComReceiveSize, ComTransmitSize);
    ASSERT_EQ(Com.ComError, 0);
    EXPECT_TRUE(ComCarrier(port));
    close(master);
    ComDrain();  // a wait or pause follows: the line is asked again
    EXPECT_FALSE(ComCarrier(port));
    ComInit();
    StdioLineUseFds(-1, -1);
    close(slave);
}

// Opens the line from a background process group of the terminal; 0 when the open worked,
// 2 when the process was stopped on the way.
int OpenInTheBackground(const char* slaveName) {
    setsid();
    int ctty = open(slaveName, O_RDWR);
    if (ctty < 0 || ioctl(ctty, TIOCSCTTY, 0) != 0) return 3;
    pid_t door = fork();
    if (door == 0) {
        setpgid(0, 0);  // not the terminal's foreground group
        StdioLineUseFds(ctty, ctty);
        ComSelectFossil();
        ComPortHandle port;
        ComOpen(port, 0, ComReceiveSize, ComTransmitSize);
        termios t;
        bool raw = tcgetattr(ctty, &t) == 0 && !(t.c_lflag & ICANON);
        _exit(Com.ComError == 0 && raw ? 0 : 1);
    }
    int status = 0;
    waitpid(door, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(door, SIGKILL);
        waitpid(door, &status, 0);
        return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST(StdioLinePty, OpensFromABackgroundProcessGroup) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    // The session and controlling terminal are changed in a child, so the test runner keeps its
    // own.
    pid_t session = fork();
    if (session == 0) _exit(OpenInTheBackground(name));
    int status = 0;
    ASSERT_EQ(waitpid(session, &status, 0), session);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(master);
}

}  // namespace
