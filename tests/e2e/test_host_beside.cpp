// LORD's other nodes write PLAYER.DAT while this node's player is in the chapel: the nightly
// maintenance, a sysop's editor, a new player joining. The write-back keeps what they wrote
// and never lands on another player: a record no longer there stops the run as a record past
// the end does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "e2e/door_node.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Leaves by the poor box from the hall's menu, shown at `at`: every pause after it gets a key.
bool LeaveFromTheHall(ProgramRun& run, size_t at) {
    run.Type("L");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (run.Running() && std::chrono::steady_clock::now() < deadline) {
        run.Pump(20);
        for (const char* pause : {"MORE", "<More>"}) {
            const size_t found = run.Sent.find(pause, at);
            if (found == std::string::npos) continue;
            at = found + std::strlen(pause);
            run.Type(" ");
        }
    }
    return run.WaitExit(0ms);
}

struct HostChange {
    const char* Name;
    // What the host does to the player file while the player is in the hall.
    std::function<void(std::vector<HostRecord>&)> Change;
    // The player's record afterwards, from the host's records; null: left as the host has it.
    std::function<void(HostRecord&)> Player;
    bool WrittenBack;
};

void PrintTo(const HostChange& c, std::ostream* os) {
    *os << c.Name;
}

void Maintenance(std::vector<HostRecord>& players) {
    for (HostRecord& r : players) {
        r.ForestFights = 25;
        r.Experience += 1000;
        r.Bytes123[0] = 0;   // has seen the dragon: cleared
        r.Bytes129[0] += 1;  // the day counter
    }
}

const HostChange HostChanges[] = {
    {"NightlyMaintenance", Maintenance, [](HostRecord& r) { r.Gold = 1300; }, true},
    {"NewPlayerJoins",
     [](std::vector<HostRecord>& p) { p.push_back(MakeHostRecord("Newcomer", 1, 10)); },
     [](HostRecord& r) { r.Gold = 1300; }, true},
    {"SysopEditsGoldAndGems",
     [](std::vector<HostRecord>& p) {
         p[Player].Gold = 77;  // the visit's alms change gold: theirs wins
         p[Player].Gems = 9;
     },
     [](HostRecord& r) { r.Gold = 1300; }, true},
    {"PlayerDeletedAndTheFilePacked", [](std::vector<HostRecord>& p) { p.erase(p.begin()); },
     nullptr, false},
    {"FileCutBeforeThePlayer", [](std::vector<HostRecord>& p) { p.resize(Player); }, nullptr,
     false},
};

class HostBeside : public ::testing::TestWithParam<HostChange> {};

TEST_P(HostBeside, KeepsWhatTheHostWroteMeanwhile) {
    const HostChange& c = GetParam();
    DoorNode n(LineKind::Pipes);
    n.StartNode1();
    const size_t menu = ToTheHallMenu(n.Run);
    ASSERT_NE(menu, std::string::npos) << n.Run.Sent;

    const std::string path = n.Dirs.Host("PLAYER.DAT");
    std::vector<HostRecord> host = HostPlayers();
    c.Change(host);
    // In place, as LORD writes it: the door's node sees the same file.
    {
        std::string bytes(host.size() * sizeof(HostRecord), '\0');
        std::memcpy(bytes.data(), host.data(), bytes.size());
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
        fs::resize_file(path, bytes.size());
    }
    ASSERT_TRUE(LeaveFromTheHall(n.Run, menu)) << n.Run.Sent;
    EXPECT_EQ(n.Run.ExitCode(), c.WrittenBack ? 0 : 100) << n.Errors();

    std::vector<HostRecord> want = host;
    if (c.Player) c.Player(want[Player]);
    std::string bytes(want.size() * sizeof(HostRecord), '\0');
    std::memcpy(bytes.data(), want.data(), bytes.size());
    EXPECT_EQ(ReadWholeFile(path), bytes);
    const std::string log = ReadWholeFile(n.Dirs.ModuleDir.File("ostrel.log"));
    EXPECT_EQ(log.find("the visit's changes are not written") != std::string::npos, !c.WrittenBack)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Changes, HostBeside, ::testing::ValuesIn(HostChanges),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
