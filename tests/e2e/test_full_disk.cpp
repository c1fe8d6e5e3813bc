// A real node whose writes are refused at the end of a visit or at a wish: a file size limit
// (the node itself ignores SIGXFSZ) or a read-only directory. The run stops with the write's
// I/O error or the drop-file message, still runs its exit procedures, leaves no lock or
// scratch file, and never leaves a file worse than it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "support/caller.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr int Player = 2;

// Where the refusal comes.
enum class At { Leaving, Wishing };
enum class Refusal { FileSize, ModuleReadOnly, HostReadOnly };

struct Case {
    const char* Name;
    At When;
    Refusal How;
    long Limit;  // bytes, for FileSize
    int Exit;
    bool DropMessage;
    // Which files the visit's changes reach: 1 as after a clean visit, 0 as before it.
    int Daily, Players, Drop, Wishes;
};

// PLAYER.DAT holds four records; the player's is bytes 472 to 707.
const Case Cases[] = {
    {"NothingMayGrow", At::Leaving, Refusal::FileSize, 0, 101, false, 0, 0, 0, 1},
    {"RecordCutAcross", At::Leaving, Refusal::FileSize, 600, 101, false, 0, 0, 0, 1},
    {"DailyFileTooBig", At::Leaving, Refusal::FileSize, 2000, 101, false, 0, 1, 1, 1},
    {"WishTooBig", At::Wishing, Refusal::FileSize, 100, 101, false, 0, 0, 0, 0},
    {"ModuleDirectoryReadOnly", At::Leaving, Refusal::ModuleReadOnly, 0, 5, false, 0, 1, 1, 1},
    {"ReadOnlyWhileWishing", At::Wishing, Refusal::ModuleReadOnly, 0, 5, false, 0, 0, 1, 0},
    // The BBS owns LORD's directory, the node's drop file is the door's: written in place.
    {"HostDirectoryReadOnly", At::Leaving, Refusal::HostReadOnly, 0, 0, false, 1, 1, 1, 1},
};

// A rich player leaves a wish, then donates on the way out. The first part stops before the
// key that confirms the wish (wishing) or answers the last pause (leaving).
CallerScript Visit(At when) {
    CallerScript s{{"enter the chapel?", "Y"},
                   {"[T,S,H,L,?]", "H"},
                   {"[R,L,G,?]", "L"},
                   {"Enter your wish.", "a dry cellar\r"},
                   {"Leave this note here?", ""}};
    if (when == At::Wishing) return s;
    s.back().Keys = "y";
    s.insert(s.end(), {{"[R,L,G,?]", "G"},
                       {"[T,S,H,L,?]", "L"},
                       {"How much will you donate?", "401\r"},
                       {"Leaving the chapel...", ""}});
    return s;
}

// What follows the refused key when the run goes on.
CallerScript RestOfVisit(At when) {
    if (when == At::Leaving) return {};
    return {{"[R,L,G,?]", "G"}, {"[T,S,H,L,?]", "L"}, {"How much will you donate?", "401\r"}};
}

struct Files {
    std::string Daily, Players, Drop, Wishes;
};

struct Node {
    ModuleHost Module{4, 1, 1000000};

