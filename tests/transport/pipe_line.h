// The FOSSIL line on a pipe pair, opened as the door opens it: the test holds the caller's
// ends, the real clock runs, and everything is put back afterwards. And what any open port has
// received so far.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "support/testclock.h"
#include "transport/com.h"

// Every byte the port has received and not yet handed over.
inline std::string ReceiveAll(ComPortHandle& port) {
    std::string got;
    while (ComByteReady(port)) {
        uint8_t b;
        ComReceiveByte(port, b);
        got += char(b);
    }
    return got;
}

struct PipeLine : ::testing::Test {
    int ToDoor[2] = {-1, -1};    // the caller writes to [1]
    int FromDoor[2] = {-1, -1};  // the caller reads from [0]
    ComPortHandle Port;

    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ComReset();
        ComDrivers = {&StdioLineDriver, &SerialLineDriver};
        UseRealClock();
        HangupSignalled = 0;
        ASSERT_EQ(pipe(ToDoor), 0);
        ASSERT_EQ(pipe(FromDoor), 0);
        StdioLineUseFds(ToDoor[0], FromDoor[1]);
        ComSelectFossil();
        ComOpen(Port, 0, ComReceiveSize, ComTransmitSize);
        ASSERT_EQ(ComError, 0);
    }
    void TearDown() override {
        ComReset();
        ComWaitHook = nullptr;
        StdioLineUseFds(-1, -1);
        for (int fd : {ToDoor[0], ToDoor[1], FromDoor[0], FromDoor[1]})
            if (fd >= 0) close(fd);
    }
    // The caller hangs up: both of its ends close.
    void HangUp() {
        close(ToDoor[1]);
        close(FromDoor[0]);
        ToDoor[1] = FromDoor[0] = -1;
    }
};
