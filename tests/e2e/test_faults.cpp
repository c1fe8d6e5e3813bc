// Faults: real nodes killed with SIGKILL at random moments (start-up, holding the lock, in a
// write-back, waiting for a key) while other nodes go on. No kill may leave a file torn, and a
// lock left by a killed node may hold the others up no longer than until it counts as abandoned.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "frame/frame_bytes.h"
#include "support/caller.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int Players = 16;
constexpr int VisitsEach = 13;     // 208 visits in all
constexpr int32_t Donation = 401;  // above the measure of level 1: a charm point each visit

std::string WishOf(int player, int visit) {
    return "wish " + std::to_string(player) + "-" + std::to_string(visit);
}

// Priest, a wish, then the rich player's donation on the way out: every visit writes the daily
// file, the wish list, the host record and the drop file.
CallerScript FaultVisit(int player, int visit) {
    return {{"enter the chapel?", "Y"},
            {"[T,S,H,L,?]", "T"},
            {"[T,S,H,L,?]", "H"},
            {"[R,L,G,?]", "L"},
            {"Enter your wish.", WishOf(player, visit) + "\r"},
            {"Leave this note here?", "y"},
            {"[R,L,G,?]", "G"},
            {"[T,S,H,L,?]", "L"},
            {"How much will you donate?", std::to_string(Donation) + "\r"},
            {"You get 1 charmpoint.", ""}};
}

enum class Kill { None, AtRandom, AtPrompt, HoldingLock, InWriteBack };
const char* const KillNames[] = {"none", "at a random moment", "waiting for a key",
                                 "holding the lock", "in a write-back"};

struct Player {
    Caller Run;
    CallerScript Script;
    int Visit = 0;
    int Saved = 0;  // visits whose host record is in PLAYER.DAT
    int SavedAtStart = 0;
    Kill Mode = Kill::None;
    SteadyClock::time_point KillAt;
};

// A lock left by a killed holder: when it was made and when it went away.
struct LeftLock {
    ino_t Inode;
    SteadyClock::time_point KilledAt;
    long ClearedAfterMs = -1;
};

struct Faults {
    ModuleHost Module{Players, 1, 1000000};
    std::string Seed = std::to_string(QuietSeed());
    std::mt19937 Draw{20261222};
    std::vector<Player> Nodes = std::vector<Player>(Players);
    int Counts[5] = {};
    int LockKillsWanted = 0, WriteBackKillsWanted = 0;
    std::vector<LeftLock> Locks;
    std::vector<std::string> Wishes;  // every note that may be in the list
    long LongestVisitMs = 0;
    long LongestUnheldMs = 0;
    bool DailyMade = false;

    Faults() {
        std::string notes;
        for (int i = 1; i <= 15; ++i) {
            Wishes.push_back("`2[`0Elder`2]`3 note " + std::to_string(i));
            notes += Wishes.back() + "\r\n";
        }
        WriteWholeFile(Module.ModuleDir.File("wishlist.dat"), notes);
    }

    HostRecord After(int player, int visits) const {
        HostRecord r = Module.Records[size_t(player)];
        r.Gold -= Donation * visits;
        r.Charm = int16_t(r.Charm + visits);
        return r;
    }
    std::string LockPath() const { return Module.ModuleDir.File("wait"); }
};

bool SameRecord(const HostRecord& a, const HostRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every record of PLAYER.DAT is the one before its player's visit or the one after it.
void CheckPlayerFile(Faults& f) {
    const std::string path = f.Module.HostDir.File("PLAYER.DAT");
    for (int p = 0; p < Players; ++p) {
        Player& n = f.Nodes[size_t(p)];
        const HostRecord got = ReadPlayerRecord(path, p);
        if (SameRecord(got, f.After(p, n.Saved + 1)) && !n.Run.Running()) {
            ++n.Saved;
        } else if (!SameRecord(got, f.After(p, n.Saved)) &&
                   !SameRecord(got, f.After(p, n.Saved + 1))) {
            ADD_FAILURE() << "player " << p << " has a torn record after " << n.Saved
                          << " saved visits";
        }
    }
}

void CheckWishList(const Faults& f, const std::string& when) {
    const std::string text = ReadWholeFile(f.Module.ModuleDir.File("wishlist.dat"));
    size_t lines = 0, at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2, ++lines) {
        const std::string line = text.substr(at, end - at);
        EXPECT_TRUE(std::find(f.Wishes.begin(), f.Wishes.end(), line) != f.Wishes.end())
            << when << ": " << Printable(line);
    }
    EXPECT_EQ(lines, 15u) << when;
    EXPECT_EQ(at, text.size()) << when;
}