    Node() {
        WriteTodayStamp(Module.ModuleDir.Path);
        std::string notes;
        for (int i = 1; i <= 15; ++i) notes += "note " + std::to_string(i) + "\r\n";
        WriteWholeFile(Module.ModuleDir.File("wishlist.dat"), notes);
        std::string daily;
        for (int k = 0; k < DailyRecordCount; ++k) {
            DailyRecord r = FreshDailyRecord(uint16_t(k));
            daily.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
        WriteWholeFile(Module.ModuleDir.File("osplayer.dat"), daily);
        // Root passes every permission, so a read-only directory is tried as nobody; the
        // files are everybody's.
        for (const std::string& dir : {Module.ModuleDir.Path, Module.HostDir.Path}) {
            chmod(dir.c_str(), 0777);
            for (const auto& e : fs::directory_iterator(dir)) chmod(e.path().c_str(), 0777);
        }
    }

    Files Snapshot() const {
        return {ReadWholeFile(Module.ModuleDir.File("osplayer.dat")),
                ReadWholeFile(Module.HostDir.File("PLAYER.DAT")),
                ReadWholeFile(Module.HostDir.File("INFO.3")),
                ReadWholeFile(Module.ModuleDir.File("wishlist.dat"))};
    }

    // Runs the visit; `refuse` is applied while the node waits for the script's last key.
    Caller Run(At when, void (*refuse)(const Node&, pid_t, long), long limit, bool asNobody) {
        const CallerScript script = Visit(when);
        Launch l = Module.LaunchFor(Player, std::to_string(QuietSeed()));
        l.CaptureErrors = true;
        if (asNobody && geteuid() == 0) l.RunAsUid = 65534;
        Caller c = StartCaller(l, &script);
        c.StopAtEnd = true;
        const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
        while (c.Running() && !c.Done() && SteadyClock::now() < deadline) PumpRound({&c}, 20);
        EXPECT_TRUE(c.Done()) << Printable(c.Seen);
        while (PumpRound({&c}, 200) > 0 && SteadyClock::now() - c.LastKeysAt < milliseconds(300)) {
        }
        if (refuse != nullptr) refuse(*this, c.Pid, limit);
        const CallerScript rest = RestOfVisit(when);
        c.Script = &rest;
        c.Step = 0;
        c.StopAtEnd = false;
        Type(c, " ");
        EXPECT_TRUE(DriveCallers({&c}, std::chrono::seconds(30)));
        c.Script = nullptr;
        return c;
    }

    std::vector<std::string> Leftovers() const { return Module.Leftovers(); }
};

void LimitFileSize(const Node&, pid_t pid, long limit) {
    const rlimit r{rlim_t(limit), rlim_t(limit)};
    ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &r, nullptr), 0);
}

void ModuleReadOnly(const Node& n, pid_t, long) {
    ASSERT_EQ(chmod(n.Module.ModuleDir.Path.c_str(), 0555), 0);
}

void HostReadOnly(const Node& n, pid_t, long) {
    ASSERT_EQ(chmod(n.Module.HostDir.Path.c_str(), 0555), 0);
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

class FullDisk : public ::testing::TestWithParam<Case> {};

TEST_P(FullDisk, RefusedWritesStopCleanlyAndLeaveNoFileWorse) {
    const Case k = GetParam();
    // The files before and after a visit that nothing refuses, once for each kind of visit.
    static std::map<At, std::pair<Files, Files>> cleanRuns;
    if (cleanRuns.count(k.When) == 0) {
        Node n;
        const Files before = n.Snapshot();
        Caller c = n.Run(k.When, nullptr, 0, false);
        ASSERT_TRUE(c.ExitedWith(0)) << Printable(c.Seen);
        cleanRuns[k.When] = {before, n.Snapshot()};
    }
    const Files& before = cleanRuns[k.When].first;
    const Files& clean = cleanRuns[k.When].second;
    ASSERT_NE(clean.Players, before.Players);
    Node n;
    void (*refuse)(const Node&, pid_t, long) = k.How == Refusal::FileSize         ? LimitFileSize
                                               : k.How == Refusal::ModuleReadOnly ? ModuleReadOnly
                                                                                  : HostReadOnly;
    Caller c = n.Run(k.When, refuse, k.Limit, k.How != Refusal::FileSize);
    chmod(n.Module.ModuleDir.Path.c_str(), 0777);
    chmod(n.Module.HostDir.Path.c_str(), 0777);
    EXPECT_TRUE(c.ExitedWith(k.Exit)) << c.Status;
    const std::string errors = c.Errors;
    if (k.Exit != 0) {
        EXPECT_NE(errors.find("Runtime error " + std::to_string(k.Exit)), std::string::npos)
            << errors;
    }
    EXPECT_EQ(errors.find("The INFO.* file was ** NOT ** found!!!") != std::string::npos,
              k.DropMessage)
        << errors;
    const Files after = n.Snapshot();
    EXPECT_TRUE(after.Daily == (k.Daily ? clean.Daily : before.Daily));
    EXPECT_TRUE(after.Players == (k.Players ? clean.Players : before.Players));
    EXPECT_TRUE(after.Drop == (k.Drop ? clean.Drop : before.Drop)) << Printable(after.Drop);
    EXPECT_TRUE(after.Wishes == (k.Wishes ? clean.Wishes : before.Wishes));
    // A directory made read-only under the node keeps its console's socket too; the node of
    // that number that comes next replaces it.
    const std::vector<std::string> socket{"ostrel-watch.3"};
    EXPECT_EQ(n.Leftovers(),
              k.How == Refusal::ModuleReadOnly ? socket : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Refusals, FullDisk, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
