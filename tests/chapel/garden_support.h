// Shared by the garden, herb and icon tests: a remote caller on the in-memory line, a module
// directory with the scene text, and a way to run one scene on scripted keys.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "support/harness.h"

namespace garden_test {

// The text the caller saw, without ANSI sequences and form feeds.
inline std::string Plain(const std::string& sent) {
    std::string out = StripAnsi(sent);
    std::erase(out, '\f');
    return out;
}

inline void (*SceneUnderTest)() = nullptr;
inline bool SceneFinished = false;

struct SceneTest : ::testing::Test {
    TempDir ModuleDir;
    TempDir HostDir;
    int ExitCode = -1;

    void SetUp() override {
        StartDoorForTest(false);
        Door.ProgramDirectory = ModuleDir.Path;
        WriteWholeFile(ModuleDir.File("OSTRTEXT.DAT"),
                       ReadWholeFile(std::string(OSTREL_SOURCE_DIR) + "/data/OSTRTEXT.DAT"));
        HostPlayerRecord = MakeHostRecord("Gawain", 5, 1000);
        // A forced exit writes the record back.
        Door.HostRecordPath = HostDir.File("PLAYER.DAT");
        WritePlayerFile(Door.HostRecordPath, {HostPlayerRecord});
        Door.HostRecordLoaded = true;
        Frame.Daily = FreshDailyRecord(0);
        MemoryLineClearSent();
    }

    // Runs the scene on `keys`; true when it returned by itself having used every key.
    bool Run(void (*scene)(), const std::string& keys) {
        MemoryLineFeed(keys);
        SceneUnderTest = scene;
        SceneFinished = false;
        ExitCode = RunBody([] {
            SceneUnderTest();
            SceneFinished = true;
        });
        ComDrain();  // what the line has not taken yet
        return SceneFinished && MemoryLinePending() == 0;
    }

    void TearDown() override {
        if (HasFailure()) std::cerr << "The caller saw:\n" << Seen() << "\n";
    }

    std::string Seen() const { return Plain(MemoryLineSent()); }
};

}  // namespace garden_test