void CheckDropFile(const Faults& f, int player) {
    const std::string text =
        ReadWholeFile(f.Module.HostDir.File("INFO." + std::to_string(player + 1)));
    size_t lines = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 14u) << "INFO." << player + 1 << ": " << Printable(text);
    EXPECT_EQ(text.substr(0, std::to_string(player).size() + 2), std::to_string(player) + "\r\n");
}

// What each open descriptor of `pid` names, as /proc shows it. A file made without a name
// (O_TMPFILE) shows as "<dir>/#<inode> (deleted)", even once it is linked in.
std::vector<std::string> OpenNames(pid_t pid) {
    std::vector<std::string> names;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        char link[4096];
        ssize_t len = readlink((fds + "/" + e->d_name).c_str(), link, sizeof link - 1);
        if (len > 0) names.emplace_back(link, size_t(len));
    }
    closedir(d);
    return names;
}

std::string NamelessName(const std::string& dir, ino_t inode) {
    return dir + "#" + std::to_string(inode) + " (deleted)";
}

pid_t HolderOf(const Faults& f, const std::string& path) {
    struct stat st;
    const std::string nameless =
        ::stat(path.c_str(), &st) == 0 ? NamelessName(DirectoryOf(path), st.st_ino) : "";
    for (const Player& n : f.Nodes) {
        if (!n.Run.Running()) continue;
        for (const std::string& name : OpenNames(n.Run.Pid))
            if (name == path || name == nameless) return n.Run.Pid;
    }
    return -1;
}

