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
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "frame/frame_bytes.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The keys of a visit without a ceremony: enter, the hall's pause, leave, the last pause.
struct Step {
    const char* Shown;
    const char* Keys;
};
const Step PlainVisit[] = {{"enter the chapel?", "Y"},
                           {"MORE", " "},
                           {"What is your wish", "L"},
                           {"You leave the chapel...", " "}};
constexpr size_t PlainVisitSteps = sizeof PlainVisit / sizeof PlainVisit[0];

struct Node {
    pid_t Pid = -1;
    int In = -1;   // what the caller types
    int Out = -1;  // what the caller sees
    std::string Shown;
    size_t Step = 0;
    size_t SearchFrom = 0;
    int Status = -1;
};

struct ModuleFixture {
    TempDir ModuleDir;
    TempDir HostDir;
    std::string Seed;

    explicit ModuleFixture(int players) {
        fs::copy_file(OSTREL_BINARY, ModuleDir.File("ostrel"));
        for (const auto& e : fs::directory_iterator(fs::path(OSTREL_SOURCE_DIR) / "data"))
            fs::copy_file(e.path(), fs::path(ModuleDir.Path) / e.path().filename());
        std::vector<HostRecord> records;
        // Level 10 with 4,500 in all: neither poor nor rich, so the way out is one pause.
        for (int i = 0; i < players; ++i)
            records.push_back(MakeHostRecord("Knight" + std::to_string(i), 10, 1500));
        WritePlayerFile(HostDir.File("PLAYER.DAT"), records);
        for (int n = 1; n <= players; ++n)
            WriteWholeFile(HostDir.File("INFO." + std::to_string(n)), MakeDropFile(n - 1, 30, 1));
        Seed = std::to_string(QuietSeed());
    }

    // As user `uid` when not 0.
    Node Start(int node, uid_t uid = 0) const {
        int in[2], out[2];
        Node n;
        if (pipe(in) != 0 || pipe(out) != 0) return n;
        const std::string program = ModuleDir.File("ostrel");
        const std::string nodeText = std::to_string(node);
        const std::string errors = ModuleDir.File("stderr." + nodeText);
        n.Pid = fork();
        if (n.Pid == 0) {
            setsid();  // no controlling terminal: the console is headless
            dup2(in[0], 0);
            dup2(out[1], 1);
            int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            setenv("OSTREL_SEED", Seed.c_str(), 1);
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
                _exit(126);
            execl(program.c_str(), program.c_str(), nodeText.c_str(), HostDir.Path.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        n.In = in[1];
        n.Out = out[0];
        fcntl(n.Out, F_SETFL, O_NONBLOCK);
        return n;
    }

    std::string Daily() const { return ReadWholeFile(ModuleDir.File("osplayer.dat")); }
};

// Reads every node's output, types each step's keys once its text has shown, and reaps the
// nodes. False when a node is still running at the deadline (it is then killed).
bool DriveVisits(std::vector<Node>& nodes, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    size_t running = nodes.size();
    while (running > 0 && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (Node& n : nodes)
            if (n.Out >= 0) fds.push_back({n.Out, POLLIN, 0});
        poll(fds.data(), fds.size(), 50);
        for (Node& n : nodes) {
            if (n.Out < 0) continue;
            char buf[4096];
            ssize_t got;
            while ((got = read(n.Out, buf, sizeof buf)) > 0) n.Shown.append(buf, size_t(got));
            while (n.Step < PlainVisitSteps) {
                size_t at = n.Shown.find(PlainVisit[n.Step].Shown, n.SearchFrom);
                if (at == std::string::npos) break;
                n.SearchFrom = at + std::strlen(PlainVisit[n.Step].Shown);
                ssize_t w = write(n.In, PlainVisit[n.Step].Keys, 1);
                (void)w;
                ++n.Step;
            }
            if (got == 0 || waitpid(n.Pid, &n.Status, WNOHANG) == n.Pid) {
                if (n.Status == -1) waitpid(n.Pid, &n.Status, 0);
                close(n.Out);
                close(n.In);
                n.Out = -1;
                --running;
            }
        }
    }
    for (Node& n : nodes) {
        if (n.Out < 0) continue;
        kill(n.Pid, SIGKILL);
        waitpid(n.Pid, &n.Status, 0);
        close(n.Out);
        close(n.In);
        n.Out = -1;
    }
    return running == 0;
}

std::vector<std::string> ExtraFiles(const std::string& dir) {
    std::vector<std::string> extra;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "ostrel" && name != "OSTRTEXT.DAT" && name != "wishlist.dat" &&
            name != "osplayer.dat" && name != "templist.dat" && name != "ostrtime.dat" &&
            name != "ostrel.log" && name.rfind("stderr.", 0) != 0)
            extra.push_back(name);
    }
    return extra;
}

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
    ModuleFixture m(Players);
    std::vector<Node> nodes;
    for (int n = 1; n <= Players; ++n) nodes.push_back(m.Start(n));
    ASSERT_TRUE(DriveVisits(nodes, std::chrono::seconds(120)));
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_TRUE(WIFEXITED(nodes[i].Status) && WEXITSTATUS(nodes[i].Status) == 0)
            << "node " << i + 1 << " status " << nodes[i].Status;
        EXPECT_EQ(nodes[i].Step, PlainVisitSteps) << "node " << i + 1;
    }
    const std::string daily = m.Daily();
    ASSERT_EQ(daily.size(), 4350u);
    for (int p = 0; p < Players; ++p) ExpectVisited(daily, p);
    for (int k = Players; k < DailyRecordCount; ++k) {
        DailyRecord fresh = FreshDailyRecord(uint16_t(k));
        EXPECT_EQ(daily.substr(29 * k, 29), std::string(reinterpret_cast<char*>(&fresh), 29));
    }
    EXPECT_EQ(ExtraFiles(m.ModuleDir.Path), std::vector<std::string>{});
    ExpectOneLogLineEach(ReadWholeFile(m.ModuleDir.File("ostrel.log")), Players, "left the chapel");
}

