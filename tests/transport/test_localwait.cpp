// Waiting for input without an open port (a local run): on the keyboard descriptor alone, or
// under the test clock by letting the time pass; a hang-up signal ends any wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "platform/platform.h"
#include "support/testclock.h"
#include "transport/com.h"

namespace {

double SecondsOf(void (*wait)()) {
    auto start = std::chrono::steady_clock::now();
    wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The hang-up flag and the clock choice are process-wide, so both are reset around each test. A
// flag left at 1 would end the next test's wait at once.
class LocalWaitTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ComInit();
        KeyboardInit();
        HangupSignalled = 0;
    }
    void TearDown() override {
        ComInit();
        KeyboardInit();
        HangupSignalled = 0;
        UseRealClock();
    }
};

TEST_F(LocalWaitTest, TheTestClockAdvancesByTheTimeout) {
    UseTestClock(DosDate{1995, 3, 10}, 1000);
    ComWaitInput(-1, 250);
    EXPECT_EQ(MillisSinceMidnight(), 1250);
}

TEST_F(LocalWaitTest, AWaitingLocalKeyStopsTheClock) {
    UseTestClock(DosDate{1995, 3, 10}, 1000);
    KeyboardFeed("x");
    ComWaitInput(-1, 250);
    EXPECT_EQ(MillisSinceMidnight(), 1000);
}

// At namespace scope because SecondsOf takes a plain function pointer, and only a lambda without
// captures converts to one.
int KeyPipe[2] = {-1, -1};

TEST_F(LocalWaitTest, AKeyOnTheKeyboardDescriptorEndsTheWait) {
    UseRealClock();
    ASSERT_EQ(pipe(KeyPipe), 0);
    ASSERT_EQ(write(KeyPipe[1], "k", 1), 1);
    // The timeout is 5 s, so finishing within 1 s shows that the waiting byte ended the wait.
    EXPECT_LT(SecondsOf([] { ComWaitInput(KeyPipe[0], 5000); }), 1.0);
    close(KeyPipe[0]);
    close(KeyPipe[1]);
}

TEST_F(LocalWaitTest, WithNothingToReadTheWaitLastsTheTimeout) {
    UseRealClock();
    ASSERT_EQ(pipe(KeyPipe), 0);
    double took = SecondsOf([] { ComWaitInput(KeyPipe[0], 200); });
    // The lower bound leaves 10 ms of slack under the 200 ms timeout, and the upper one tolerates
    // a busy machine.
    EXPECT_GE(took, 0.19);
    EXPECT_LT(took, 1.0);
    close(KeyPipe[0]);
    close(KeyPipe[1]);
}

TEST_F(LocalWaitTest, AHangupEndsTheWaitAtOnce) {
    UseRealClock();
    HangupSignalled = 1;
    // With no descriptor (-1) and no port, only the flag set beforehand can cut the 5 s short.
    EXPECT_LT(SecondsOf([] { ComWaitInput(-1, 5000); }), 1.0);
}

}  // namespace
