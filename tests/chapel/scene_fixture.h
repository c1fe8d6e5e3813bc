// The ground every chapel scene test stands on: a running remote door on the in-memory line, a
// module directory with the scene text, the player "Gawain" (level 5) loaded from a PLAYER.DAT
// that a forced exit writes back, a fresh daily record, and two ways to run a scene: with the
// caller's keys all typed at once (Run) or one a second with the draws scripted (Play).
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "support/harness.h"

// The text the caller saw, without ANSI sequences and form feeds.
inline std::string Plain(const std::string& sent) {
    std::string out = StripAnsi(sent);
    std::erase(out, '\f');
    return out;
}

struct SceneFixture : ::testing::Test {
    TempDir ModuleDir;
    TempDir HostDir;
    HostRecord Before{};  // the player as a Play began
    int ExitCode = -1;

    virtual int32_t PlayerGold() const { return 1000; }

    void SetUp() override {
        StartDoorForTest(false);
        DoorSession.ProgramDirectory = ModuleDir.Path;
        WriteWholeFile(ModuleDir.File("OSTRTEXT.DAT"),
                       ReadWholeFile(std::string(OSTREL_SOURCE_DIR) + "/data/OSTRTEXT.DAT"));
        HostPlayerRecord = MakeHostRecord("Gawain", 5, PlayerGold());
        DoorSession.HostRecordPath = HostDir.File("PLAYER.DAT");
        WritePlayerFile(DoorSession.HostRecordPath, {HostPlayerRecord});
        DoorSession.HostRecordAsStored = HostPlayerRecord;
        DoorSession.HostRecordLoaded = true;
        Frame.Daily = FreshDailyRecord(0);
        MemoryLineClearSent();
    }

    void TearDown() override {
        if (HasFailure()) std::cerr << "The caller saw:\n" << Seen() << "\n";
    }

    // Runs the scene on `keys`, all typed at once; true when it returned by itself having used
    // every key.
    bool Run(void (*scene)(), const std::string& keys) {
        MemoryLineFeed(keys);
        static void (*under)() = nullptr;
        static bool finished = false;
        under = scene;
        finished = false;
        ExitCode = RunBody([] {
            under();
            finished = true;
        });
        ComDrain();  // what the line has not taken yet
        return finished && MemoryLinePending() == 0;
    }

    // Runs `body` with the caller's keys typed one a second and the scripted draws, and checks
    // that it ended on its own: no keyboard timeout, every key used.
    void Play(void (*body)(), const std::string& keys, const std::vector<int32_t>& draws = {}) {
        Before = HostPlayerRecord;
        const int64_t start = MillisSinceMidnight();
        TypeSlowly(keys);
        RandomScript(draws);
        EXPECT_EQ(RunBody(body), 0);
        ComDrain();
        EXPECT_LT(MillisSinceMidnight() - start, 1000 * int64_t(keys.size()) + 60000)
            << "the run waited for more keys";
        EXPECT_EQ(MemoryLinePending(), 0u) << "keys left over";
    }

    // The same, for a run meant to end by losing the caller once the line has taken
    // `afterBytes`.
    void PlayUntilHangUp(void (*body)(), size_t afterBytes, const std::string& keys) {
        Before = HostPlayerRecord;
        TypeSlowly(keys);
        MemoryLineHangUpAfter(afterBytes);
        EXPECT_EQ(RunBody(body), 0);
        EXPECT_EQ(MemoryLineSent().size(), afterBytes);
    }

    // What a forced exit leaves in PLAYER.DAT: the record as it was before the run, but no
    // longer online nor at the inn.
    HostRecord BeforeAsForcedOut() const {
        HostRecord r = Before;
        r.EmergencyClearA = 0;
        r.EmergencyClearB = 0;
        return r;
    }
    HostRecord Saved() const { return ReadPlayerRecord(DoorSession.HostRecordPath, 0); }

    std::string Seen() const { return Plain(MemoryLineSent()); }
    static std::string Text() { return StripAnsi(MemoryLineSent()); }
};
