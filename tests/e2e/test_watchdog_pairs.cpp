// Two watchdogs due at once on the real binary: a node waiting at its first question is stopped,
// its clocks (wall and monotonic, through libfaketime) are moved past both deadlines, its caller
// hangs up or not, and it is continued. The wait's own order decides which exit ends the visit:
// the time limit before the carrier, both before the keyboard timeout.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/pane.h"
#include "support/caller.h"

namespace {

using namespace std::chrono_literals;

struct PairCase {
    const char* Name;
    int Minutes;       // of the caller's time
    int Jump;          // seconds the clocks move while the node is stopped
    bool HangUp;       // the caller's line closed while it is stopped
    const char* Exit;  // how the visit log says it ended
};

// The keyboard timeout is 180 s: a jump of 200 s makes it due, one of 130 s does not.
const PairCase PairCases[] = {
    {"TimeLimitAndKeyboard", 2, 200, false, "time limit"},
    {"CarrierAndKeyboard", 10, 200, true, "carrier lost"},
    {"TimeLimitAndCarrier", 2, 130, true, "time limit"},
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.Name;
}

class WatchdogPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(WatchdogPairs, TheWaitsOrderPicksTheExit) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux missing";
    if (const std::string why = FakeTimeUnusable(); !why.empty()) GTEST_SKIP() << why;
    const PairCase& c = GetParam();
    PaneNode n;
    WriteTodayStamp(n.Dirs.ModuleDir.Path);
    WriteWholeFile(n.Dirs.Host("INFO.1"), MakeDropFile(0, c.Minutes, 1, 3, true));
    const std::string offset = n.Module("offset");
    WriteWholeFile(offset, "+0\n");
    ProgramRun caller;
    std::string settings;
    for (const std::string& setting : FakeTimeEnv(offset)) settings += setting + " ";
    n.RunOnFifos(caller, settings);
    if (HasFatalFailure()) return;
    ASSERT_NE(caller.WaitFor("<\x1b[1;32mY", 0, 15s), std::string::npos) << Printable(caller.Sent);
    const pid_t node = std::stoi(ReadWholeFile(n.Module("pid")));

    ASSERT_EQ(kill(node, SIGSTOP), 0);
    std::this_thread::sleep_for(100ms);
    WriteWholeFile(offset, "+" + std::to_string(c.Jump) + "s\n");
    if (c.HangUp) {
        close(caller.Keys);
        close(caller.Line);
        caller.Keys = caller.Line = -1;
    }
    ASSERT_EQ(kill(node, SIGCONT), 0);

    const std::string log = n.Module("ostrel.log");
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!WaitForFile(n.Module("settings"), 50ms) && std::chrono::steady_clock::now() < deadline)
        ;
    ASSERT_TRUE(WaitForFile(log, 1s)) << n.Op.Screen();
    const std::string text = ReadWholeFile(log);
    EXPECT_NE(text.find(std::string(": ") + c.Exit), std::string::npos) << text << n.Op.Screen();
}

INSTANTIATE_TEST_SUITE_P(AtTheFirstQuestion, WatchdogPairs, ::testing::ValuesIn(PairCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
