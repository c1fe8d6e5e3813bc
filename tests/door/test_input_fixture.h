// Shared pieces of the input and operator tests: a door set up as in a run, bodies that may
// end the program, and looks at the local screen.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "support/harness.h"

inline bool ScreenShows(const std::string& text) {
    for (int row = 1; row <= ScreenRows; ++row) {
        if (ScreenRowText(row).find(text) != std::string::npos) return true;
    }
    return false;
}

inline std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Milliseconds the test clock has moved since `start`.
inline int64_t ElapsedSince(int64_t start) {
    return MillisSinceMidnight() - start;
}

constexpr const char* KeyboardTimeoutText = "Keyboard Timeout!";
constexpr const char* TimeLimitText = "(*** Time limit exceeded ***)";
constexpr const char* CarrierText = "Carrier Dropped, returning TO BBS.";

// The extended key with scan code `scan`, as the local keyboard gives it.
inline std::string ExtendedKey(uint8_t scan) {
    return std::string(1, '\0') + char(scan);
}

// What the caller has been sent, once the transmit buffer has gone out.
inline std::string SentNow() {
    ComDrain();
    return MemoryLineSent();
}

// The operator types one key per wait, as a person does (the wait drops a key typed ahead).
inline std::deque<std::string>& OperatorScript() {
    static std::deque<std::string> keys;
    return keys;
}

// Before each wait: the door's own step, then the operator's next key, if any.
inline void TypeNextKey() {
    DoorBeforeWait();
    if (OperatorScript().empty()) return;
    KeyboardFeed(OperatorScript().front());
    OperatorScript().pop_front();
}

// A door as in a run, with a host record for the forced exits to save.
struct DoorTest : ::testing::Test {
    TempDir HostDir;

    void Start(bool local, int32_t seconds) {
        StartDoorForTest(local, seconds);
        DoorSession.HostDirectory = HostDir.Path;
        DoorSession.HostRecordPath = HostDir.File("PLAYER.DAT");
        WritePlayerFile(DoorSession.HostRecordPath, {MakeHostRecord("Gawain", 5, 100)});
        OperatorScript().clear();
    }
    void TearDown() override {
        OperatorScript().clear();
        ResetAll();
    }
};

struct RemoteDoor : DoorTest {
    void SetUp() override { Start(false, 3600); }
};

struct LocalDoor : DoorTest {
    void SetUp() override { Start(true, 3600); }
};
