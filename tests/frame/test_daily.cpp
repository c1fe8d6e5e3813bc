// The daily player file and its lock: creation, the load, the write-back that keeps other
// nodes' records, abandoned locks, and faults that must leave no lock and no broken file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "frame_bytes.h"
#include "support/harness.h"

namespace {

// Runs the daily file's creation, load and save in a temporary directory and compares the files
// byte for byte with records built in memory. The fixture makes slot 5 of PLAYER.DAT the current
// player; a test then puts osplayer.dat in place, lets LoadDailyRecord fill Frame.Daily, changes
// it there and has SaveDailyRecord write it back. A save writes a daily record only after a load
// that found one. The fault suites arm one failing file operation after this preparation and check
// the error code, the lock and the daily file.
std::string FreshFile() {
    std::string all;
    for (int k = 0; k < 150; ++k)
        all += RecordBytes("NoName", static_cast<uint16_t>(k), NoFlags, 'n');
    return all;
}

// Counts by position in the file, not by the index stored in the record: k = 5 gives bytes 145 to
// 173.
std::string RecordAt(const std::string& file, int k) {
    return file.substr(29 * k, 29);
}

// Names everything but the three data files, so a lock in any letter case or a forgotten temporary
// shows up. An ostrtime.dat would be listed too, so a test that writes one can't expect an empty
// result.
std::vector<std::string> LeftoverNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n != "osplayer.dat" && n != "templist.dat" && n != "PLAYER.DAT") names.push_back(n);
    }
    return names;
}

class DailyFile : public ::testing::Test {
   protected:
    TempDir Dir;
    void SetUp() override {
        ResetAll();
        DoorSession.ProgramDirectory = Dir.Path;
        DoorSession.HostRecordPath = Dir.File("PLAYER.DAT");
        std::vector<HostRecord> players;
        for (int i = 0; i < 8; ++i)
            players.push_back(MakeHostRecord("Player" + std::to_string(i), 5, 100));
        // The name has 28 characters and its first 20 are "Lancelot of the Lake", which is what
        // the daily record must hold.
        players[5] = MakeHostRecord("Lancelot of the Lake, Knight", 12, 4000);
        WritePlayerFile(DoorSession.HostRecordPath, players);
        Door.Drop.PlayerNumber = 5;
        // The working copy and the as-stored copy both start equal to slot 5 on disk, so a test
        // that sets Gold makes the one difference there is to save.
        HostPlayerRecord = players[5];
        DoorSession.HostRecordAsStored = players[5];
        DoorSession.HostRecordLoaded = true;
    }
    std::string Daily() const { return ReadWholeFile(Dir.File("osplayer.dat")); }
};

TEST_F(DailyFile, CreationWritesOneHundredFiftyFreshRecords) {
    CreateDailyFile();
    const std::string file = Daily();
    ASSERT_EQ(file.size(), 4350u);
    // Record 37 starts at 37 * 29 = 1073 and has 0x25 as its index. It is spelled out by hand so
    // that the layout is also checked without RecordBytes; the length 29 is needed because the
    // literal contains zeros.
    EXPECT_EQ(file.substr(1073, 29),
              std::string("\x06NoName\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x25\0\0\0\0\0\0n", 29));
    EXPECT_EQ(file, FreshFile());
    EXPECT_TRUE(LeftoverNames(Dir.Path).empty());
}

TEST_F(DailyFile, LoadFindsTheRecordAndTakesTheHostNameCutToTwenty) {
    CreateDailyFile();
    EXPECT_TRUE(LoadDailyRecord());
    EXPECT_TRUE(Frame.RecordFound);
    EXPECT_TRUE(Frame.DailyLoaded);
    EXPECT_FALSE(Frame.LockHeld);
    const DailyRecord& d = Frame.Daily;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d), 29),
              RecordBytes("Lancelot of the Lake", 5, NoFlags, 'n'));
    // The player's name is taken over in memory only: templist.dat holds the records as they were
    // read, with slot 5 still "NoName".
    EXPECT_EQ(ReadWholeFile(Dir.File("templist.dat")), FreshFile());
    EXPECT_FALSE(FileExists(Dir.File("wait")));
}

