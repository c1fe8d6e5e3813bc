// Load: fifty real nodes at once in one module directory, each playing ten visits in a row for
// its own player. Every visit after the first sees what the earlier ones of its player left in
// the daily file, so a record lost to another node shows as a script that does not go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/caller.h"

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

const char* const Enter = "enter the chapel?";
const char* const Hall = "[T,S,H,L,?]";
const char* const Garden = "[L,W,T,R,?]";
const char* const GardenGate = "walk into the garden?";
const char* const Leave = "You leave the chapel...";

CallerScript InGarden(std::vector<CallerStep> steps) {
    CallerScript s{{Enter, "Y"}, {Hall, "S"}, {GardenGate, "y"}};
    s.insert(s.end(), steps.begin(), steps.end());
    s.insert(s.end(), {{Garden, "R"}, {Hall, "L"}, {Leave, ""}});
    return s;
}

// The ten visits of one player, in order. Visits 2, 4, 6 and 8 find the flag of the visit
// before them.
std::vector<CallerScript> TenVisits() {
    const CallerStep herbs = {"try one or some of them?", "Y"};
    return {
        {{Enter, "Y"}, {Hall, "T"}, {"alone with his gold.", ""}, {Hall, "L"}, {Leave, ""}},
        {{Enter, "Y"},
         {Hall, "T"},
         {"The door to the sacristy is locked.", ""},
         {Hall, "L"},
         {Leave, ""}},
        InGarden({{Garden, "T"},
                  herbs,
                  {"Wormwood? ", "\r"},
                  {"Chevril? ", "\r"},
                  {"Belladonna? ", "10\r"},
                  {"Sage? ", "\r"},
                  {"Salsify? ", "\r"},
                  {"something has happened to you.", ""}}),
        InGarden({{Garden, "T"}, herbs, {"some stalks left of them.", ""}}),
        InGarden({{Garden, "W"}, {"Do you want to disturb him?", "n"}}),
        InGarden({{Garden, "W"}, {"just keeps on snoring", ""}}),
        InGarden({{Garden, "L"}, {"[S,B,W,E,?]", "E"}, {"your sences become refreshed", ""}}),
        InGarden({{Garden, "L"}, {"search in vain.", ""}}),
        {{Enter, "Y"},
         {Hall, "H"},
         {"[R,L,G,?]", "R"},
         {"attached to the icon:", ""},
         {"[R,L,G,?]", "G"},
         {Hall, "L"},
         {Leave, ""}},
        {{Enter, "Y"}, {Hall, "L"}, {Leave, ""}},
    };
}

struct Player {
    Caller Run;
    int Visit = 0;
    std::vector<int> ExitStatus;
    std::vector<std::string> Failed;  // what a visit showed when its script did not finish
};

struct Load {
    ModuleHost* Module;
    std::string Seed;
    std::vector<CallerScript> Visits;
    std::vector<Player> Players;
    std::vector<milliseconds> StartUps, WriteBacks;
};

void StartVisit(Load& load, Player& p, int index) {
    p.Run = StartCaller(load.Module->LaunchFor(index, load.Seed), &load.Visits[size_t(p.Visit)]);
}

// After every round: a visit that ended is recorded and the player's next one started.
void NextVisits(Load& load) {
    for (size_t i = 0; i < load.Players.size(); ++i) {
        Player& p = load.Players[i];
        if (p.Run.Running() || p.Visit >= int(load.Visits.size())) continue;
        p.ExitStatus.push_back(p.Run.Status);
        if (!p.Run.Done())
            p.Failed.push_back("visit " + std::to_string(p.Visit + 1) + " stopped at step " +
                               std::to_string(p.Run.Step) + ":\n" + p.Run.Seen);
        load.StartUps.push_back(duration_cast<milliseconds>(p.Run.EnteredPromptAt - p.Run.Began));
        load.WriteBacks.push_back(duration_cast<milliseconds>(p.Run.EndedAt - p.Run.LastKeysAt));
        if (++p.Visit < int(load.Visits.size())) StartVisit(load, p, int(i));
    }
}

long Spread(std::vector<milliseconds> v) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return long((*hi - *lo).count());
}

TEST(Stress, FiftyNodesPlayTenVisitsEachAndKeepEveryRecord) {
    constexpr int Players = 50;
    // Level 10 with 4,500 in all: neither poor nor rich, so leaving changes nothing.
    ModuleHost module(Players, 10, 1500);
    Load load;
    load.Module = &module;
    load.Seed = std::to_string(QuietSeed(1));  // no ceremony; the reverend mother is found
    load.Visits = TenVisits();
    load.Players.resize(Players);
    const auto began = SteadyClock::now();
    for (int i = 0; i < Players; ++i) StartVisit(load, load.Players[size_t(i)], i);
    std::vector<Caller*> runs;
    for (Player& p : load.Players) runs.push_back(&p.Run);
    bool all = false;
    while (!all && SteadyClock::now() - began < std::chrono::seconds(240)) {
        PumpRound(runs, 20);
        NextVisits(load);
        all = std::all_of(load.Players.begin(), load.Players.end(),
                          [&](const Player& p) { return p.Visit >= int(load.Visits.size()); });
    }
    const auto wall = duration_cast<milliseconds>(SteadyClock::now() - began);
    ASSERT_TRUE(all) << "visits still running after " << wall.count() << " ms";
    std::printf(
        "[ stress ] %d nodes x %zu visits: %ld ms wall; longest lock wait seen: %ld ms at "
        "start-up, %ld ms at write-back\n",
        Players, load.Visits.size(), long(wall.count()), Spread(load.StartUps),
        Spread(load.WriteBacks));

    for (int i = 0; i < Players; ++i) {
        const Player& p = load.Players[size_t(i)];
        SCOPED_TRACE("player " + std::to_string(i));
        for (int status : p.ExitStatus) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(p.ExitStatus.size(), load.Visits.size());
        for (const std::string& f : p.Failed) ADD_FAILURE() << Printable(f);
    }
    const std::string daily = module.Daily();
    ExpectWholeDailyFile(daily, "after the load");
    for (int i = 0; i < Players; ++i) {
        SCOPED_TRACE("player " + std::to_string(i));
        const DailyRecord r = module.DailyOf(daily, i);
        const std::string name = "Knight" + std::to_string(i);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Name + 1), r.Name[0]), name);
        const uint8_t flags[] = {r.EnteredToday, r.PriestVisited, r.MotherSought, r.MonkDisturbed,
                                 r.HerbsPicked};
        for (uint8_t f : flags) EXPECT_EQ(int{f}, 1);
        EXPECT_EQ(r.CeremonyState, 'n');
        // The charm herbs and the reverend mother's endurance, nothing else.
        HostRecord want = module.Records[size_t(i)];
        want.Charm = int16_t(want.Charm + 3);
        want.ForestFights = int16_t(want.ForestFights + 2);
        const HostRecord got = ReadPlayerRecord(module.HostDir.File("PLAYER.DAT"), i);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
    }
    for (int k = Players; k < DailyRecordCount; ++k) {
        DailyRecord fresh = FreshDailyRecord(uint16_t(k));
        EXPECT_EQ(daily.substr(29 * size_t(k), 29),
                  std::string(reinterpret_cast<char*>(&fresh), 29));
    }
    EXPECT_EQ(module.Leftovers(), std::vector<std::string>{});
}

}  // namespace
