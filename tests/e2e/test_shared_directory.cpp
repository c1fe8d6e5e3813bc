// A door directory and a host directory of mode 1777 shared with another local user: the node
// runs as uid 1501, the planter is uid 1502. A link planted under one of the node's file names
// leaves its target alone, a FIFO holds no node past a hang-up and no --check, a lock file the
// planter left is used where it lies, and temporary names the planter makes first cost no
// record. The tests run as root to set the owners up.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/caller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t DoorUser = 1501, Planter = 1502;

const CallerScript PlainVisit = {
    {"enter the chapel?", "Y"}, {"[T,S,H,L,?]", "L"}, {"You leave the chapel...", ""}};
// Reads the notes on the icon, then leaves.
const CallerScript ReadingVisit = {{"enter the chapel?", "Y"}, {"[T,S,H,L,?]", "H"},
                                   {"[R,L,G,?]", "R"},         {"[R,L,G,?]", "G"},
                                   {"[T,S,H,L,?]", "L"},       {"You leave the chapel...", ""}};
// Leaves a wish, then leaves: the daily file, the wish list and the drop file are rewritten.
const CallerScript WishingVisit = {{"enter the chapel?", "Y"},
                                   {"[T,S,H,L,?]", "H"},
                                   {"[R,L,G,?]", "L"},
                                   {"Enter your wish.", "nothing squatted\r"},
                                   {"Leave this note here?", "y"},
                                   {"[R,L,G,?]", "G"},
                                   {"[T,S,H,L,?]", "L"},
                                   {"You leave the chapel...", ""}};

std::string VictimText() {
    std::string text;
    for (int i = 0; i < 80; ++i)
        text += "the door user's secret line " + std::to_string(i) + "\r\n";
    return text;
}

// Both directories 1777, every file in them the door user's; the door user's own file
// elsewhere, which a planted link points at.
struct Shared {
    ModuleHost Module{2, 10, 1500};
    TempDir Away;
    std::string Victim = Away.File("secret.txt");
    Shared() {
        WriteTodayStamp(Module.ModuleDir.Path);
        for (const std::string& dir : {Module.ModuleDir.Path, Module.HostDir.Path}) {
            EXPECT_EQ(chmod(dir.c_str(), 01777), 0);
            for (const auto& e : fs::directory_iterator(dir))
                EXPECT_EQ(lchown(e.path().c_str(), DoorUser, DoorUser), 0);
        }
        EXPECT_EQ(chmod(Module.Program().c_str(), 0755), 0);
        EXPECT_EQ(chmod(Away.Path.c_str(), 0755), 0);
        WriteWholeFile(Victim, VictimText());
        EXPECT_EQ(chown(Victim.c_str(), DoorUser, DoorUser), 0);
    }
    std::string PathOf(const std::string& name, bool inHost) const {
        return inHost ? Module.HostDir.File(name) : Module.ModuleDir.File(name);
    }
    // As the planter would: the name taken first, the entry the planter's.
    void Plant(const std::string& path, bool fifo) const {
        fs::remove(path);
        if (fifo) {
            EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
            EXPECT_EQ(chmod(path.c_str(), 0666), 0);  // anyone's to open, past the umask
        } else {
            EXPECT_EQ(symlink(Victim.c_str(), path.c_str()), 0);
        }
        EXPECT_EQ(lchown(path.c_str(), Planter, Planter), 0);
    }
    // Node 1, with the drop file as the host wrote it, or anew with `minutes`.
    Caller Start(const CallerScript* script, int minutes = 0,
                 const std::vector<std::string>& env = {}) const {
        if (minutes > 0) {
            Module.WriteDropFile(0, minutes);
            EXPECT_EQ(lchown(Module.HostDir.File("INFO.1").c_str(), DoorUser, DoorUser), 0);
        }
        Launch l = Module.LaunchFor(0, std::to_string(QuietSeed()));
        l.RunAsUid = DoorUser;
        l.Env = env;
        l.CaptureErrors = true;
        return StartCaller(l, script);
    }
    // ostrel --check as the door user; false when it did not return within `limit`.
    bool CheckReturns(std::chrono::milliseconds limit) const {
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (setgroups(0, nullptr) != 0 || setgid(DoorUser) != 0 || setuid(DoorUser) != 0)
                _exit(200);
            execl(Module.Program().c_str(), "ostrel", "--check", "1", Module.HostDir.Path.c_str(),
                  static_cast<char*>(nullptr));
            _exit(201);
        }
        const auto giveUp = SteadyClock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (SteadyClock::now() > giveUp) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    }
};

