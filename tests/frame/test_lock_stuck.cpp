// A lock file no node can ever take (not a regular file, or another user's that this node may
// not remove) ends the visit at once with the reason, said once; a live holder is waited for
// only while the caller is there and has time left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

void TakeAndRelease() {
    TakeLock();
    ReleaseLock();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Removals and renames the directory refuses, as a sticky directory refuses them for another
// user's file.
struct RefusingDirectory {
    static int Refuse(const char*) { return -EPERM; }
    static int RefuseRename(const char*, const char*) { return -EPERM; }
    OsLayer Saved = Os;
    RefusingDirectory() {
        Os.Remove = Refuse;
        Os.Rename = RefuseRename;
    }
    ~RefusingDirectory() { Os = Saved; }
};

struct StuckCase {
    const char* Name;
    void (*Make)(const std::string& lock);
    bool Refusing;     // the directory refuses to remove it
    int64_t WaitedMs;  // before the visit ends
    const char* Said;  // part of the reason told
    bool LeftAsItWas;  // the thing under the name is still there
};

const StuckCase StuckCases[] = {
    {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, false, 0,
     "is a FIFO, not a regular file", true},
    {"Link", [](const std::string& p) { ASSERT_EQ(symlink("/etc/passwd", p.c_str()), 0); }, false,
     0, "is a symbolic link, not a regular file", true},
    {"Directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, false, 0,
     "is a directory, not a regular file", true},
    // A dead holder's (the kernel lock free, a process named): removed at once, or refused.
    {"AnotherUsersDeadHolder", [](const std::string& p) { WriteWholeFile(p, "4242\n"); }, true, 0,
     "left by another user and cannot be removed", true},
    // An older version's: removed once aged, or refused then.
    {"AnotherUsersOlderVersion", [](const std::string& p) { WriteWholeFile(p, ""); }, true,
     AbandonedLockSeconds * 1000LL + 1000, "left by another user and cannot be removed", true},
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.Name;
}

class StuckLock : public ::testing::TestWithParam<StuckCase> {
   protected:
    TempDir Dir;
    void SetUp() override {
        ResetAll();
        DoorSession.ProgramDirectory = Dir.Path;
    }
};

TEST_P(StuckLock, EndsTheVisitAtOnceWithTheReason) {
    const StuckCase& c = GetParam();
    const std::string lock = Dir.File("wait");
    c.Make(lock);
    struct stat before;
    ASSERT_EQ(lstat(lock.c_str(), &before), 0);
    const int64_t start = MillisSinceMidnight();
    PlatformSetup.ConsoleStderrCopy = true;
    ::testing::internal::CaptureStderr();
    int exit = -1;
    {
        RefusingDirectory refusing;
        if (!c.Refusing) Os = refusing.Saved;
        exit = RunBody(TakeAndRelease);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit, DosAccessDenied);
    EXPECT_LE(MillisSinceMidnight() - start, c.WaitedMs);
    EXPECT_EQ(Count(said, c.Said), 1u) << said;
    EXPECT_NE(said.find(lock), std::string::npos) << said;
    EXPECT_NE(said.find("Runtime error 5"), std::string::npos) << said;
    EXPECT_FALSE(Frame.LockHeld);
    struct stat after;
    ASSERT_EQ(lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

INSTANTIATE_TEST_SUITE_P(EachKind, StuckLock, ::testing::ValuesIn(StuckCases),
                         [](const ::testing::TestParamInfo<StuckCase>& info) {
                             return std::string(info.param.Name);
                         });

// Another node's live lock that is never let go: the door's watch ends the wait with the time
// limit, or with the carrier once the caller hangs up, each as its forced exit; the holder's
// file is left alone, and the exit procedures' own wait is given up without a second exit.
struct Watched : ::testing::Test {
    TempDir Dir;
    int Holder = -1;
    void SetUp() override {
        StartDoorForTest(false, 120);
        DoorSession.ProgramDirectory = Dir.Path;
        WritePlayerFile(Dir.File("PLAYER.DAT"), {MakeHostRecord("Ann", 3, 10)});
        DoorSession.HostRecordPath = Dir.File("PLAYER.DAT");
        Frame.LockWaitHook = WatchLockWait;
        WriteWholeFile(Dir.File("wait"), "4242\n");
        Holder = ::open(Dir.File("wait").c_str(), O_RDONLY);
        ASSERT_EQ(::flock(Holder, LOCK_EX | LOCK_NB), 0);
    }
    void TearDown() override { ::close(Holder); }
    static void WaitTwice() {
        ExitChain.ExitProc = [] { TakeLock(); };  // as the module's exit procedure would
        TakeLock();
    }
};

TEST_F(Watched, TimeLimitEndsTheWait) {
    const int64_t start = MillisSinceMidnight();
    PlatformSetup.ConsoleStderrCopy = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunBody(WaitTwice), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(DoorSession.End, VisitEnd::TimeLimit);
    EXPECT_GE(MillisSinceMidnight() - start, 120000);
    EXPECT_LE(MillisSinceMidnight() - start, 120000 + 2500);
    EXPECT_EQ(Count(said, "Time limit exceeded"), 1u) << said;
    EXPECT_EQ(ReadWholeFile(Dir.File("wait")), "4242\n");
}

TEST_F(Watched, CarrierLossEndsTheWait) {
    MemoryLineHangUpAfter(0);
    PlatformSetup.ConsoleStderrCopy = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunBody(WaitTwice), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(DoorSession.End, VisitEnd::CarrierLost);
    EXPECT_EQ(Count(said, "Carrier Dropped"), 1u) << said;
    const HostRecord saved = ReadPlayerRecord(Dir.File("PLAYER.DAT"), 0);
    EXPECT_EQ(saved.EmergencyClearA, 0);
    EXPECT_EQ(saved.EmergencyClearB, 0);
    EXPECT_EQ(ReadWholeFile(Dir.File("wait")), "4242\n");
}

}  // namespace