// The writer named by a temporary file "<base>.<pid>-<n>.tmp" of `base`, or -1.
pid_t WriterNamed(const std::string& name, const std::string& base) {
    if (name.rfind(base + ".", 0) != 0 || name.size() < 4 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return -1;
    return pid_t(std::atoi(name.c_str() + base.size() + 1));
}

// A node writing a nameless temporary file in `dir` (not the lock file, which is one too).
pid_t NamelessWriterIn(const Faults& f, const std::string& dir) {
    struct stat lock;
    const std::string lockName =
        ::stat(f.LockPath().c_str(), &lock) == 0 ? NamelessName(dir, lock.st_ino) : "";
    for (const Player& n : f.Nodes) {
        if (!n.Run.Running()) continue;
        for (const std::string& name : OpenNames(n.Run.Pid)) {
            if (name.rfind(dir + "#", 0) == 0 && name != lockName && name.size() > 10 &&
                name.compare(name.size() - 10, 10, " (deleted)") == 0)
                return n.Run.Pid;
        }
    }
    return -1;
}

// A write-back in progress: the temporary file of the daily file, the wish list or a drop file
// names its writer, or is a nameless file the writer holds open.
pid_t WriterOf(const Faults& f) {
    for (const auto& e : fs::directory_iterator(f.Module.ModuleDir.Path)) {
        const std::string name = e.path().filename().string();
        for (const char* base : {"osplayer.dat", "wishlist.dat"})
            if (pid_t pid = WriterNamed(name, base); pid > 0) return pid;
    }
    for (const auto& e : fs::directory_iterator(f.Module.HostDir.Path)) {
        const std::string name = e.path().filename().string();
        for (int p = 0; p < Players; ++p) {
            const pid_t pid = WriterNamed(name, "INFO." + std::to_string(p + 1));
            if (pid > 0 && pid == f.Nodes[size_t(p)].Run.Pid && f.Nodes[size_t(p)].Run.Running())
                return pid;
        }
    }
    if (pid_t pid = NamelessWriterIn(f, f.Module.ModuleDir.Path); pid > 0) return pid;
    return NamelessWriterIn(f, f.Module.HostDir.Path);
}

// Left locks one at a time, with a breath between, so their waits do not pile up.
bool LockRecentlyLeft(const Faults& f) {
    if (f.Locks.empty()) return false;
    const LeftLock& l = f.Locks.back();
    return l.ClearedAfterMs < 0 ||
           SteadyClock::now() - l.KilledAt < milliseconds(l.ClearedAfterMs + 3000);
}

// Returns once each node has stopped (or ended), so none can move on while it is looked at.
void StopAll(const Faults& f) {
    for (const Player& n : f.Nodes)
        if (n.Run.Running()) kill(n.Run.Pid, SIGSTOP);
    for (const Player& n : f.Nodes) {
        siginfo_t info;
        if (n.Run.Running()) waitid(P_PID, id_t(n.Run.Pid), &info, WSTOPPED | WEXITED | WNOWAIT);
    }
}

void ContinueAll(const Faults& f) {
    for (const Player& n : f.Nodes)
        if (n.Run.Running()) kill(n.Run.Pid, SIGCONT);
}

// With every node stopped, kills the one that holds the lock or is writing a file back.
void KillInTheAct(Faults& f) {
    // A left lock needs nodes still coming along to clear it.
    const auto running = std::count_if(f.Nodes.begin(), f.Nodes.end(),
                                       [](const Player& n) { return n.Run.Running(); });
    if (LockRecentlyLeft(f) || running < 4) return;
    const bool locked = f.LockKillsWanted > 0 && fs::exists(f.LockPath());
    if (!locked && (f.WriteBackKillsWanted == 0 || WriterOf(f) < 0)) return;
    StopAll(f);
    pid_t victim = -1;
    Kill mode = Kill::HoldingLock;
    if (locked) victim = HolderOf(f, f.LockPath());
    if (victim < 0 && f.WriteBackKillsWanted > 0) {
        victim = WriterOf(f);
        mode = Kill::InWriteBack;
    }
    if (victim > 0) {
        kill(victim, SIGKILL);
        siginfo_t info;
        waitid(P_PID, id_t(victim), &info, WEXITED | WNOWAIT);  // its descriptors are closed
        ++f.Counts[int(mode)];
        --(mode == Kill::HoldingLock ? f.LockKillsWanted : f.WriteBackKillsWanted);
        struct stat st;
        if (HolderOf(f, f.LockPath()) < 0 && ::stat(f.LockPath().c_str(), &st) == 0)
            f.Locks.push_back({st.st_ino, SteadyClock::now()});
    }
    ContinueAll(f);
}

// How long left locks stood between `from` and `to`.
long HeldUpMs(const Faults& f, SteadyClock::time_point from, SteadyClock::time_point to) {
    long held = 0;
    for (const LeftLock& l : f.Locks) {
        const auto cleared =
            l.ClearedAfterMs < 0 ? to : l.KilledAt + milliseconds(l.ClearedAfterMs);
        const auto a = std::max(from, l.KilledAt), b = std::min(to, cleared);
        if (a < b) held += long(std::chrono::duration_cast<milliseconds>(b - a).count());
    }
    return held;
}

void WatchLeftLocks(Faults& f) {
    struct stat st;
    const bool present = ::stat(f.LockPath().c_str(), &st) == 0;
    for (LeftLock& l : f.Locks) {
        if (l.ClearedAfterMs >= 0 || (present && st.st_ino == l.Inode)) continue;
        l.ClearedAfterMs =
            long(std::chrono::duration_cast<milliseconds>(SteadyClock::now() - l.KilledAt).count());
    }
}

void StartVisit(Faults& f, int p) {
    Player& n = f.Nodes[size_t(p)];
    n.Script = FaultVisit(p, n.Visit);
    f.Wishes.push_back("`2[`0Knight" + std::to_string(p) + "`2]`3 " + WishOf(p, n.Visit));
    f.Module.WriteDropFile(p);
    n.SavedAtStart = n.Saved;
    std::uniform_int_distribution<int> pick(0, 99);
    const int roll = pick(f.Draw);
    n.Mode = roll < 45 ? Kill::None : roll < 65 ? Kill::AtRandom : Kill::AtPrompt;
    if (roll >= 85 && roll < 93) ++f.LockKillsWanted;
    if (roll >= 93) ++f.WriteBackKillsWanted;
    if (n.Mode == Kill::AtPrompt) {
        n.Script.resize(size_t(std::uniform_int_distribution<int>(1, 9)(f.Draw)));
    }
    n.KillAt =
        SteadyClock::now() + milliseconds(std::uniform_int_distribution<int>(0, 3000)(f.Draw));
    n.Run = StartCaller(f.Module.LaunchFor(p, f.Seed), &n.Script);
}

void KillOnSchedule(Faults& f) {
    const auto now = SteadyClock::now();
    for (Player& n : f.Nodes) {
        if (!n.Run.Running()) continue;
        const bool due = (n.Mode == Kill::AtRandom && now >= n.KillAt) ||
                         (n.Mode == Kill::AtPrompt && n.Run.Done() &&
                          now - n.Run.LastKeysAt > milliseconds(300));
        if (!due) continue;
        kill(n.Run.Pid, SIGKILL);
        ++f.Counts[int(n.Mode)];
        n.Mode = Kill::None;
    }
}

// A visit that ended: its files are checked and the player's next visit starts.
void AfterVisits(Faults& f) {
    for (int p = 0; p < Players; ++p) {
        Player& n = f.Nodes[size_t(p)];
        if (n.Run.Running() || n.Visit >= VisitsEach) continue;
        SCOPED_TRACE("player " + std::to_string(p) + " visit " + std::to_string(n.Visit));
        const bool killed = WIFSIGNALED(n.Run.Status);
        const long took =
            long(std::chrono::duration_cast<milliseconds>(n.Run.EndedAt - n.Run.Began).count());
        if (!killed) {
            EXPECT_TRUE(n.Run.ExitedWith(0)) << n.Run.Status;
            EXPECT_TRUE(n.Run.Done()) << Printable(n.Run.Seen);
            // Beyond the time left locks held everybody up, a visit is as quick as any.
            const long held = HeldUpMs(f, n.Run.Began, n.Run.EndedAt);
            f.LongestVisitMs = std::max(f.LongestVisitMs, took);
            f.LongestUnheldMs = std::max(f.LongestUnheldMs, took - held);
        }
        if (!killed) f.DailyMade = true;
        // Until a visit has got through, the first run of the day may have been killed before
        // it made the daily file.
        if (f.DailyMade || fs::exists(f.Module.ModuleDir.File("osplayer.dat"))) {
            const std::string daily = f.Module.Daily();
            ExpectWholeDailyFile(daily, "after a visit");
            if (!killed) {
                const DailyRecord r = f.Module.DailyOf(daily, p);
                EXPECT_EQ(r.EnteredToday, 1);
                EXPECT_EQ(r.PriestVisited, 1);
            }
        }
        CheckPlayerFile(f);
        if (!killed) {
            EXPECT_EQ(n.Saved, n.SavedAtStart + 1) << "a finished visit is saved";
        }
        CheckWishList(f, "after a visit");
        CheckDropFile(f, p);
        if (++n.Visit < VisitsEach) StartVisit(f, p);
    }
}

TEST(Faults, NodesKilledAtRandomMomentsLeaveNoFileTorn) {
    Faults f;
    CheckWishList(f, "at the start");
    const auto began = SteadyClock::now();
    for (int p = 0; p < Players; ++p) StartVisit(f, p);
    std::vector<Caller*> runs;
    for (Player& n : f.Nodes) runs.push_back(&n.Run);
    while (SteadyClock::now() - began < seconds(170)) {
        PumpRound(runs, f.LockKillsWanted + f.WriteBackKillsWanted > 0 ? 1 : 10);
        KillInTheAct(f);
        KillOnSchedule(f);
        WatchLeftLocks(f);
        AfterVisits(f);
        if (std::all_of(f.Nodes.begin(), f.Nodes.end(),
                        [](const Player& n) { return n.Visit >= VisitsEach; }))
            break;
    }
    const long wall =
        long(std::chrono::duration_cast<milliseconds>(SteadyClock::now() - began).count());
    for (const Player& n : f.Nodes) ASSERT_EQ(n.Visit, VisitsEach) << "not done in " << wall;
    std::printf("[ faults ] %d visits in %ld ms; killed:", Players * VisitsEach, wall);
    for (int k = 1; k < 5; ++k) std::printf(" %d %s,", f.Counts[k], KillNames[k]);
    std::printf(" longest finished visit %ld ms, %ld ms of it not held up by a left lock\n",
                f.LongestVisitMs, f.LongestUnheldMs);
    // The next visit, with every leftover of the kills still there, goes through.
    Player& last = f.Nodes[0];
    last.Script = FaultVisit(0, VisitsEach);
    f.Wishes.push_back("`2[`0Knight0`2]`3 " + WishOf(0, VisitsEach));
    f.Module.WriteDropFile(0);
    last.Run = StartCaller(f.Module.LaunchFor(0, f.Seed), &last.Script);
    const auto lastBegan = SteadyClock::now();
    while (PumpRound({&last.Run}, 10) > 0 &&
           SteadyClock::now() - lastBegan < seconds(AbandonedLockSeconds + 10))
        WatchLeftLocks(f);
    WatchLeftLocks(f);
    ASSERT_FALSE(last.Run.Running());
    EXPECT_TRUE(last.Run.ExitedWith(0));
    EXPECT_TRUE(last.Run.Done()) << Printable(last.Run.Seen);
    ExpectWholeDailyFile(f.Module.Daily(), "at the end");
    CheckPlayerFile(f);
    CheckWishList(f, "at the end");
    EXPECT_FALSE(fs::exists(f.LockPath()));
    // The kernel let go of a killed holder's lock: the next node to look takes it over at
    // once, not after AbandonedLockSeconds.
    for (const LeftLock& l : f.Locks) {
        std::printf("[ faults ] lock left by a killed node cleared after %ld ms\n",
                    l.ClearedAfterMs);
        EXPECT_GE(l.ClearedAfterMs, 0);
        EXPECT_LE(l.ClearedAfterMs, 5000L);
    }
    EXPECT_LT(f.LongestUnheldMs, 20000L);
}

}  // namespace
