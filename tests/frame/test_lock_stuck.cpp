// A lock file no node can ever take (not a regular file, or another user's that this node may
// not remove and no kernel lock tells about) ends the visit at once with the reason, said once;
// another user's that a dead node left is used where it lies; a live holder is waited for only
// while the caller is there and has time left.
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

// What the directory refuses: removals and renames, as a sticky directory refuses them for
// another user's file, and with NoKernelLocks the file system's kernel locks as well.
enum class Refusing { Nothing, Removal, RemovalAndKernelLocks };

struct RefusingDirectory {
    static int Refuse(const char*) { return -EPERM; }
    static int RefuseRename(const char*, const char*) { return -EPERM; }
    static int NoLock(int) { return -ENOLCK; }
    OsLayer Saved = Os;
    explicit RefusingDirectory(Refusing what) {
        if (what == Refusing::Nothing) return;
        Os.Remove = Refuse;
        Os.Rename = RefuseRename;
        if (what == Refusing::RemovalAndKernelLocks) Os.Lock = NoLock;
    }
    ~RefusingDirectory() { Os = Saved; }
};

struct StuckCase {
    const char* Name;
    void (*Make)(const std::string& lock);
    Refusing Refuses;
    int64_t WaitedMs;  // before the visit ends
    const char* Said;  // part of the reason told
    bool LeftAsItWas;  // the thing under the name is still there
};

const StuckCase StuckCases[] = {
    {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, Refusing::Nothing,
     0, "is a FIFO, not a regular file", true},
    {"Link", [](const std::string& p) { ASSERT_EQ(symlink("/etc/passwd", p.c_str()), 0); },
     Refusing::Nothing, 0, "is a symbolic link, not a regular file", true},
    {"Directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
     Refusing::Nothing, 0, "is a directory, not a regular file", true},
    // Another user's where no kernel lock can tell: removed once aged, or refused then.
    {"AnotherUsersWithoutKernelLocks", [](const std::string& p) { WriteWholeFile(p, ""); },
     Refusing::RemovalAndKernelLocks, AbandonedLockSeconds * 1000LL + 1000,
     "left by another user and cannot be removed", true},
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.Name;
}

class StuckLockBase : public ::testing::Test {
   protected:
    TempDir Dir;
    void SetUp() override {
        ResetAll();
        DoorSession.ProgramDirectory = Dir.Path;
    }
};

class StuckLock : public StuckLockBase, public ::testing::WithParamInterface<StuckCase> {};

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
        RefusingDirectory refusing(c.Refuses);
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

// Another user's file left by a node that died (the kernel lock free), which the directory
// refuses to remove: its kernel lock is the lock, held while the lock is and let go with it,
// and the file stays as it was, without a word.
struct InPlaceCase {
    const char* Name;
    const char* Text;  // in the file
    int64_t WaitedMs;  // at most, before it is taken
};

const InPlaceCase InPlaceCases[] = {
    {"DeadHolder", "4242\n", 0},                                 // a process named: at once
    {"OlderVersion", "", AbandonedLockSeconds * 1000LL + 1000},  // empty: once aged
};

void PrintTo(const InPlaceCase& c, std::ostream* os) {
    *os << c.Name;
}

class InPlaceLock : public StuckLockBase, public ::testing::WithParamInterface<InPlaceCase> {};

bool KernelLockFree(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
}

// What the run saw while it held the lock.
struct {
    std::string Lock;
    bool Held = false;
    bool KernelLockHeld = false;
} Taken;

void TakeLookAndRelease() {
    TakeLock();
    Taken.Held = Frame.LockHeld;
    Taken.KernelLockHeld = !KernelLockFree(Taken.Lock);
    ReleaseLock();
}

TEST_P(InPlaceLock, IsTakenOverWhereItLies) {
    const InPlaceCase& c = GetParam();
    Taken = {Dir.File("wait"), false, false};
    WriteWholeFile(Taken.Lock, c.Text);
    struct stat before;
    ASSERT_EQ(lstat(Taken.Lock.c_str(), &before), 0);
    const int64_t start = MillisSinceMidnight();
    PlatformSetup.ConsoleStderrCopy = true;
    ::testing::internal::CaptureStderr();
    int exit = -1;
    {
        RefusingDirectory refusing(Refusing::Removal);
        exit = RunBody(TakeLookAndRelease);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit, 0) << said;
    EXPECT_LE(MillisSinceMidnight() - start, c.WaitedMs);
    EXPECT_TRUE(Taken.Held);
    EXPECT_TRUE(Taken.KernelLockHeld) << "another node could have taken it at the same time";
    EXPECT_EQ(said, "");
    EXPECT_FALSE(Frame.LockHeld);
    EXPECT_TRUE(KernelLockFree(Taken.Lock)) << "not let go with the lock";
    struct stat after;
    ASSERT_EQ(lstat(Taken.Lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadWholeFile(Taken.Lock), c.Text);
}

// Removed by its owner or root while held where it lies, so that another node could take a lock
// of its own: the loss is said at the release, as for a lock of this node's own.
TEST_F(StuckLockBase, ALockInPlaceGoneByHandIsSaidAtRelease) {
    const std::string lock = Dir.File("wait");
    WriteWholeFile(lock, "4242\n");
    PlatformSetup.ConsoleStderrCopy = true;
    ::testing::internal::CaptureStderr();
    int exit = -1;
    {
        RefusingDirectory refusing(Refusing::Removal);
        exit = RunBody([] {
            TakeLock();
            ASSERT_TRUE(Frame.LockInPlace);
            ASSERT_EQ(::unlink(Frame.LockFile.Path.c_str()), 0);
            ReleaseLock();
        });
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit, 0) << said;
    EXPECT_FALSE(Frame.LockHeld);
    EXPECT_NE(said.find("lock file wait was taken from this node"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(EachKind, InPlaceLock, ::testing::ValuesIn(InPlaceCases),
                         [](const ::testing::TestParamInfo<InPlaceCase>& info) {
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
