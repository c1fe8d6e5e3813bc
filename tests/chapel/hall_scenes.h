// Shared ground for the tests of the hall, the ceremonies, the priest and the way out: a
// running remote door with a known player, the caller's keys and the draws scripted, and
// the text sent with its ANSI sequences taken out so lines can be compared exactly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/harness.h"

namespace hall_test {

// The screens between form feeds (ClearScreen sends one); screen 0 is what came before the
// first clear.
inline std::vector<std::string> Screens(const std::string& text) {
    std::vector<std::string> screens(1);
    for (char c : text) {
        if (c == '\f')
            screens.emplace_back();
        else
            screens.back() += c;
    }
    return screens;
}

inline bool SameRecord(const HostRecord& a, const HostRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct SceneTest : ::testing::Test {
    HostRecord Before{};
    TempDir HostDir;  // PLAYER.DAT, which a forced exit writes back

    void SetUp() override {
        StartDoorForTest(false);
        HostPlayerRecord = MakeHostRecord("Gawain", 5, 4000);
        Frame.Daily = FreshDailyRecord(0);
        Door.HostRecordPath = HostDir.File("PLAYER.DAT");
        WritePlayerFile(Door.HostRecordPath, {HostPlayerRecord});
        Door.HostRecordLoaded = true;
    }

    // Runs `body` with the caller's keys and the scripted draws, and checks that it ended on
    // its own: no keyboard timeout, every key used.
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
    HostRecord Saved() const { return ReadPlayerRecord(Door.HostRecordPath, 0); }

    static std::string Text() { return StripAnsi(MemoryLineSent()); }
};

}  // namespace hall_test
