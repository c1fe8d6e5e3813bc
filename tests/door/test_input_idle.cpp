// A wait with nothing to read sleeps in the kernel instead of spinning, on a real pipe line and
// the real clock; and no multitasker is ever detected.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "test_input_fixture.h"

namespace {

struct PipeLine : ::testing::Test {
    int ToDoor[2] = {-1, -1};
    int FromDoor[2] = {-1, -1};

    void SetUp() override {
        StartDoorForTest(false, 3600);
        ComClose(Door.ComPort);
        ASSERT_EQ(pipe(ToDoor), 0);
        ASSERT_EQ(pipe(FromDoor), 0);
        fcntl(ToDoor[0], F_SETFL, O_NONBLOCK);
        fcntl(FromDoor[1], F_SETFL, O_NONBLOCK);
        ComSetup.Drivers = {&StdioLineDriver, &SerialLineDriver};
        StdioLineUseFds(ToDoor[0], FromDoor[1]);
        ComSelectFossil();
        ComOpen(Door.ComPort, 0, ComReceiveSize, ComTransmitSize);
        ASSERT_EQ(Com.ComError, 0);
        UseRealClock();
        TimerSet(Door.KeyboardTimer, KeyboardTimeoutSeconds);
        TimerSet(Door.TimeLimitTimer, 3600);
        TimerSet(Door.MinutesTimer, 3600);
    }

    void TearDown() override {
        ComClose(Door.ComPort);
        StdioLineUseFds(0, 1);
        for (int fd : {ToDoor[0], ToDoor[1], FromDoor[0], FromDoor[1]}) close(fd);
        ResetAll();
    }
};

TEST_F(PipeLine, WaitingASecondForAKeyUsesAlmostNoProcessor) {
    const int writeFd = ToDoor[1];
    std::thread caller([writeFd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        ASSERT_EQ(write(writeFd, "z", 1), 1);
    });
    auto wallStart = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    uint8_t key = GetKey();
    double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    auto wall = std::chrono::steady_clock::now() - wallStart;
    caller.join();
    EXPECT_EQ(key, 'z');
    EXPECT_TRUE(Door.RemoteTyped);
    EXPECT_GE(wall, std::chrono::milliseconds(1100));
    // A spinning wait burns the whole second; a sleeping one a few milliseconds.
    EXPECT_LT(cpuSeconds, 0.25);
    // One pass wakes at least each second for the time left, and at once for the byte: the
    // polls of a handful of passes, far from a spin's thousands (which wrap the count).
    EXPECT_LE(Door.PollCount, 30);
}

TEST_F(PipeLine, ByteFromTheCallerWakesTheWaitAtOnce) {
    const int writeFd = ToDoor[1];
    std::thread caller([writeFd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(write(writeFd, "y", 1), 1);
    });
    auto wallStart = std::chrono::steady_clock::now();
    uint8_t key = GetKey();
    auto wall = std::chrono::steady_clock::now() - wallStart;
    caller.join();
    EXPECT_EQ(key, 'y');
    EXPECT_LT(wall, std::chrono::milliseconds(900));
}

}  // namespace
