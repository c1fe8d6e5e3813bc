// Real ostrel processes sharing one module directory: twenty visits at once must each keep
// their own daily record, and a node killed while it holds the lock must not stop the next.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "frame/frame_bytes.h"
#include "support/caller.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A visit without a ceremony: enter, and leave; the pauses on the way answer themselves.
const CallerScript PlainVisit = {
    {"enter the chapel?", "Y"}, {"What is your wish", "L"}, {"You leave the chapel...", ""}};

// Players at level 10 with 4,500 in all: neither poor nor rich, so the way out is one pause.
struct Nodes {
    ModuleHost Module;
    std::string Seed = std::to_string(QuietSeed());
    std::vector<Caller> Runs;
    explicit Nodes(int players) : Module(players, 10, 1500) {}
    // Starts node `node` on the plain visit (or no script), as user `uid` when >= 0.
    Caller& Start(int node, int uid = -1, const CallerScript* script = &PlainVisit) {
        Launch l = Module.LaunchFor(node - 1, Seed);
        l.RunAsUid = uid;
        l.CaptureErrors = true;
        Runs.push_back(StartCaller(l, script));
        return Runs.back();
    }
    bool Drive(std::chrono::seconds limit) {
        std::vector<Caller*> all;
        for (Caller& c : Runs) all.push_back(&c);
        return DriveCallers(all, limit);
    }
    std::string Daily() const { return Module.Daily(); }
    std::string ModuleFile(const std::string& name) const { return Module.ModuleDir.File(name); }
};

void ExpectVisited(const std::string& daily, int player) {
    ASSERT_GE(daily.size(), size_t(29 * (player + 1)));
    DailyRecord r;
    std::memcpy(&r, daily.data() + 29 * player, 29);
    const std::string name = "Knight" + std::to_string(player);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Name + 1), r.Name[0]), name);
    EXPECT_EQ(int{r.PlayerIndex}, player);
    EXPECT_EQ(r.EnteredToday, 1) << "player " << player;
    EXPECT_EQ(r.CeremonyState, 'n');
}

// ostrel.log after nodes 1..`nodes` ended at about the same time: every line whole, one visit
// line for each node telling `end`, and at most one daily reset.
void ExpectOneLogLineEach(const std::string& log, int nodes, const std::string& end) {
    static const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node (\d+)(: daily reset|)"
                                 R"( player \d+ "Knight\d+" minutes 30 -> \d+: (.*), exit 0))");
    std::map<int, int> visits;
    int resets = 0;
    std::istringstream in(log);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << "torn or odd line: " << text;
        if (m[2] == ": daily reset") {
            ++resets;
            continue;
        }
        EXPECT_EQ(m[3], end) << text;
        ++visits[std::stoi(m[1])];
    }
    EXPECT_FALSE(log.empty() || log.back() != '\n');
    EXPECT_LE(resets, 1);
    ASSERT_EQ(int(visits.size()), nodes) << log;
    for (const auto& [node, count] : visits) {
        EXPECT_GE(node, 1);
        EXPECT_LE(node, nodes);
        EXPECT_EQ(count, 1) << "node " << node;
    }
}

TEST(FrameNodes, TwentyVisitsAtOnceKeepEveryRecord) {
    constexpr int Players = 20;
    Nodes m(Players);
    m.Runs.reserve(Players);
    for (int n = 1; n <= Players; ++n) m.Start(n);
    ASSERT_TRUE(m.Drive(std::chrono::seconds(120)));
    for (size_t i = 0; i < m.Runs.size(); ++i) {
        EXPECT_TRUE(m.Runs[i].ExitedWith(0)) << "node " << i + 1 << " status " << m.Runs[i].Status;
        EXPECT_TRUE(m.Runs[i].Done()) << "node " << i + 1;
    }
    const std::string daily = m.Daily();
    ASSERT_EQ(daily.size(), 4350u);
    for (int p = 0; p < Players; ++p) ExpectVisited(daily, p);
    for (int k = Players; k < DailyRecordCount; ++k) {
        DailyRecord fresh = FreshDailyRecord(uint16_t(k));
        EXPECT_EQ(daily.substr(29 * k, 29), std::string(reinterpret_cast<char*>(&fresh), 29));
    }
    EXPECT_EQ(m.Module.Leftovers(), std::vector<std::string>{});
    ExpectOneLogLineEach(ReadWholeFile(m.ModuleFile("ostrel.log")), Players, "left the chapel");
}

