// The lock file wait: what a node does with each kind of lock it finds (another node's, live
// or dead, an older version's), how it lets go of its own, and the lock's error paths. Another
// node's kernel lock is an open file description of the test's own with flock on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/harness.h"

namespace {

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    return names;
}

std::string ScreenText() {
    std::string text;
    for (int row = 1; row <= ScreenRows; ++row) text += ScreenRowText(row) + "\n";
    return text;
}

// The other node: holds a lock file with its kernel lock for a while of the test clock.
struct OtherNode {
    std::string Path;
    int Fd = -1;
    int64_t LetGoAtMs = -1;  // MillisSinceMidnight when it releases (removes) its lock
    bool RemovedAtLetGo = true;
    void Hold(const std::string& path, const std::string& contents, bool kernelLock) {
        Path = path;
        WriteWholeFile(path, contents);
        Fd = ::open(path.c_str(), O_RDONLY);
        if (kernelLock) {
            EXPECT_EQ(::flock(Fd, LOCK_EX | LOCK_NB), 0);
        }
    }
    void LetGo() {
        if (Fd < 0) return;
        if (RemovedAtLetGo) ::unlink(Path.c_str());
        ::close(Fd);
        Fd = -1;
    }
    ~OtherNode() {
        if (Fd >= 0) ::close(Fd);
    }
};
OtherNode Other;

// Runs in every pause of the waiting node.
void OtherNodeAtWork() {
    if (Other.LetGoAtMs >= 0 && MillisSinceMidnight() >= Other.LetGoAtMs) Other.LetGo();
}

class LockFile : public ::testing::Test {
   protected:
    TempDir Dir;
    int64_t Start = 0;
    void SetUp() override {
        ResetAll();
        DoorSession.ProgramDirectory = Dir.Path;
        Other = OtherNode{};
        Timing.BeforeWaitHook = OtherNodeAtWork;
        Start = MillisSinceMidnight();
    }
    void TearDown() override {
        Timing.BeforeWaitHook = nullptr;
        Other.LetGo();
        FaultClear();
    }
    std::string Lock() const { return Dir.File("wait"); }
    int64_t Waited() const { return MillisSinceMidnight() - Start; }
    // The lock this run holds has its kernel lock and this process's id.
    void ExpectOwnLock() {
        ASSERT_TRUE(Frame.LockHeld);
        EXPECT_EQ(ReadWholeFile(Lock()), std::to_string(getpid()) + "\n");
        int probe = ::open(Lock().c_str(), O_RDONLY);
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);  // held by the run
        ::close(probe);
    }
};

struct Found {
    const char* Name;
    const char* Contents;
    bool KernelLock;       // the other node's kernel lock is held
    int64_t LetGoAfterMs;  // the other node releases after this long, or -1: never
    int64_t WaitedMinMs, WaitedMaxMs;
};

void PrintTo(const Found& c, std::ostream* os) {
    *os << c.Name;
}

const int64_t Abandoned = AbandonedLockSeconds * 1000LL;
const Found Finds[] = {
    // Killed holding it: the kernel let go, the file names the dead process.
    {"DeadHolder", "4242\n", false, -1, 0, 0},
    {"DeadHolderNoLineEnd", "4242", false, -1, 0, 0},
    // Alive, however slow: waited for, the age never counts. It lets go in a pause, the next
    // look after it takes the lock.
    {"LiveHolderPastTheAgeLimit", "4242\n", true, Abandoned + 30000, Abandoned + 30500,
     Abandoned + 30500},
    {"LiveHolderWithoutItsId", "", true, Abandoned * 3, Abandoned * 3 + 500, Abandoned * 3 + 500},
    {"LiveHolderQuick", "4242\n", true, 1200, 2000, 2000},
    // No holder named and no kernel lock: an older version's, taken over once aged.
    {"OlderVersionsLock", "", false, -1, Abandoned, Abandoned + 2000},
    {"SomethingElse", "not a process\n", false, -1, Abandoned, Abandoned + 2000},
};

class LockFound : public LockFile, public ::testing::WithParamInterface<Found> {};

