// Nodes of two users sharing the door's files, as on a BBS whose nodes run under users of their
// own, or the sysop's user beside the BBS's: uid 1501 visits first and makes the day's files
// under its own umask, then uid 1502 visits, then 1501 again. In the group's directory (mode
// 2775, as the install leaves it, both users in its group, umask 022 or 077) and in a sticky
// one (mode 1777, one group, umask 002, under the kernel's protected_regular rule as systemd
// sets it), every visit keeps its record and its log line. The tests run as root to set the owners
// up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/caller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t FirstUser = 1501, SecondUser = 1502;
constexpr gid_t BbsGroup = 1600;

// Level 10 with 1,500 gold: neither poor nor rich, so the way out is one pause.
const CallerScript PlainVisit = {
    {"enter the chapel?", "Y"}, {"What is your wish", "L"}, {"You leave the chapel...", ""}};

struct SharingCase {
    const char* Name;
    mode_t DirMode;
    gid_t DirGroup;
    mode_t Umask;
    bool OwnGroups;  // each user's own group first, the BBS's beside it; else the BBS's alone
    bool ProtectedRegular;
};

const SharingCase SharingCases[] = {
    {"GroupDirectory", 02775, BbsGroup, 022, true, false},
    {"GroupDirectoryPrivateUmask", 02775, BbsGroup, 077, true, false},
    {"StickyDirectory", 01777, 0, 002, false, true},
};

void PrintTo(const SharingCase& c, std::ostream* os) {
    *os << c.Name;
}

struct TwoUsers {
    const SharingCase& Case;
    ModuleHost Module;
    explicit TwoUsers(const SharingCase& c, int players = 3) : Case(c), Module(players, 10, 1500) {
        for (const std::string& dir : {Module.ModuleDir.Path, Module.HostDir.Path}) {
            EXPECT_EQ(chown(dir.c_str(), 0, c.DirGroup), 0);
            EXPECT_EQ(chmod(dir.c_str(), c.DirMode), 0);
            for (const auto& e : fs::directory_iterator(dir)) {
                EXPECT_EQ(chown(e.path().c_str(), FirstUser, BbsGroup), 0);
                EXPECT_EQ(chmod(e.path().c_str(), 0664), 0);
            }
        }
        EXPECT_EQ(chown(Module.Program().c_str(), 0, 0), 0);
        EXPECT_EQ(chmod(Module.Program().c_str(), 0755), 0);
    }
    // Node `player` + 1 as `uid`, its drop file written by LORD running as the same user, with
    // `preload` preloaded beside the case's own.
    Launch LaunchAs(int player, uid_t uid, std::vector<std::string> preload = {}) const {
        const std::string drop = Module.HostDir.File("INFO." + std::to_string(player + 1));
        EXPECT_EQ(chown(drop.c_str(), uid, BbsGroup), 0);
        Launch l = Module.LaunchFor(player, std::to_string(QuietSeed()));
        l.RunAsUid = int(uid);
        l.RunAsGid = int(Case.OwnGroups ? uid : BbsGroup);
        if (Case.OwnGroups) l.RunAsGroups = {BbsGroup};
        l.Umask = int(Case.Umask);
        l.CaptureErrors = true;
        if (Case.ProtectedRegular) preload.push_back(OSTREL_PROTECTEDREGULAR);
        if (!preload.empty()) l.Env = PreloadEnv(preload);
        return l;
    }
    Caller Visit(int player, uid_t uid) const {
        Caller c = StartCaller(LaunchAs(player, uid), &PlainVisit);
        EXPECT_TRUE(DriveCallers({&c}, 60s));
        return c;
    }
};

