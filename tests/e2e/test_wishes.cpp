// Two real ostrel processes, each on its own node with its caller on a pipe pair, leave a wish
// at the same moment against one wishlist.dat: both notes must be there afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// One node: the program with its caller's line as stdin/stdout.
struct Node {
    pid_t Pid = -1;
    int ToCaller = -1;    // what the program sends
    int FromCaller = -1;  // what the caller types
    std::string Seen;     // everything sent so far, ANSI taken out
    std::string Raw;
    bool Ended = false;

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // A test stopped half-way leaves no program behind.
    ~Node() {
        if (Pid <= 0 || Ended) return;
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        close(FromCaller);
        close(ToCaller);
    }

    void Start(const std::string& moduleDir, const std::string& hostDir, int node) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        Pid = fork();
        ASSERT_GE(Pid, 0);
        if (Pid == 0) {
            setsid();  // no controlling terminal: the operator's console is headless
            dup2(in[0], 0);
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            std::string argv0 = moduleDir + "ostrel";
            std::string nodeText = std::to_string(node);
            char* const argv[] = {argv0.data(), nodeText.data(), const_cast<char*>(hostDir.c_str()),
                                  nullptr};
            execv(OSTREL_BINARY, argv);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        FromCaller = in[1];
        ToCaller = out[0];
        fcntl(ToCaller, F_SETFL, fcntl(ToCaller, F_GETFL) | O_NONBLOCK);
    }

    // Reads what has arrived; false at end of file.
    bool Pump(int waitMs) {
        pollfd p{ToCaller, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return true;
        char buf[4096];
        ssize_t n = read(ToCaller, buf, sizeof buf);
        if (n <= 0) return n < 0 && errno == EAGAIN;
        Raw.append(buf, size_t(n));
        Seen = StripAnsi(Raw);
        return true;
    }

    // Waits until `text` has been sent `count` times in all.
    bool WaitFor(const std::string& text, int count = 1) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int n = 0;
            for (size_t at = Seen.find(text); at != std::string::npos; at = Seen.find(text, at + 1))
                ++n;
            if (n >= count) return true;
            if (!Pump(50)) return false;
        }
        return false;
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(FromCaller, keys.data(), keys.size()), ssize_t(keys.size()));
    }

    // Reads to the end of the output and waits for the exit; -1 when it does not come.
    int Finish() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Pump(50) && std::chrono::steady_clock::now() < deadline) {
        }
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(Pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            usleep(10000);
        }
        close(FromCaller);
        close(ToCaller);
        Ended = true;
        if (done != Pid) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

std::string TodayStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::to_string(local.tm_year + 1900 + local.tm_mon + 1 + local.tm_mday);
}

// Daily records of today in which both players have seen a mass already: the hall then starts
// no ceremony and its path does not depend on the draws.
std::string DailyFileAfterMass() {
    std::string bytes;
    for (uint16_t i = 0; i < DailyRecordCount; ++i) {
        DailyRecord r = FreshDailyRecord(i);
        if (i < 2) r.CeremonyState = 'm';
        bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    return bytes;
}

TEST(Wishes, TwoNodesLeavingAWishAtOnceBothKeepTheirNote) {
    TempDir module, host;
    std::string notes;
    for (int i = 1; i <= 15; ++i) notes += "note " + std::to_string(i) + "\r\n";
    WriteWholeFile(module.File("wishlist.dat"), notes);
    WriteWholeFile(module.File("OSTRTEXT.DAT"),
                   ReadWholeFile(std::string(OSTREL_SOURCE_DIR) + "/data/OSTRTEXT.DAT"));
    WriteWholeFile(module.File("ostrtime.dat"), TodayStamp() + "\r\n");
    WriteWholeFile(module.File("osplayer.dat"), DailyFileAfterMass());
    std::vector<HostRecord> players = {MakeHostRecord("Gawain", 5, 3000),
                                       MakeHostRecord("Lancelot", 5, 3000)};
    for (HostRecord& p : players) p.BankGold = 0;  // between M and 2M: a plain leave
    WritePlayerFile(host.File("PLAYER.DAT"), players);
    WriteWholeFile(host.File("INFO.1"), MakeDropFile(0, 30, 1));
    WriteWholeFile(host.File("INFO.2"), MakeDropFile(1, 30, 1));

    Node nodes[2];
    const char* const wishes[2] = {"a quiet night at the inn", "a dragon scale for my shield"};
    for (int i = 0; i < 2; ++i) {
        nodes[i].Start(module.Path, host.Path, i + 1);
        if (HasFatalFailure()) return;
    }
    // Up to the question whether to leave the note, each at its own pace.
    for (int i = 0; i < 2; ++i) {
        Node& n = nodes[i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(n.WaitFor("<Y/n>")) << n.Seen;
        n.Type("Y");
        ASSERT_TRUE(n.WaitFor("<MORE>")) << n.Seen;
        n.Type(" ");
        ASSERT_TRUE(n.WaitFor("What is your wish, ")) << n.Seen;
        n.Type("H");
        ASSERT_TRUE(n.WaitFor("<MORE>", 2)) << n.Seen;
        n.Type(" ");
        ASSERT_TRUE(n.WaitFor("[R,L,G,?]")) << n.Seen;
        n.Type("L");
        ASSERT_TRUE(n.WaitFor("Enter your wish.")) << n.Seen;
        n.Type(std::string(wishes[i]) + "\r");
        ASSERT_TRUE(n.WaitFor("Leave this note here?")) << n.Seen;
    }
    // Both have read the file; now both say yes at once.
    nodes[0].Type("y");
    nodes[1].Type("y");
    for (int i = 0; i < 2; ++i) {
        Node& n = nodes[i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(n.WaitFor("<MORE>", 3)) << n.Seen;
        n.Type(" ");
        ASSERT_TRUE(n.WaitFor("[R,L,G,?]", 2)) << n.Seen;
        n.Type("G");
        ASSERT_TRUE(n.WaitFor("[S,H,L,?]", 2)) << n.Seen;
        n.Type("L");
        ASSERT_TRUE(n.WaitFor("You leave the chapel...")) << n.Seen;
        n.Type(" ");
        EXPECT_EQ(n.Finish(), 0) << n.Seen;
    }

    std::string stored = ReadWholeFile(module.File("wishlist.dat"));
    std::string kept;
    for (int i = 3; i <= 15; ++i) kept += "note " + std::to_string(i) + "\r\n";
    const std::string first = "`2[`0Gawain`2]`3 " + std::string(wishes[0]) + "\r\n";
    const std::string second = "`2[`0Lancelot`2]`3 " + std::string(wishes[1]) + "\r\n";
    EXPECT_TRUE(stored == kept + first + second || stored == kept + second + first) << stored;
    EXPECT_FALSE(FileExistsOnDisk(module.File("wait")));
}

}  // namespace