TEST_P(LockFound, IsWaitedForOrTakenOverAsItsHolderDeserves) {
    const Found& c = GetParam();
    Other.Hold(Lock(), c.Contents, c.KernelLock);
    if (c.LetGoAfterMs >= 0) Other.LetGoAtMs = Start + c.LetGoAfterMs;
    TakeLock();
    EXPECT_GE(Waited(), c.WaitedMinMs);
    EXPECT_LE(Waited(), c.WaitedMaxMs);
    ExpectOwnLock();
    ReleaseLock();
    EXPECT_FALSE(std::filesystem::exists(Lock()));
    EXPECT_EQ(Names(Dir.Path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EachKind, LockFound, ::testing::ValuesIn(Finds),
                         [](const ::testing::TestParamInfo<Found>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(LockFile, ReleaseRemovesOnlyTheRunsOwnFile) {
    // Removed by hand while held, then a new node's lock under the name: left alone, and the
    // loss is said, not reported as a missing file.
    TakeLock();
    ASSERT_EQ(::unlink(Lock().c_str()), 0);
    Other.Hold(Lock(), "4242\n", true);
    PlatformSetup.ConsoleStderrCopy = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunBody(ReleaseLock), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("lock file wait was taken from this node"), std::string::npos) << said;
    EXPECT_FALSE(Frame.LockHeld);
    EXPECT_EQ(ReadWholeFile(Lock()), "4242\n");
}

TEST_F(LockFile, DropQuietlyLeavesAnotherNodesFile) {
    TakeLock();
    ASSERT_EQ(::unlink(Lock().c_str()), 0);
    Other.Hold(Lock(), "4242\n", true);
    DropLockQuietly();
    EXPECT_FALSE(Frame.LockHeld);
    EXPECT_EQ(ReadWholeFile(Lock()), "4242\n");
}

TEST_F(LockFile, ALockGoneByHandIsSaidAtRelease) {
    TakeLock();
    ASSERT_EQ(::unlink(Lock().c_str()), 0);
    EXPECT_EQ(RunBody(ReleaseLock), 0);
    EXPECT_FALSE(Frame.LockHeld);
    EXPECT_NE(ScreenText().find("taken from this node"), std::string::npos);
}

// The lock file as a node killed between two of the lock's operations would leave it: it is
// looked at after each one. An empty file would hold every other node up for the age limit.
struct LockWatch {
    static inline OsLayer Real;
    static inline std::string Path;
    static inline int Unnamed = 0;
    static void Look() {
        if (std::filesystem::exists(Path) && ReadWholeFile(Path).empty()) ++Unnamed;
    }
    LockWatch(const std::string& path) {
        Real = Os;
        Path = path;
        Unnamed = 0;
        Os.Open = [](const char* p, int f, int m) {
            int r = Real.Open(p, f, m);
            Look();
            return r;
        };
        Os.Lock = [](int fd) {
            int r = Real.Lock(fd);
            Look();
            return r;
        };
        Os.Write = [](int fd, const void* b, size_t n) {
            long r = Real.Write(fd, b, n);
            Look();
            return r;
        };
        Os.Link = [](const char* a, const char* b) {
            int r = Real.Link(a, b);
            Look();
            return r;
        };
        Os.Close = [](int fd) {
            int r = Real.Close(fd);
            Look();
            return r;
        };
    }
    ~LockWatch() { Os = Real; }
};

TEST_F(LockFile, IsNeverSeenWithoutItsHoldersIdWhileTaken) {
    for (const char* left : {"", "4242\n"}) {
        SCOPED_TRACE(*left ? "a dead holder's lock left" : "no lock left");
        if (*left) WriteWholeFile(Lock(), left);
        {
            LockWatch watch(Lock());
            TakeLock();
            EXPECT_EQ(LockWatch::Unnamed, 0);
        }
        ExpectOwnLock();
        EXPECT_EQ(RunBody(ReleaseLock), 0);
    }
}

struct LockStep {
    const char* Name;
    const char* Left;  // the lock file found, or nullptr
    FileOp Op;
    int Nth;
    int Exit;          // of the run: the error, or 0 when the lock is taken all the same
    int64_t WaitedMs;  // before the lock was taken
};

void PrintTo(const LockStep& c, std::ostream* os) {
    *os << c.Name;
}

// The lock's own operations made to fail: a creation that fails ends the run with its error and
// leaves no file; a look at another's lock that fails counts as a live holder, looked at again
// after a pause; a kernel lock refused to the creator leaves the file alone to do the locking.
const LockStep Steps[] = {
    {"CreateRefused", nullptr, FileOp::Open, 1, DosAccessDenied, 0},
    {"CreateFailsAfterTheTakeOver", "4242\n", FileOp::Open, 3, DosAccessDenied, 0},
    {"KernelLockRefusedToTheCreator", nullptr, FileOp::Lock, 1, 0, 0},
    {"IdNotWritten", nullptr, FileOp::Write, 1, 0, 0},
    {"LookAtTheLeftLockFails", "4242\n", FileOp::Open, 2, 0, 500},
    {"KernelLockOfTheLeftLockFails", "4242\n", FileOp::Lock, 2, 0, 500},
    {"StaleLockStatFails", "4242\n", FileOp::Stat, 1, 0, 500},
    {"StaleLockStatFailsLater", "4242\n", FileOp::Stat, 2, 0, 500},
    {"IdReadFails", "4242\n", FileOp::Read, 1, 0, 500},
    {"RemovalOfTheLeftLockFails", "4242\n", FileOp::Delete, 1, 0, 500},
};

class LockFaults : public LockFile, public ::testing::WithParamInterface<LockStep> {};

void TakeAndRelease() {
    TakeLock();
    FaultClear();
    ReleaseLock();
}

TEST_P(LockFaults, EndTheRunOrWaitButLeaveNoLock) {
    const LockStep& c = GetParam();
    // The dead holder's file: its kernel lock went with it.
    if (c.Left != nullptr) WriteWholeFile(Lock(), c.Left);
    FaultArm(c.Op, c.Nth, c.Exit != 0 ? c.Exit : DosWriteFailed);
    PlatformSetup.ConsoleStderrCopy = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunBody(TakeAndRelease), c.Exit);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (c.Exit != 0) {
        EXPECT_NE(said.find("Runtime error " + std::to_string(c.Exit)), std::string::npos);
    } else {
        EXPECT_EQ(Waited(), c.WaitedMs);
        EXPECT_EQ(said, "");
    }
    EXPECT_FALSE(Frame.LockHeld);
    EXPECT_FALSE(std::filesystem::exists(Lock()));
}

INSTANTIATE_TEST_SUITE_P(EachStep, LockFaults, ::testing::ValuesIn(Steps),
                         [](const ::testing::TestParamInfo<LockStep>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