bool SkipUnlessRoot() {
    return geteuid() != 0;
}

// Drives `c` to its end: if it is still running after `reach` (long enough to meet the planted
// file), it is sent SIGHUP and must end within 3 s of it. Returns whether it ended.
// Pumps `c` for `limit` or until it ends, without killing it.
void PumpFor(Caller& c, std::chrono::milliseconds limit) {
    const auto until = SteadyClock::now() + limit;
    while (c.Running() && SteadyClock::now() < until) PumpRound({&c}, 20);
}

bool EndsOrHangsUp(Caller& c, std::chrono::milliseconds reach) {
    PumpFor(c, reach);
    if (!c.Running()) return true;
    kill(c.Pid, SIGHUP);
    return DriveCallers({&c}, 3s);
}

struct PlantCase {
    const char* Name;
    const char* File;
    bool InHost;
    const CallerScript* Script;
    int Exit;  // of the visit
};

const PlantCase PlantCases[] = {
    {"Templist", "templist.dat", false, &PlainVisit, 5},
    {"DayStamp", "ostrtime.dat", false, &PlainVisit, 5},
    {"DailyFile", "osplayer.dat", false, &PlainVisit, 5},
    {"WishList", "wishlist.dat", false, &ReadingVisit, 5},
    {"Log", "ostrel.log", false, &PlainVisit, 0},
    {"DropFile", "INFO.1", true, &PlainVisit, 0},
    {"PlayerFile", "PLAYER.DAT", true, &PlainVisit, 5},
};

void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.Name;
}

class PlantedLink : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedLink, LeavesItsTargetAlone) {
    if (SkipUnlessRoot()) GTEST_SKIP() << "runs the node and the planter as other users";
    const PlantCase& c = GetParam();
    Shared s;
    const std::string path = s.PathOf(c.File, c.InHost);
    s.Plant(path, false);
    Caller node = s.Start(c.Script);
    ASSERT_TRUE(DriveCallers({&node}, 30s));
    EXPECT_TRUE(node.ExitedWith(c.Exit)) << node.Status << node.Errors;
    EXPECT_EQ(ReadWholeFile(s.Victim), VictimText()) << "written through the planter's link";
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(node.Seen.find("secret line"), std::string::npos) << "the target shown";
    if (c.Exit == 5 || c.InHost) {
        EXPECT_NE(node.Errors.find(" is a link of another user in a directory others may write"),
                  std::string::npos)
            << node.Errors;
    }
}

