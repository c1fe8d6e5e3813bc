// The FOSSIL line on a pipe pair, opened as the door opens it: the test holds the caller's
// ends, the real clock runs, and everything is put back afterwards. The two ends of a line of
// each kind, what any open port has received so far, and the filter over the in-memory line.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "support/memoryline.h"
#include "support/testclock.h"
#include "transport/com.h"

enum class FdLine { PipePair, SocketPair, Pty };

// The two ends of a caller's line: the door's descriptors and the far end's.
struct LineEnds {
    int DoorIn = -1, DoorOut = -1;
    int FarIn = -1, FarOut = -1;  // the far end reads FarIn (the door's output), writes FarOut

    void Make(FdLine kind) {
        if (kind == FdLine::PipePair) {
            int toDoor[2], fromDoor[2];
            ASSERT_EQ(pipe(toDoor), 0);
            ASSERT_EQ(pipe(fromDoor), 0);
            DoorIn = toDoor[0];
            FarOut = toDoor[1];
            FarIn = fromDoor[0];
            DoorOut = fromDoor[1];
        } else if (kind == FdLine::SocketPair) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            DoorIn = DoorOut = sv[0];
            FarIn = FarOut = sv[1];
        } else {
            ASSERT_EQ(openpty(&FarIn, &DoorIn, nullptr, nullptr, nullptr), 0);
            DoorOut = DoorIn;
            FarOut = FarIn;
        }
    }
    void CloseFar() {
        if (FarIn >= 0) close(FarIn);
        if (FarOut >= 0 && FarOut != FarIn) close(FarOut);
        FarIn = FarOut = -1;
    }
    void CloseAll() {
        CloseFar();
        if (DoorIn >= 0) close(DoorIn);
        if (DoorOut >= 0 && DoorOut != DoorIn) close(DoorOut);
        DoorIn = DoorOut = -1;
    }
};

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

// No port, the FOSSIL driver on real descriptors, the real clock, no hang-up signal; a write to
// a closed pipe raises no SIGPIPE.
inline void FreshFossilLine() {
    signal(SIGPIPE, SIG_IGN);
    ComInit();
    ComSetup.Drivers = {&StdioLineDriver, &SerialLineDriver};
    UseRealClock();
    HangupSignalled = 0;
}

// The filter with chosen settings over the in-memory line, on the test clock from noon.
struct FilteredMemoryLine : ::testing::Test {
    static constexpr int64_t Noon = 12LL * 3600 * 1000;
    ComPortHandle Port;

    void Open(LineSettings settings) {
        ComInit();
        MemoryLineReset();
        ComSelectDriver(&MemoryLineDriver);
        ComFilterSelection(settings);
        ComOpen(Port, 0, ComReceiveSize, ComTransmitSize);
        ASSERT_EQ(Com.ComError, 0);
    }
    void SetUp() override {
        UseTestClock(DosDate{1995, 3, 10}, Noon);
        HangupSignalled = 0;
    }
    void TearDown() override {
        ComInit();
        MemoryLineReset();
        UseRealClock();
    }
};

struct PipeLine : ::testing::Test {
    int ToDoor[2] = {-1, -1};    // the caller writes to [1]
    int FromDoor[2] = {-1, -1};  // the caller reads from [0]
    ComPortHandle Port;

    void SetUp() override {
        FreshFossilLine();
        ASSERT_EQ(pipe(ToDoor), 0);
        ASSERT_EQ(pipe(FromDoor), 0);
        StdioLineUseFds(ToDoor[0], FromDoor[1]);
        ComSelectFossil();
        ComOpen(Port, 0, ComReceiveSize, ComTransmitSize);
        ASSERT_EQ(Com.ComError, 0);
    }
    void TearDown() override {
        ComInit();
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