// Twenty nodes waiting at the enter prompt are sent SIGHUP at once, as a BBS restarting does.
TEST(FrameNodes, TwentyNodesHungUpAtOnceLeaveTwentyWholeLogLines) {
    constexpr int Players = 20;
    ModuleFixture m(Players);
    std::vector<Node> nodes;
    for (int n = 1; n <= Players; ++n) nodes.push_back(m.Start(n));
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    for (Node& n : nodes) {
        while (n.Shown.find("enter the chapel?") == std::string::npos && Clock::now() < giveUp) {
            pollfd p{n.Out, POLLIN, 0};
            poll(&p, 1, 50);
            char buf[4096];
            ssize_t got;
            while ((got = read(n.Out, buf, sizeof buf)) > 0) n.Shown.append(buf, size_t(got));
        }
        ASSERT_NE(n.Shown.find("enter the chapel?"), std::string::npos);
        n.Step = PlainVisitSteps;  // DriveVisits types nothing more
    }
    for (Node& n : nodes) kill(n.Pid, SIGHUP);
    ASSERT_TRUE(DriveVisits(nodes, std::chrono::seconds(60)));
    for (const Node& n : nodes) EXPECT_TRUE(WIFEXITED(n.Status) && WEXITSTATUS(n.Status) == 0);
    ExpectOneLogLineEach(ReadWholeFile(m.ModuleDir.File("ostrel.log")), Players, "hang-up signal");
}

