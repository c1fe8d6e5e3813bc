// Output to a caller who is slow to read: nothing is lost while the line is alive, the
// watchdogs run while the door waits for room, and a full buffer goes out in one write.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "transport/pipe_line.h"

namespace {

// Kept at namespace scope because the hook takes no argument that could carry a counter. SetUp
// zeroes it before each test.
int WaitHookCalls = 0;
void CountWaits() {
    WaitHookCalls++;
}

struct PipeLineTest : PipeLine {
    void SetUp() override {
        PipeLine::SetUp();
        WaitHookCalls = 0;
        Com.WaitHook = CountWaits;
    }
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The i / 251 term keeps the sequence from repeating every 256 bytes: byte 0 is 0 but byte 256
    // is 1. A lost block of 256 bytes would otherwise leave the rest looking right.
    for (size_t i = 0; i < n; i++) s[i] = char((i * 31 + i / 251) & 0xFF);
    return s;
}

// Returns only at end of file or on an error, so each copy of the write end must be closed, or
// this read blocks for good.
std::string ReadAll(int fd) {
    std::string got;
    char buf[8192];
    for (;;) {
        long n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

TEST_F(PipeLineTest, AReaderPausingTwoSecondsGetsEveryByteInOrder) {
    const std::string data = Pattern(200 * 1024);
    std::string received;
    int reader = FromDoor[0];
    std::thread far([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        received = ReadAll(reader);
    });
    auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    for (char c : data) {
        if (!ComCanSend(Port)) break;
        ComSendByte(Port, uint8_t(c));
        if (Com.ComError != 0) break;
        sent++;
    }
    while (ComTransmitPending() > 0 && ComCarrier(Port)) {
        ComSelected()->WaitWritable(100);
        ComDrain();
    }
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ComClose(Port);
    close(FromDoor[1]);
    FromDoor[1] = -1;
    far.join();
    EXPECT_EQ(sent, data.size());
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "bytes lost or out of order";
    // The pipe holds far less than 200 KB, so the sender waited for the reader, watchdogs
    // running every 100 ms.
    EXPECT_GT(waited, 1.5);
    EXPECT_GE(WaitHookCalls, 10);
}

TEST_F(PipeLineTest, AFullBufferGoesOutInOneWriteWhenThePipeHasRoom) {
    const std::string data = Pattern(4 * ComTransmitSize);
    for (size_t i = 0; i < data.size(); i++) {
        ASSERT_TRUE(ComCanSend(Port));
        ComSendByte(Port, uint8_t(data[i]));
        EXPECT_EQ(Com.Counters.WriteCalls, (i + 1) / ComTransmitSize) << "after byte " << i;
    }
    EXPECT_EQ(Com.Counters.BytesWritten, uint64_t(data.size()));
    EXPECT_EQ(WaitHookCalls, 0);
    ComClose(Port);
    close(FromDoor[1]);
    FromDoor[1] = -1;
    EXPECT_EQ(ReadAll(FromDoor[0]), data);
}

TEST_F(PipeLineTest, ShutdownFlushOfAFullPipeGivesUpWithinAboutASecond) {
    // Nobody reads: send without waiting until neither the pipe nor the buffer takes more.
    const std::string data = Pattern(256 * 1024);
    for (char c : data) {
        ComSendByte(Port, uint8_t(c));
        if (Com.ComError != 0) break;
    }
    EXPECT_EQ(Com.ComError, ComErrTransmitFull);
    ASSERT_NE(Com.ComError, 0) << "the pipe never filled";
    ASSERT_GT(ComTransmitPending(), 0u);
    auto start = std::chrono::steady_clock::now();
    ComFlush(Port, false, true);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ComTransmitPending(), 0u);
    EXPECT_GT(took, 0.5);
    EXPECT_LT(took, 3.0);
    EXPECT_TRUE(ComCarrier(Port));
}

}  // namespace