TEST_F(DailyFile, FirstMatchingIndexWinsAndWriteBackGoesByPosition) {
    std::string file = FreshFile();
    // Slot 3 now claims index 5 ahead of slot 5 itself, so a search from the start stops here and
    // loads state 'f'.
    file.replace(29 * 3, 29, RecordBytes("Other", 5, std::string("\1\0\0\0\0", 5), 'f'));
    WriteWholeFile(Dir.File("osplayer.dat"), file);
    ASSERT_TRUE(LoadDailyRecord());
    EXPECT_EQ(Frame.Daily.CeremonyState, 'f');
    Frame.Daily.CeremonyState = 'w';
    SaveDailyRecord();
    // The save goes to slot 5, the player's number, and carries the flag loaded from slot 3; slot
    // 3 keeps its old bytes.
    const std::string after = Daily();
    EXPECT_EQ(RecordAt(after, 5),
              RecordBytes("Lancelot of the Lake", 5, std::string("\1\0\0\0\0", 5), 'w'));
    EXPECT_EQ(RecordAt(after, 3), RecordAt(file, 3));
}

TEST_F(DailyFile, WriteBackKeepsWhatAnotherNodeSavedMeanwhile) {
    CreateDailyFile();
    ASSERT_TRUE(LoadDailyRecord());
    // Another node loads and saves player 7 while this player is inside.
    std::string file = Daily();
    // Saved after this visit's load, so a write-back from the records read at load time would lose
    // it.
    const std::string theirs = RecordBytes("Guinevere", 7, std::string("\1\1\0\0\0", 5), 'c');
    file.replace(29 * 7, 29, theirs);
    WriteWholeFile(Dir.File("osplayer.dat"), file);
    Frame.Daily.EnteredToday = 1;
    Frame.Daily.CeremonyState = 'w';
    SaveDailyRecord();
    std::string expected = FreshFile();
    expected.replace(29 * 7, 29, theirs);
    // The save reads the daily file again: templist.dat already has the other node's record but
    // not yet this player's change.
    EXPECT_EQ(ReadWholeFile(Dir.File("templist.dat")), expected);
    expected.replace(29 * 5, 29,
                     RecordBytes("Lancelot of the Lake", 5, std::string("\1\0\0\0\0", 5), 'w'));
    EXPECT_EQ(Daily(), expected);
    EXPECT_FALSE(FileExists(Dir.File("wait")));
}

TEST_F(DailyFile, WriteBackSweepsOldLeftoversOfKilledWritersOnly) {
    CreateDailyFile();
    ASSERT_TRUE(LoadDailyRecord());
    // A writer's temporary is a data file or lock name in either case, then two numbers joined by
    // a hyphen, then ".tmp".
    const char* old[] = {"osplayer.dat.4242-1.tmp", "OSPLAYER.DAT.77-3.tmp",
                         "wishlist.dat.4242-2.tmp", "wait.4242-1.tmp"};
    // Each misses the pattern in one way: no numbers, no file name before them, only one number, a
    // file that isn't swept, or a letter where a number belongs.
    const char* notOurs[] = {"wishlist.dat.notes", "notes.tmp", "wishlist.dat.4242.tmp",
                             "PLAYER.DAT.4242-1.tmp", "osplayer.dat.x-1.tmp"};
    for (const char* n : old) WriteWholeFile(Dir.File(n), "x");
    for (const char* n : notOurs) WriteWholeFile(Dir.File(n), "x");
    // A fresh temporary belongs to a writer at work.
    SaveDailyRecord();
    for (const char* n : old) EXPECT_TRUE(std::filesystem::exists(Dir.File(n))) << n;
    // Past the minute by more than a second: modification times are whole seconds.
    ClockAdvance(62 * 1000);
    ASSERT_TRUE(LoadDailyRecord());
    SaveDailyRecord();
    for (const char* n : old) EXPECT_FALSE(std::filesystem::exists(Dir.File(n))) << n;
    for (const char* n : notOurs) EXPECT_TRUE(std::filesystem::exists(Dir.File(n))) << n;
}

TEST_F(DailyFile, WriteBackAfterTheDailyResetStartsFromFreshRecords) {
    CreateDailyFile();
    ASSERT_TRUE(LoadDailyRecord());
    // With both files gone the save has to make 150 fresh records before it can fill slot 5. No
    // ostrtime.dat tells of a newer day, so the visit's flags are still written.
    ASSERT_EQ(unlink(Dir.File("osplayer.dat").c_str()), 0);
    ASSERT_EQ(unlink(Dir.File("templist.dat").c_str()), 0);
    Frame.Daily.PriestVisited = 1;
    SaveDailyRecord();
    std::string expected = FreshFile();
    expected.replace(29 * 5, 29,
                     RecordBytes("Lancelot of the Lake", 5, std::string("\0\1\0\0\0", 5), 'n'));
    EXPECT_EQ(Daily(), expected);
    EXPECT_TRUE(LeftoverNames(Dir.Path).empty());
}