class SharedFiles : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharedFiles, EachUsersVisitKeepsItsRecordAndLogLine) {
    if (geteuid() != 0) GTEST_SKIP() << "runs the nodes as two other users";
    TwoUsers t(GetParam());
    const uid_t order[] = {FirstUser, SecondUser, FirstUser};
    for (int player = 0; player < 3; ++player) {
        const Caller c = t.Visit(player, order[player]);
        EXPECT_TRUE(c.ExitedWith(0)) << "player " << player << ": " << c.Status << c.Errors;
        EXPECT_TRUE(c.Done()) << Printable(c.Seen);
    }
    const std::string daily = t.Module.Daily();
    ExpectWholeDailyFile(daily, "after the three visits");
    for (int player = 0; player < 3; ++player)
        EXPECT_EQ(t.Module.DailyOf(daily, player).EnteredToday, 1) << "player " << player;
    const std::string log = ReadWholeFile(t.Module.ModuleDir.File("ostrel.log"));
    for (const char* who : {"node 1 player 0", "node 2 player 1", "node 3 player 2"})
        EXPECT_NE(log.find(who), std::string::npos) << who << " not logged:\n" << log;
    for (const char* name : {"osplayer.dat", "templist.dat", "ostrtime.dat", "ostrel.log"}) {
        struct stat st;
        ASSERT_EQ(stat(t.Module.ModuleDir.File(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_gid, BbsGroup) << name;
        EXPECT_EQ(st.st_mode & 0660, 0660u) << name << " is not the group's to write";
    }
    EXPECT_EQ(t.Module.Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Directories, SharedFiles, ::testing::ValuesIn(SharingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The first user's node killed while it holds the lock (a BBS's SIGKILL after a hang-up, the OOM
// killer): the kernel lock went with it, so the second user's nodes take its lock file over at
// once, one at a time as with a lock of their own: eight at once keep every record. In the
// sticky directory the file is not theirs to remove, and they take it over where it lies.
class SharedLock : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharedLock, AKilledHolderOfAnotherUserStopsNoNode) {
    if (geteuid() != 0) GTEST_SKIP() << "runs the nodes as two other users";
    constexpr int AtOnce = 8;
    TwoUsers t(GetParam(), 2 + AtOnce);
    const bool sticky = (GetParam().DirMode & S_ISVTX) != 0;
    const Caller first = t.Visit(0, FirstUser);  // makes the day's files
    ASSERT_TRUE(first.ExitedWith(0)) << first.Errors;
    // The second lock a visit takes is its load's, after the day's check.
    Launch held = t.LaunchAs(1, FirstUser, {OSTREL_HOLDLOCK});
    held.Env.push_back("HOLD_LOCK_AT=2");
    Caller killed = StartCaller(held, &PlainVisit);
    const auto giveUp = SteadyClock::now() + 20s;
    while (ProcessState(killed.Pid) != 'T' && SteadyClock::now() < giveUp)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(ProcessState(killed.Pid), 'T') << "the node did not stop holding the lock";
    kill(killed.Pid, SIGKILL);
    DriveCallers({&killed}, 10s);
    const std::string lock = t.Module.ModuleDir.File("wait");
    struct stat left;
    ASSERT_EQ(stat(lock.c_str(), &left), 0);
    EXPECT_EQ(left.st_uid, FirstUser);

    std::vector<Caller> nodes;
    for (int player = 2; player < 2 + AtOnce; ++player)
        nodes.push_back(StartCaller(t.LaunchAs(player, SecondUser), &PlainVisit));
    std::vector<Caller*> all;
    for (Caller& c : nodes) all.push_back(&c);
    ASSERT_TRUE(DriveCallers(all, 90s));
    const std::string daily = t.Module.Daily();
    for (int player = 2; player < 2 + AtOnce; ++player) {
        const Caller& c = nodes[size_t(player - 2)];
        EXPECT_TRUE(c.ExitedWith(0)) << "player " << player << ": " << c.Status << c.Errors;
        EXPECT_EQ(c.Errors.find("lock"), std::string::npos) << c.Errors;
        EXPECT_EQ(t.Module.DailyOf(daily, player).EnteredToday, 1) << "player " << player;
    }
    EXPECT_EQ(stat(lock.c_str(), &left) == 0, sticky) << "only its owner may remove it there";
    // The first user's next node does, as it would a lock of its own.
    const Caller again = t.Visit(1, FirstUser);
    EXPECT_TRUE(again.ExitedWith(0)) << again.Errors;
    EXPECT_FALSE(fs::exists(lock));
}

INSTANTIATE_TEST_SUITE_P(Directories, SharedLock, ::testing::ValuesIn(SharingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
