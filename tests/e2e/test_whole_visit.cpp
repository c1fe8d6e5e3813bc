// One whole visit of the real program over the FOSSIL line: into the chapel, a herb mix in the
// garden, a wish at the icon, and alms on the way out; then the three files it changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/caller.h"

namespace {

// Into the garden for a charm mix, a wish at the icon, and a generous gift on the way out.
const CallerScript HerbsWishAndAlms = {
    {"enter the chapel?", "Y"},
    {"[T,S,H,L,?]", "S"},
    {"walk into the garden?", "\r"},
    {"[L,W,T,R,?]", "T"},
    {"try one or some of them?", "y"},
    {"Wormwood? ", "\r"},
    {"Chevril? ", "\r"},
    {"Belladonna? ", "10\r"},
    {"Sage? ", "\r"},
    {"Salsify? ", "\r"},
    {"[L,W,T,R,?]", "R"},
    {"[T,S,H,L,?]", "H"},
    {"[R,L,G,?]", "L"},
    {"Max 55 characters)", "A quiet night at the inn\r"},
    {"Leave this note here?", "y"},
    {"[R,L,G,?]", "G"},
    {"[T,S,H,L,?]", "L"},
    {"How much will you donate? ", "2500\r"},
    {"You get 1 charmpoint.", ""},
};

TEST(WholeVisit, HerbsWishAndAlmsLandInEveryFile) {
    // Level 5 (M = 2,000) with 10,000 gold and 20,000 in the bank: rich, so the alms are asked.
    ModuleHost module(1, 5, 10000);
    Caller c = StartCaller(module.LaunchFor(0, std::to_string(QuietSeed())), &HerbsWishAndAlms);
    ASSERT_TRUE(DriveCallers({&c}, std::chrono::seconds(60))) << Printable(c.Seen);
    EXPECT_TRUE(c.Done()) << "stopped at step " << c.Step << ":\n" << Printable(c.Seen);
    EXPECT_TRUE(c.ExitedWith(0));

    // PLAYER.DAT: the charm herbs (+3) and the generous gift (+1 charm, 2,500 gold less);
    // every other byte as LORD wrote it.
    HostRecord want = module.Records[0];
    want.Charm = int16_t(want.Charm + 4);
    want.Gold = want.Gold - 2500;
    const HostRecord got = ReadPlayerRecord(module.HostDir.File("PLAYER.DAT"), 0);
    EXPECT_EQ(int{got.Charm}, int{want.Charm});
    EXPECT_EQ(int{got.Gold}, int{want.Gold});
    EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);

    const std::string daily = module.Daily();
    ExpectWholeDailyFile(daily, "after the visit");
    const DailyRecord r = module.DailyOf(daily, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Name + 1), r.Name[0]), "Knight0");
    EXPECT_EQ(int{r.EnteredToday}, 1);
    EXPECT_EQ(int{r.HerbsPicked}, 1);
    EXPECT_EQ(int{r.PriestVisited}, 0);
    EXPECT_EQ(r.CeremonyState, 'n');

    // wishlist.dat: fifteen CR LF lines, the shipped empty ones pushed up, the note last.
    std::string expected;
    for (int i = 0; i < 14; ++i) expected += "\r\n";
    expected += "`2[`0Knight0`2]`3 A quiet night at the inn\r\n";
    EXPECT_EQ(ReadWholeFile(module.ModuleDir.File("wishlist.dat")), expected);
    EXPECT_EQ(module.Leftovers(), std::vector<std::string>{});
}

// A host that gave its files other permissions and owners than the program would (the BBS's
// user and group, a mode of its own) finds them kept on every file a visit rewrites, as the
// host's other programs must still read and write them.
TEST(WholeVisit, EveryRewrittenFileKeepsItsModeAndOwner) {
    ModuleHost module(1, 5, 10000);
    WriteTodayStamp(module.ModuleDir.Path);
    std::string daily;
    for (int i = 0; i < 150; ++i) {
        const DailyRecord r = FreshDailyRecord(i);
        daily.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    WriteWholeFile(module.ModuleDir.File("osplayer.dat"), daily);
    struct Kept {
        std::string Path;
        mode_t Mode;
    };
    const Kept files[] = {
        {module.HostDir.File("INFO.1"), 0660},
        {module.HostDir.File("PLAYER.DAT"), 0640},
        {module.ModuleDir.File("osplayer.dat"), 0600},
        {module.ModuleDir.File("wishlist.dat"), 0620},
    };
    // As root the files are given away too, to the unprivileged user and group.
    const bool root = geteuid() == 0;
    for (const Kept& f : files) {
        ASSERT_EQ(chmod(f.Path.c_str(), f.Mode), 0) << f.Path;
        if (root) {
            ASSERT_EQ(chown(f.Path.c_str(), 65534, 65534), 0) << f.Path;
        }
    }
    Caller c = StartCaller(module.LaunchFor(0, std::to_string(QuietSeed())), &HerbsWishAndAlms);
    ASSERT_TRUE(DriveCallers({&c}, std::chrono::seconds(60))) << Printable(c.Seen);
    EXPECT_TRUE(c.Done()) << "stopped at step " << c.Step << ":\n" << Printable(c.Seen);
    EXPECT_TRUE(c.ExitedWith(0));
    for (const Kept& f : files) {
        struct stat st;
        ASSERT_EQ(stat(f.Path.c_str(), &st), 0) << f.Path;
        EXPECT_EQ(st.st_mode & 07777, f.Mode) << f.Path;
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u) << f.Path;
            EXPECT_EQ(st.st_gid, 65534u) << f.Path;
        }
    }
    // Each was really rewritten: the drop file in the program's words, the visit's changes.
    EXPECT_NE(ReadWholeFile(module.HostDir.File("INFO.1")), MakeDropFile(0, 30, 1));
    EXPECT_NE(module.Daily(), daily);
    EXPECT_NE(ReadWholeFile(module.ModuleDir.File("wishlist.dat")).find("A quiet night"),
              std::string::npos);
}

}  // namespace
