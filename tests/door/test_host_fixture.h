// Shared pieces of the host record, drop file, start-up and shutdown tests: a host directory
// with PLAYER.DAT and INFO.1, bodies run as whole programs, and what the local screen showed
// at each pause (the shutdown clears it before a test can look).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.h"

inline std::string ScreenText() {
    std::string text;
    for (int row = 1; row <= ScreenRows; ++row) text += ScreenRowText(row) + "\n";
    return text;
}

// Every screen seen at a pause or wait, joined; the door's own hook still runs.
inline std::string& ScreensAtWaits() {
    static std::string seen;
    return seen;
}
inline void CaptureScreenAtWait() {
    ScreensAtWaits() += ScreenText();
    DoorBeforeWait();
}

// What the headless console copies to standard error (its local-only messages) while alive.
struct StderrCapture {
    TempDir Dir;
    int Saved = -1;
    StderrCapture() {
        std::fflush(stderr);
        Saved = dup(2);
        int fd = open(Dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        PlatformSetup.ConsoleStderrCopy = true;
    }
    ~StderrCapture() { Restore(); }
    void Restore() {
        if (Saved < 0) return;
        std::fflush(stderr);
        dup2(Saved, 2);
        close(Saved);
        Saved = -1;
        PlatformSetup.ConsoleStderrCopy = false;
    }
    std::string Text() {
        Restore();
        return ReadWholeFile(Dir.File("stderr"));
    }
};

inline std::string RecordBytes(const HostRecord& r) {
    return std::string(reinterpret_cast<const char*>(&r), HostRecordSize);
}

inline std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// A host directory with three players and the drop file of node 1 for player 1.
struct HostDirFixture : ::testing::Test {
    TempDir Host;
    std::vector<HostRecord> Records;

    void SetUp() override {
        ResetAll();
        ScreensAtWaits().clear();
        Records = {MakeHostRecord("Gawain", 3, 1200), MakeHostRecord("Morgana", 7, 45000),
                   MakeHostRecord("Percival", 12, 9)};
        WritePlayerFile(PlayerPath(), Records);
        WriteWholeFile(Host.File("INFO.1"), MakeDropFile(1, 10, 1));
        DoorSession.Args = {"/opt/door/ostrel", "1", Host.Path};
        DoorSession.HostDirectory = Host.Path;
        DoorSession.HostRecordPath = PlayerPath();
        DoorSession.DropFilePath = Host.File("INFO.1");
        Door.Drop.PlayerNumber = 1;
    }
    void TearDown() override {
        ResetAll();
        Timing.BeforeWaitHook = nullptr;
    }
    std::string PlayerPath() const { return Host.File("PLAYER.DAT"); }
    std::vector<std::string> DropLines() const {
        return SplitCrLf(ReadWholeFile(Host.File("INFO.1")));
    }
};