// Twenty nodes waiting at the enter prompt are sent SIGHUP at once, as a BBS restarting does.
TEST(FrameNodes, TwentyNodesHungUpAtOnceLeaveTwentyWholeLogLines) {
    constexpr int Players = 20;
    Nodes m(Players);
    m.Runs.reserve(Players);
    for (int n = 1; n <= Players; ++n) m.Start(n, -1, nullptr);
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    for (Caller& n : m.Runs) {
        while (n.Seen.find("enter the chapel?") == std::string::npos && Clock::now() < giveUp)
            PumpRound({&n}, 50);
        ASSERT_NE(n.Seen.find("enter the chapel?"), std::string::npos);
    }
    for (Caller& n : m.Runs) kill(n.Pid, SIGHUP);
    ASSERT_TRUE(m.Drive(std::chrono::seconds(60)));
    for (const Caller& n : m.Runs) EXPECT_TRUE(n.ExitedWith(0));
    ExpectOneLogLineEach(ReadWholeFile(m.ModuleFile("ostrel.log")), Players, "hang-up signal");
}

// A lock file that names no holder (empty, as an older version leaves it) has no kernel lock
// to tell by: it is waited for until it is AbandonedLockSeconds old, then cleared.
TEST(FrameNodes, LockOfAnOlderVersionIsClearedOnceAbandoned) {
    Nodes m(1);
    WriteWholeFile(m.ModuleFile("wait"), "");
    const auto start = Clock::now();
    m.Start(1);
    ASSERT_TRUE(m.Drive(std::chrono::seconds(90)));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(AbandonedLockSeconds));
    EXPECT_LT(took, std::chrono::seconds(AbandonedLockSeconds + 15));
    EXPECT_TRUE(m.Runs[0].ExitedWith(0));
    const std::string daily = m.Daily();
    ASSERT_EQ(daily.size(), 4350u);
    ExpectVisited(daily, 0);
    EXPECT_EQ(m.Module.Leftovers(), std::vector<std::string>{});
}

std::string FreshDaily() {
    std::string all;
    for (int k = 0; k < DailyRecordCount; ++k)
        all += RecordBytes("NoName", uint16_t(k), NoFlags, 'n');
    return all;
}

// The first node is stopped inside its load, holding the lock: the day's check takes the lock
// first, the load second (osplayer.dat is there, so it is not created), and the preloaded
// library stops the node right after that second lock is taken.
Caller& StartHeldInItsLoad(Nodes& m) {
    WriteTodayStamp(m.Module.ModuleDir.Path);
    WriteWholeFile(m.ModuleFile("osplayer.dat"), FreshDaily());
    Launch l = m.Module.LaunchFor(0, m.Seed);
    l.CaptureErrors = true;
    l.Env = PreloadEnv({OSTREL_HOLDLOCK});
    l.Env.push_back("HOLD_LOCK_AT=2");
    m.Runs.push_back(StartCaller(l, &PlainVisit));
    Caller& first = m.Runs.back();
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (ProcessState(first.Pid) != 'T' && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ProcessState(first.Pid), 'T') << "the node did not stop holding the lock";
    EXPECT_TRUE(fs::exists(m.ModuleFile("wait")));
    return first;
}