INSTANTIATE_TEST_SUITE_P(AsEachFile, PlantedLink, ::testing::ValuesIn(PlantCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class PlantedFifo : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedFifo, HoldsNoNodeAndNoCheck) {
    if (SkipUnlessRoot()) GTEST_SKIP() << "runs the node and the planter as other users";
    const PlantCase& c = GetParam();
    Shared s;
    const std::string path = s.PathOf(c.File, c.InHost);
    s.Plant(path, true);
    Caller node = s.Start(c.Script);
    ASSERT_TRUE(EndsOrHangsUp(node, 8s)) << "still held after SIGHUP";
    EXPECT_TRUE(node.ExitedWith(c.Exit)) << node.Status << node.Errors;
    if (c.Exit == 5 || c.InHost) {
        EXPECT_NE(node.Errors.find("is a FIFO, not a regular file"), std::string::npos)
            << node.Errors;
    }
    EXPECT_TRUE(s.CheckReturns(3s)) << "--check held by the FIFO";
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(AsEachFile, PlantedFifo, ::testing::ValuesIn(PlantCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PlantedLock, FifoAsTheLockEndsTheVisitAtOnce) {
    if (SkipUnlessRoot()) GTEST_SKIP() << "runs the node and the planter as other users";
    Shared s;
    s.Plant(s.PathOf("wait", false), true);
    Caller node = s.Start(&PlainVisit);
    ASSERT_TRUE(EndsOrHangsUp(node, 8s)) << "still held after SIGHUP";
    EXPECT_TRUE(node.ExitedWith(5)) << node.Status << node.Errors;
    EXPECT_NE(node.Errors.find("wait is a FIFO, not a regular file"), std::string::npos)
        << node.Errors;
    EXPECT_TRUE(s.CheckReturns(3s));
}

// The planter's empty lock, older than the age limit and not held: another user's file in a
// sticky directory, which this node may not remove. Its kernel lock serves as the lock, so the
// visit goes on without a word, and the file stays the planter's.
TEST(PlantedLock, ForeignLeftLockIsTakenOverWhereItLies) {
    if (SkipUnlessRoot()) GTEST_SKIP() << "runs the node and the planter as other users";
    Shared s;
    const std::string lock = s.PathOf("wait", false);
    WriteWholeFile(lock, "");
    ASSERT_EQ(lchown(lock.c_str(), Planter, Planter), 0);
    const timespec old[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), old, 0), 0);
    Caller node = s.Start(&PlainVisit);
    ASSERT_TRUE(DriveCallers({&node}, 15s)) << "the visit went on waiting";
    EXPECT_TRUE(node.ExitedWith(0)) << node.Status << node.Errors;
    EXPECT_TRUE(node.Done()) << Printable(node.Seen);
    EXPECT_EQ(node.Errors.find("lock"), std::string::npos) << node.Errors;
    EXPECT_EQ(s.Module.DailyOf(s.Module.Daily(), 0).EnteredToday, 1);
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Planter);
    EXPECT_EQ(st.st_size, 0);
}