// Another node's first visit after midnight reset the day and saved its player's record: this
// visit's flags were the old day's and stay out of the new day's file; PLAYER.DAT is saved.
TEST_F(DailyFile, WriteBackAfterAnotherNodesDailyResetLeavesTheNewDaysFile) {
    WriteWholeFile(Dir.File("ostrtime.dat"), "2008\r\n1995-03-10\r\n");
    CreateDailyFile();
    ASSERT_TRUE(LoadDailyRecord());
    Frame.Daily.PriestVisited = 1;
    // The stamp has to change after the load: the difference between the two is what shows the
    // save that its flags belong to an earlier day.
    WriteWholeFile(Dir.File("ostrtime.dat"), "2009\r\n1995-03-11\r\n");
    std::string newDay = FreshFile();
    newDay.replace(29 * 2, 29, RecordBytes("Player2", 2, std::string("\1\1\0\0\0", 5), 'n'));
    WriteWholeFile(Dir.File("osplayer.dat"), newDay);
    HostPlayerRecord.Gold = 4321;
    SaveDailyRecord();
    EXPECT_EQ(RecordAt(Daily(), 5), RecordAt(newDay, 5));
    EXPECT_TRUE(Daily() == newDay);
    EXPECT_FALSE(Frame.LockHeld);
    const int32_t gold = ReadPlayerRecord(DoorSession.HostRecordPath, 5).Gold;  // packed
    EXPECT_EQ(gold, 4321);
}

TEST_F(DailyFile, PlayerWithoutARecordWritesNoDailyRecordButSavesTheHostRecord) {
    CreateDailyFile();
    // Fresh records carry indexes 0 to 149, so 150 matches none and the load reports failure.
    Door.Drop.PlayerNumber = 150;
    EXPECT_FALSE(LoadDailyRecord());
    EXPECT_FALSE(Frame.DailyLoaded);
    const std::string before = Daily();
    Door.Drop.PlayerNumber = 5;  // the host record slot that SaveHostRecord writes
    HostPlayerRecord.Gold = 777;
    SaveDailyRecord();
    EXPECT_EQ(Daily(), before);
    const int32_t gold = ReadPlayerRecord(DoorSession.HostRecordPath, 5).Gold;
    EXPECT_EQ(gold, 777);
}

TEST_F(DailyFile, SaveWhileThisRunHoldsTheLockDoesNotWaitForIt) {
    CreateDailyFile();
    ASSERT_TRUE(LoadDailyRecord());
    // The wait file is this run's own, so a save that waited for it would be waiting for itself.
    // The save uses the lock and releases it at the end.
    TakeLock();
    ASSERT_TRUE(Frame.LockHeld);
    Frame.Daily.HerbsPicked = 1;
    SaveDailyRecord();
    EXPECT_FALSE(Frame.LockHeld);
    EXPECT_FALSE(FileExists(Dir.File("wait")));
    // Offset 27 is the last of the five flags, 23 + 4, where HerbsPicked is stored.
    EXPECT_EQ(RecordAt(Daily(), 5)[27], '\1');
}

TEST_F(DailyFile, AbandonedLockIsRemovedAndTheLoadGoesOn) {
    CreateDailyFile();
    WriteWholeFile(Dir.File("wait"), "");
    // Moves the test clock five seconds past the limit, so the lock counts as abandoned without a
    // real wait.
    ClockAdvance((AbandonedLockSeconds + 5) * 1000);
    EXPECT_TRUE(LoadDailyRecord());
    EXPECT_TRUE(LeftoverNames(Dir.Path).empty());
}

// Real pauses: the other node lets go after a moment of real time.
TEST_F(DailyFile, LiveLockIsWaitedFor) {
    CreateDailyFile();
    WriteWholeFile(Dir.File("WAIT"), "");  // another node's lock, in another case
    // The other thread sleeps in real time, so the load's pauses must be real as well.
    UseRealClock();
    std::thread other([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        unlink(Dir.File("WAIT").c_str());
    });
    const auto start = std::chrono::steady_clock::now();
    // Not an ASSERT: returning before the join would destroy a running thread object, which ends
    // the whole test program.
    EXPECT_TRUE(LoadDailyRecord());
    other.join();
    // The lock goes after about 100 ms, yet the load takes at least 450: it pauses for longer
    // between tries instead of polling quickly.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_TRUE(LeftoverNames(Dir.Path).empty());
}