// A dead node's lock is waited for until it is AbandonedLockSeconds old, then cleared.
TEST(FrameNodes, LockOfADeadHolderIsClearedOnceAbandoned) {
    ModuleFixture m(1);
    WriteWholeFile(m.ModuleDir.File("wait"), "");
    AgeFile(m.ModuleDir.File("wait"), AbandonedLockSeconds - 8);
    const auto start = Clock::now();
    std::vector<Node> nodes{m.Start(1)};
    ASSERT_TRUE(DriveVisits(nodes, std::chrono::seconds(60)));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(7));
    EXPECT_LT(took, std::chrono::seconds(25));
    EXPECT_EQ(WEXITSTATUS(nodes[0].Status), 0);
    const std::string daily = m.Daily();
    ASSERT_EQ(daily.size(), 4350u);
    ExpectVisited(daily, 0);
    EXPECT_EQ(ExtraFiles(m.ModuleDir.Path), std::vector<std::string>{});
}

// The first node is killed inside its load: osplayer.dat is a FIFO, so the open under the
// lock blocks until the kill. The next node finds the lock left behind.
TEST(FrameNodes, NodeKilledHoldingTheLockDoesNotStopTheNext) {
    ModuleFixture m(2);
    WriteWholeFile(m.ModuleDir.File("ostrtime.dat"), std::to_string(DayStamp(GetDate())) + "\r\n");
    ASSERT_EQ(mkfifo(m.ModuleDir.File("osplayer.dat").c_str(), 0644), 0);
    std::vector<Node> first{m.Start(1)};
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(m.ModuleDir.File("wait")) && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(m.ModuleDir.File("wait")));
    kill(first[0].Pid, SIGKILL);
    DriveVisits(first, std::chrono::seconds(10));
    EXPECT_TRUE(WIFSIGNALED(first[0].Status));
    ASSERT_TRUE(fs::exists(m.ModuleDir.File("wait")));

    fs::remove(m.ModuleDir.File("osplayer.dat"));
    AgeFile(m.ModuleDir.File("wait"), AbandonedLockSeconds - 4);  // spare the test the wait
    const auto start = Clock::now();
    std::vector<Node> second{m.Start(2)};
    ASSERT_TRUE(DriveVisits(second, std::chrono::seconds(60)));
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(WEXITSTATUS(second[0].Status), 0);
    const std::string daily = m.Daily();
    ASSERT_EQ(daily.size(), 4350u);
    ExpectVisited(daily, 1);
    EXPECT_EQ(ExtraFiles(m.ModuleDir.Path), std::vector<std::string>{});
}

// A log the node may not write (read-only, the program run as nobody, since root writes
// anyway): the visit and every file it writes are as with a writable log.
TEST(FrameNodes, AReadOnlyLogChangesNothingElse) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the node as nobody";
    std::string files[2][3];
    for (int readOnly = 0; readOnly < 2; ++readOnly) {
        ModuleFixture m(2);
        WriteWholeFile(m.ModuleDir.File("ostrel.log"), "");
        for (const std::string& dir : {m.ModuleDir.Path, m.HostDir.Path}) {
            chmod(dir.c_str(), 0777);
            for (const auto& e : fs::directory_iterator(dir)) chmod(e.path().c_str(), 0666);
        }
        chmod(m.ModuleDir.File("ostrel").c_str(), 0755);
        if (readOnly) chmod(m.ModuleDir.File("ostrel.log").c_str(), 0444);
        std::vector<Node> nodes{m.Start(2, 65534)};
        ASSERT_TRUE(DriveVisits(nodes, std::chrono::seconds(60)));
        EXPECT_TRUE(WIFEXITED(nodes[0].Status) && WEXITSTATUS(nodes[0].Status) == 0);
        EXPECT_EQ(nodes[0].Step, PlainVisitSteps);
        files[readOnly][0] = m.Daily();
        files[readOnly][1] = ReadWholeFile(m.HostDir.File("PLAYER.DAT"));
        files[readOnly][2] = ReadWholeFile(m.HostDir.File("INFO.2"));
        const std::string log = ReadWholeFile(m.ModuleDir.File("ostrel.log"));
        EXPECT_EQ(log.empty(), readOnly == 1) << log;
        EXPECT_EQ(ExtraFiles(m.ModuleDir.Path), std::vector<std::string>{});
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(files[1][i], files[0][i]) << "file " << i;
}

}  // namespace