// The planter holds its lock with flock, as a live node would: the visit waits, but only while
// its caller is there and it has time left.
struct HeldLock {
    Shared S;
    int Fd = -1;
    HeldLock() {
        const std::string lock = S.PathOf("wait", false);
        WriteWholeFile(lock, "4242\n");
        EXPECT_EQ(lchown(lock.c_str(), Planter, Planter), 0);
        Fd = open(lock.c_str(), O_RDONLY);
        EXPECT_EQ(flock(Fd, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldLock() { close(Fd); }
};

TEST(PlantedLock, HeldLockEndsTheVisitOnCarrierLoss) {
    if (SkipUnlessRoot()) GTEST_SKIP() << "runs the node and the planter as other users";
    HeldLock h;
    Caller node = h.S.Start(&PlainVisit);
    PumpFor(node, 4s);  // past the start-up, into the day check's wait for the lock
    ASSERT_TRUE(node.Running()) << node.Errors;
    close(node.In);  // the caller hangs up
    node.In = -1;
    const auto gone = SteadyClock::now();
    ASSERT_TRUE(DriveCallers({&node}, 10s));
    EXPECT_LT(SteadyClock::now() - gone, 3s);
    EXPECT_TRUE(node.ExitedWith(0)) << node.Status << node.Errors;
    EXPECT_NE(node.Errors.find("Carrier Dropped"), std::string::npos) << node.Errors;
    const HostRecord saved = ReadPlayerRecord(h.S.Module.HostDir.File("PLAYER.DAT"), 0);
    EXPECT_EQ(saved.EmergencyClearA, 0);
    EXPECT_EQ(saved.EmergencyClearB, 0);
    EXPECT_EQ(ReadWholeFile(h.S.PathOf("wait", false)), "4242\n");
}

// The shortest time limit is a minute: where libfaketime can move the node's clocks (not under
// AddressSanitizer, whose runtime it stops) the minute passes at once while the node waits.
TEST(PlantedLock, HeldLockEndsTheVisitAtItsTimeLimit) {
    if (SkipUnlessRoot()) GTEST_SKIP() << "runs the node and the planter as other users";
    HeldLock h;
    const bool fake = FakeTimeUnusable().empty();
    const std::string offset = h.S.Away.File("offset");
    WriteWholeFile(offset, "+0\n");
    chmod(offset.c_str(), 0644);
    const auto start = SteadyClock::now();
    Caller node =
        h.S.Start(&PlainVisit, 1, fake ? FakeTimeEnv(offset) : std::vector<std::string>{});
    if (fake) {
        PumpFor(node, 4s);  // past the start-up, into the day check's wait for the lock
        ASSERT_TRUE(node.Running()) << "did not wait for the lock: " << node.Errors;
        WriteWholeFile(offset, "+70s\n");
    }
    ASSERT_TRUE(DriveCallers({&node}, 90s)) << "waited past the time limit";
    if (!fake) {
        EXPECT_GE(SteadyClock::now() - start, 55s);
    }
    EXPECT_TRUE(node.ExitedWith(0)) << node.Status << node.Errors;
    EXPECT_NE(node.Errors.find("Time limit exceeded"), std::string::npos) << node.Errors;
    EXPECT_EQ(ReadWholeFile(h.S.PathOf("wait", false)), "4242\n");
}

// The sysop keeps osplayer.dat elsewhere through a link of the directory's owner (root here):
// followed, the day's records land in the file it points at, and the link stays a link.
TEST(SysopsLink, ToTheDailyFileElsewhereStillWorks) {
    if (SkipUnlessRoot()) GTEST_SKIP() << "runs the node as another user";
    Shared s;
    const std::string kept = s.Away.File("osplayer.dat");
    WriteWholeFile(kept, "");
    ASSERT_EQ(chown(kept.c_str(), DoorUser, DoorUser), 0);
    ASSERT_EQ(chmod(s.Away.Path.c_str(), 0777), 0);
    fs::remove(kept);  // made by the visit's first run of the day, through the link
    const std::string link = s.PathOf("osplayer.dat", false);
    ASSERT_EQ(symlink(kept.c_str(), link.c_str()), 0);
    Caller node = s.Start(&PlainVisit);
    ASSERT_TRUE(DriveCallers({&node}, 30s));
    EXPECT_TRUE(node.ExitedWith(0)) << node.Status << node.Errors;
    EXPECT_TRUE(fs::is_symlink(link));
    const std::string daily = ReadWholeFile(kept);
    ExpectWholeDailyFile(daily, "through the sysop's link");
    EXPECT_EQ(s.Module.DailyOf(daily, 0).EnteredToday, 1);
}

// The planter makes the temporary names of the node's rewrites first, as "<file>.<pid>-<n>.tmp"
// for the node's pid (which `wait` and /proc show): the visit keeps its daily record, its wish
// and its drop file, and the planter's files stay as they were.
TEST(SquattedNames, CostNoRecord) {
    if (SkipUnlessRoot()) GTEST_SKIP() << "runs the node and the planter as other users";
    Shared s;
    struct stat drop;
    ASSERT_EQ(stat(s.PathOf("INFO.1", true).c_str(), &drop), 0);
    Caller node = s.Start(&WishingVisit);
    std::vector<std::string> squats;
    for (const auto& [name, inHost] :
         {std::pair{"osplayer.dat", false}, {"wishlist.dat", false}, {"INFO.1", true}}) {
        for (int n = 1; n <= 200; ++n) {
            const std::string path = s.PathOf(std::string(name) + "." + std::to_string(node.Pid) +
                                                  "-" + std::to_string(n) + ".tmp",
                                              inHost);
            WriteWholeFile(path, "squatted\r\n");
            ASSERT_EQ(lchown(path.c_str(), Planter, Planter), 0);
            squats.push_back(path);
        }
    }
    ASSERT_TRUE(DriveCallers({&node}, 60s));
    EXPECT_TRUE(node.ExitedWith(0)) << node.Status << node.Errors;
    EXPECT_TRUE(node.Done()) << Printable(node.Seen);
    const DailyRecord daily = s.Module.DailyOf(s.Module.Daily(), 0);
    EXPECT_EQ(daily.EnteredToday, 1);
    const std::string notes = ReadWholeFile(s.PathOf("wishlist.dat", false));
    EXPECT_NE(notes.find("`2[`0Knight0`2]`3 nothing squatted\r\n"), std::string::npos) << notes;
    struct stat dropAfter;
    ASSERT_EQ(stat(s.PathOf("INFO.1", true).c_str(), &dropAfter), 0);
    EXPECT_NE(dropAfter.st_ino, drop.st_ino) << "the drop file was not written back";
    for (const std::string& path : squats) {
        EXPECT_EQ(ReadWholeFile(path), "squatted\r\n") << path;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, Planter);
    }
}

}  // namespace