TEST_F(DailyFile, EmptyDailyFileIsReadPastEnd) {
    WriteWholeFile(Dir.File("osplayer.dat"), "");
    // An empty file is not treated as a missing one: the load ends with 100, the code LoadFault
    // also uses for a failed read, and still removes its lock.
    EXPECT_EQ(RunBody([] { LoadDailyRecord(); }), 100);
    EXPECT_TRUE(LeftoverNames(Dir.Path).empty());
}

// Makes the Nth operation of kind Op fail with Error, which is also the code the body must end
// with.
struct LockFault {
    FileOp Op;
    int Nth;
    int Error;
};

void PrintTo(const LockFault& c, std::ostream* os) {
    *os << "operation " << int(c.Op) << " #" << c.Nth << " fails with " << c.Error;
}

// The table is indexed by the FileOp value and must keep that enum's order. {Write, 2, 101}
// becomes "Write2Gives101"; GoogleTest wants unique names without spaces or punctuation.
std::string FaultName(const ::testing::TestParamInfo<LockFault>& info) {
    static const char* const ops[] = {"Open", "Read", "Write", "Close", "Delete", "Rename", "Seek",
                                      "Sync", "Stat", "List",  "Link",  "Mode",   "Lock",   "Any"};
    return std::string(ops[int(info.param.Op)]) + std::to_string(info.param.Nth) + "Gives" +
           std::to_string(info.param.Error);
}

class LoadFault : public DailyFile, public ::testing::WithParamInterface<LockFault> {};

TEST_P(LoadFault, LeavesNoLockBehind) {
    CreateDailyFile();
    const std::string before = Daily();
    // Armed after the file is created, so that the creation's own opens and writes don't use up
    // the count.
    FaultArm(GetParam().Op, GetParam().Nth, GetParam().Error);
    EXPECT_EQ(RunBody([] { LoadDailyRecord(); }), GetParam().Error);
    EXPECT_FALSE(Frame.LockHeld);
    EXPECT_TRUE(LeftoverNames(Dir.Path).empty());
    EXPECT_EQ(Daily(), before);
}

// Write 2 is used because the first write puts the holder's id into the lock; the fault thus
// strikes with the lock already taken.
INSTANTIATE_TEST_SUITE_P(EveryStepUnderTheLock, LoadFault,
                         ::testing::Values(LockFault{FileOp::Open, 1, 5},
                                           LockFault{FileOp::Read, 1, 100},
                                           LockFault{FileOp::Write, 2, 101},
                                           LockFault{FileOp::Close, 2, 101},
                                           LockFault{FileOp::Delete, 1, 5}),
                         FaultName);

// Faults in the save, where the old osplayer.dat must survive until a complete new one replaces
// it.
class RebuildFault : public DailyFile, public ::testing::WithParamInterface<LockFault> {};

// The lock's write of its holder's id comes first, then templist.dat, then the new osplayer.dat.
TEST_P(RebuildFault, LeavesTheDailyFileWholeAndNoLock) {
    CreateDailyFile();
    ASSERT_TRUE(LoadDailyRecord());
    const std::string before = Daily();
    Frame.Daily.MonkDisturbed = 1;
    FaultArm(GetParam().Op, GetParam().Nth, GetParam().Error);
    EXPECT_EQ(RunBody(SaveDailyRecord), GetParam().Error);
    EXPECT_EQ(Daily(), before);
    EXPECT_FALSE(Frame.LockHeld);
    // Shows that the half-made new file was removed too. The state of templist.dat is not checked,
    // as LeftoverNames passes over it.
    EXPECT_TRUE(LeftoverNames(Dir.Path).empty());
}

// In order: the write of templist.dat, the write of the new daily file, and the rename. A step
// added to the save before these would shift the numbers.
INSTANTIATE_TEST_SUITE_P(MidRebuild, RebuildFault,
                         ::testing::Values(LockFault{FileOp::Write, 2, 101},
                                           LockFault{FileOp::Write, 3, 101},
                                           LockFault{FileOp::Rename, 1, 5}),
                         FaultName);

}  // namespace
