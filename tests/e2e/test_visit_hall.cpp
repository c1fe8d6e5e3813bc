// Whole visits in-process that go through the hall: the wedding visit with its gem and its
// plain leave, and a caller lost in the middle of a ceremony, checked in the files on disk.
#include <gtest/gtest.h>

#include <cstring>

#include "support/harness.h"

namespace {

constexpr int PlayerSlot = 12;

struct HallVisit {
    Visit V;

    explicit HallVisit(const HostRecord& player) {
        std::vector<HostRecord> records;
        for (int i = 0; i < PlayerSlot; ++i)
            records.push_back(MakeHostRecord("Other" + std::to_string(i), 3, 100 * i));
        records.push_back(player);
        WritePlayerFile(V.HostDir.File("PLAYER.DAT"), records);
        WriteWholeFile(V.HostDir.File("INFO.1"), MakeDropFile(PlayerSlot, 30, 1));
    }

    HostRecord SavedPlayer() const { return ReadPlayerRecord(V.HostDir.File("PLAYER.DAT"), 12); }

    DailyRecord SavedDaily() const {
        DailyRecord r{};
        const std::string bytes = ReadWholeFile(V.ModuleDir.File("osplayer.dat"));
        const size_t at = PlayerSlot * sizeof(DailyRecord);
        EXPECT_GE(bytes.size(), at + sizeof r);
        if (bytes.size() >= at + sizeof r) std::memcpy(&r, bytes.data() + at, sizeof r);
        return r;
    }
};

HostRecord Player() {
    HostRecord r = MakeHostRecord("Gawain", 20, 4000);
    r.BankGold = 0;
    r.Gems = 3;
    return r;
}

TEST(VisitHall, WeddingThenPlainLeave) {
    const HostRecord before = Player();
    HallVisit visit(before);
    // Enter, the entry's pause, the choir, three pauses, yes, two pauses, leave, one pause.
    TypeSlowly(
        "Y"
        " "
        " "
        "123"
        "Y"
        "45"
        "L"
        " ");
    RandomScript({1, 1});
    const int64_t start = MillisSinceMidnight();
    EXPECT_EQ(visit.V.Run(), 0);
    EXPECT_LT(MillisSinceMidnight() - start, 100000) << "the visit waited for more keys";
    EXPECT_EQ(MemoryLinePending(), 0u);

    HostRecord expected = before;
    expected.Gems = 2;
    expected.Gold = 14000;
    const HostRecord saved = visit.SavedPlayer();
    EXPECT_EQ(std::memcmp(&saved, &expected, sizeof saved), 0);
    const DailyRecord daily = visit.SavedDaily();
    EXPECT_EQ(daily.CeremonyState, 'w');
    EXPECT_EQ(daily.EnteredToday, 1);
    EXPECT_EQ(int64_t{daily.PlayerIndex}, PlayerSlot);
    EXPECT_NE(visit.V.Sent().find("You leave the chapel..."), std::string::npos);
}

// Runs the visit up to the mass's first pause and no further; returns the bytes the caller
// had been sent by then.
size_t BytesUpToTheMassPause() {
    HallVisit probe(Player());
    TypeSlowly(
        "Y"
        " "
        " ");
    RandomScript({1, 3});
    probe.V.Run();  // ends by the keyboard timeout
    return probe.V.Sent().size();
}

TEST(VisitHall, CallerLostDuringTheMassKeepsItsLetter) {
    const size_t upToPause = BytesUpToTheMassPause();
    ASSERT_GT(upToPause, 200u);

    const HostRecord before = Player();
    HallVisit visit(before);
    TypeSlowly(
        "Y"
        " "
        " "
        "1"
        "2"
        "L"
        " ");
    RandomScript({1, 3});
    MemoryLineHangUpAfter(upToPause - 100);  // inside the mass's opening text
    EXPECT_EQ(visit.V.Run(), 0);
    EXPECT_EQ(visit.V.Sent().size(), upToPause - 100);

    const DailyRecord daily = visit.SavedDaily();
    EXPECT_EQ(daily.CeremonyState, 'm');
    EXPECT_EQ(daily.EnteredToday, 1);
    // Not online, out of the inn, and no experience from a sermon never heard.
    HostRecord expected = before;
    expected.EmergencyClearA = 0;
    expected.EmergencyClearB = 0;
    const HostRecord saved = visit.SavedPlayer();
    EXPECT_EQ(int64_t{saved.Experience}, int64_t{before.Experience});
    EXPECT_EQ(std::memcmp(&saved, &expected, sizeof saved), 0);
}

}  // namespace