// Killed holding the lock: the kernel lets go of its lock, so the next node takes the file
// over at once instead of after AbandonedLockSeconds.
TEST(FrameNodes, NodeKilledHoldingTheLockDoesNotStopTheNext) {
    Nodes m(2);
    m.Runs.reserve(2);
    Caller& first = StartHeldInItsLoad(m);
    kill(first.Pid, SIGKILL);
    m.Drive(std::chrono::seconds(10));
    EXPECT_TRUE(WIFSIGNALED(first.Status));
    struct stat left;
    ASSERT_EQ(::stat(m.ModuleFile("wait").c_str(), &left), 0);

    const auto start = Clock::now();
    Caller& second = m.Start(2);
    struct stat now;
    while (second.Running() && ::stat(m.ModuleFile("wait").c_str(), &now) == 0 &&
           now.st_ino == left.st_ino && Clock::now() - start < std::chrono::seconds(10))
        PumpRound({&second}, 10);
    // The start-up's own pauses (the credit panel's and the logo's, 1.5 s), then at once.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500 + 1000));
    ASSERT_TRUE(m.Drive(std::chrono::seconds(60)));
    EXPECT_TRUE(second.ExitedWith(0));
    const std::string daily = m.Daily();
    ASSERT_EQ(daily.size(), 4350u);
    ExpectVisited(daily, 1);
    // A kill leaves the first node's console socket, which its number's next node replaces.
    EXPECT_EQ(m.Module.Leftovers(), std::vector<std::string>{"ostrel-watch.1"});
}

// A live holder slower than AbandonedLockSeconds (a stalled disk, a stopped process) keeps its
// lock: the next node waits for it, and both visits keep their records and end without error.
TEST(FrameNodes, ALiveHolderIsWaitedForHoweverSlow) {
    Nodes m(2);
    m.Runs.reserve(2);
    Caller& first = StartHeldInItsLoad(m);
    Caller& second = m.Start(2);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(AbandonedLockSeconds + 5))
        PumpRound({&first, &second}, 50);
    EXPECT_TRUE(second.Seen.find("enter the chapel?") == std::string::npos);
    ASSERT_EQ(kill(first.Pid, SIGCONT), 0);
    ASSERT_TRUE(m.Drive(std::chrono::seconds(60)));
    EXPECT_TRUE(first.ExitedWith(0)) << first.Errors;
    EXPECT_TRUE(second.ExitedWith(0)) << second.Errors;
    for (const Caller* c : {&first, &second}) {
        EXPECT_EQ(c->Errors.find("Runtime error"), std::string::npos) << c->Errors;
        EXPECT_EQ(c->Errors.find("lock"), std::string::npos) << c->Errors;
    }
    const std::string daily = m.Daily();
    ASSERT_EQ(daily.size(), 4350u);
    ExpectVisited(daily, 0);
    ExpectVisited(daily, 1);
    EXPECT_EQ(m.Module.Leftovers(), std::vector<std::string>{});
}

// A log the node may not write (read-only, the program run as nobody, since root writes
// anyway): the visit and every file it writes are as with a writable log.
TEST(FrameNodes, AReadOnlyLogChangesNothingElse) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the node as nobody";
    std::string files[2][3];
    for (int readOnly = 0; readOnly < 2; ++readOnly) {
        Nodes m(2);
        WriteWholeFile(m.ModuleFile("ostrel.log"), "");
        for (const std::string& dir : {m.Module.ModuleDir.Path, m.Module.HostDir.Path}) {
            chmod(dir.c_str(), 0777);
            for (const auto& e : fs::directory_iterator(dir)) chmod(e.path().c_str(), 0666);
        }
        chmod(m.ModuleFile("ostrel").c_str(), 0755);
        if (readOnly) chmod(m.ModuleFile("ostrel.log").c_str(), 0444);
        Caller& node = m.Start(2, 65534);
        ASSERT_TRUE(m.Drive(std::chrono::seconds(60)));
        EXPECT_TRUE(node.ExitedWith(0));
        EXPECT_TRUE(node.Done());
        files[readOnly][0] = m.Daily();
        files[readOnly][1] = ReadWholeFile(m.Module.HostDir.File("PLAYER.DAT"));
        files[readOnly][2] = ReadWholeFile(m.Module.HostDir.File("INFO.2"));
        const std::string log = ReadWholeFile(m.ModuleFile("ostrel.log"));
        EXPECT_EQ(log.empty(), readOnly == 1) << log;
        EXPECT_EQ(m.Module.Leftovers(), std::vector<std::string>{});
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(files[1][i], files[0][i]) << "file " << i;
}

}  // namespace
