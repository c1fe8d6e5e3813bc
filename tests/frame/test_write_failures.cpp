// Every file operation of a whole visit made to fail in turn, in-process: the run stops with
// the operation's I/O error (or the drop-file message), still runs its exit procedures, leaves
// no lock and no scratch file, never leaves a file worse than before, and the next run goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "frame_bytes.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int Player = 2;
// In, the hall's pause, the icon and its pause, a wish kept, the notes' pause, back, out; the
// poor player's four pauses on the way out.
const char* const Keys = "Y H L a quiet night\ry G L      ";

struct Files {
    std::string Daily, Players, Drop, Wishes, Stamp;
};

std::string ReadIfThere(const std::string& path) {
    return fs::exists(path) ? ReadWholeFile(path) : std::string("<missing>");
}

Files Snapshot(const Visit& v) {
    return {ReadIfThere(v.ModuleDir.File("osplayer.dat")),
            ReadIfThere(v.HostDir.File("PLAYER.DAT")), ReadIfThere(v.HostDir.File("INFO.1")),
            ReadIfThere(v.ModuleDir.File("wishlist.dat")),
            ReadIfThere(v.ModuleDir.File("ostrtime.dat"))};
}

std::string DailyFile(const std::string& flags) {
    std::string daily;
    for (int k = 0; k < DailyRecordCount; ++k) {
        daily += k == Player ? RecordBytes("Poor2", Player, flags, 'n')
                             : RecordBytes("NoName", uint16_t(k), NoFlags, 'n');
    }
    return daily;
}

const char* const DeadHoldersLock = "4242\n";

// The module and host directories of a poor player's visit; `newDay` leaves yesterday's stamp
// and yesterday's flags, so the visit starts with the daily reset.
void Prepare(Visit& v, bool newDay) {
    std::vector<HostRecord> players;
    for (int i = 0; i < 4; ++i)
        players.push_back(MakeHostRecord("Poor" + std::to_string(i), 10, 0));
    WritePlayerFile(v.HostDir.File("PLAYER.DAT"), players);
    WriteWholeFile(v.HostDir.File("INFO.1"), MakeDropFile(Player, 30, 1));
    WriteWholeFile(v.ModuleDir.File("ostrtime.dat"), newDay ? "2007\r\n" : "2008\r\n");
    WriteWholeFile(v.ModuleDir.File("osplayer.dat"),
                   DailyFile(newDay ? std::string("\1\1\1\1\1", 5) : NoFlags));
    std::string notes;
    for (int i = 1; i <= 15; ++i) notes += "note " + std::to_string(i) + "\r\n";
    WriteWholeFile(v.ModuleDir.File("wishlist.dat"), notes);
    // A node died holding the lock: the first lock of the visit takes its file over, so the
    // look at a left lock fails in turn too.
    WriteWholeFile(v.ModuleDir.File("wait"), DeadHoldersLock);
}

// Temporary files and a lock of the run's own; a run that stopped before its first lock
// leaves the dead holder's lock as it found it.
std::vector<std::string> Scratch(const Visit& v) {
    std::vector<std::string> found;
    for (const TempDir* d : {&v.ModuleDir, &v.HostDir}) {
        for (const auto& e : fs::directory_iterator(d->Path)) {
            const std::string name = e.path().filename().string();
            const bool ownLock = name == "wait" && ReadWholeFile(d->File(name)) != DeadHoldersLock;
            if (name.find(".tmp") != std::string::npos || ownLock) found.push_back(name);
        }
    }
    return found;
}

struct Outcome {
    int Exit = -1;
    bool ShutdownRan = false;
    std::string Console;  // the messages meant for the local console
    Files After;
    std::vector<std::string> Left;
};

Outcome RunVisit(Visit& v, const std::string& keys, bool keepFault = false) {
    MemoryLineFeed(keys);
    Outcome o;
    PlatformSetup.ConsoleStderrCopy = true;  // what the operator is told, headless
    ::testing::internal::CaptureStderr();
    o.Exit = v.Run();
    o.Console = ::testing::internal::GetCapturedStderr();
    PlatformSetup.ConsoleStderrCopy = false;
    o.ShutdownRan = DoorSession.ShutdownDone;
    if (!keepFault) FaultClear();
    o.After = Snapshot(v);
    o.Left = Scratch(v);
    return o;
}

bool OneOf(const std::string& got, const std::string& a, const std::string& b) {
    return got == a || got == b;
}

struct Sweep {
    FileOp Op;
    const char* Name;
    int Error;
    int Stride;  // every operation, or every so many of a long run of them
};
const Sweep Sweeps[] = {
    {FileOp::Open, "open", DosAccessDenied, 1},     {FileOp::Read, "read", DosReadPastEnd, 1},
    {FileOp::Write, "write", DosWriteFailed, 1},    {FileOp::Close, "close", DosWriteFailed, 1},
    {FileOp::Delete, "delete", DosAccessDenied, 1}, {FileOp::Rename, "rename", DosWriteFailed, 1},
    {FileOp::Sync, "sync", DosWriteFailed, 1},      {FileOp::Stat, "stat", DosAccessDenied, 1},
    {FileOp::List, "list", DosAccessDenied, 1},     {FileOp::Mode, "mode", DosAccessDenied, 1},
    {FileOp::Lock, "lock", DosAccessDenied, 1},     {FileOp::Any, "any", DosWriteFailed, 5}};

constexpr int Tally = 99;  // an error number no operation reports by itself

int Dos(int rc) {
    return rc < 0 ? DosErrorFromErrno(-rc) : DosOk;
}

// One operation of the kind, on scratch files, returning its error.
int Probe(FileOp op, DosFile& open, const std::string& scratch) {
    DosFile f;
    uint8_t byte = 0;
    size_t got = 0;
    switch (op) {
        case FileOp::Open: {
            int e = FileOpen(f, scratch, FileMode::Read);
            if (e == DosOk) FileClose(f);
            return e;
        }
        case FileOp::Read:
            return FileReadSome(open, &byte, 1, &got);
        case FileOp::Write:
            return FileWrite(open, &byte, 1);
        case FileOp::Close:
            if (FileOpen(f, scratch, FileMode::Read) != DosOk) return DosFileNotFound;
            return FileClose(f);
        case FileOp::Delete:
            return FileDelete(scratch + ".none");
        case FileOp::Rename:
            return FileRename(scratch + ".none", scratch + ".nothing");
        case FileOp::Seek:
        case FileOp::Any:
            return FileSeek(open, 0);
        case FileOp::Sync:
            return FileSync(open);
        case FileOp::Stat: {
            struct stat st;
            return Dos(OsStat(scratch, st));
        }
        case FileOp::List: {
            std::vector<std::string> names;
            return Dos(OsListDirectory(scratch + ".none", names));
        }
        case FileOp::Link:
            return Dos(OsLink(scratch + ".none", scratch + ".nothing"));
        case FileOp::Mode:
            return Dos(OsChmod(open.Fd, 0644));
        case FileOp::Lock:
            return Dos(OsLock(open.Fd));
    }
    return DosOk;
}

// How many operations of the kind the clean visit makes: a fault armed far ahead is left that
// many calls short of firing, which probing counts down.
int OperationsOfVisit(FileOp op) {
    constexpr int Big = 100000;
    Visit v;
    Prepare(v, false);
    FaultArm(op, Big, Tally);
    if (RunVisit(v, Keys, true).Exit != 0) return -1;
    const std::string scratch = v.HostDir.File("probe");
    WriteWholeFile(scratch, "x");
    DosFile open;
    open.Fd = ::open(scratch.c_str(), O_RDWR);  // not through the file layer: not counted
    open.Path = scratch;
    int count = -1;
    for (int k = 1; k <= Big && count < 0; ++k) {
        if (Probe(op, open, scratch) == Tally) count = Big - k;
    }
    ::close(open.Fd);
    FaultClear();
    return count;
}

void PrintTo(const Sweep& c, std::ostream* os) {
    *os << c.Name;
}

class WriteFailures : public ::testing::TestWithParam<Sweep> {};

// The nth operation fails, for every n up to the first that the visit no longer reaches.
TEST_P(WriteFailures, EveryFailureStopsCleanlyAndLeavesNoFileWorse) {
    const Sweep sweep = GetParam();
    Files before, clean;
    {
        Visit v;
        Prepare(v, false);
        before = Snapshot(v);
        Outcome o = RunVisit(v, Keys);
        ASSERT_EQ(o.Exit, 0) << o.Console;
        clean = o.After;
        ASSERT_NE(clean.Players, before.Players);  // the poor box's gift
        ASSERT_NE(clean.Wishes, before.Wishes);
        ASSERT_NE(clean.Daily, before.Daily);
    }
    const int operations = OperationsOfVisit(sweep.Op);
    ASSERT_GT(operations, 0);
    for (int n = 1; n <= operations; n += n < 8 ? 1 : sweep.Stride) {
        SCOPED_TRACE(std::string(sweep.Name) + " " + std::to_string(n));
        Visit v;
        Prepare(v, false);
        FaultArm(sweep.Op, n, sweep.Error);
        Outcome o = RunVisit(v, Keys);
        EXPECT_TRUE(o.ShutdownRan);
        EXPECT_EQ(o.Left, std::vector<std::string>{});
        EXPECT_TRUE(OneOf(o.After.Daily, before.Daily, clean.Daily)) << o.Console;
        EXPECT_TRUE(OneOf(o.After.Players, before.Players, clean.Players)) << o.Console;
        EXPECT_TRUE(OneOf(o.After.Drop, before.Drop, clean.Drop)) << o.Console;
        EXPECT_TRUE(OneOf(o.After.Wishes, before.Wishes, clean.Wishes)) << o.Console;
        EXPECT_EQ(o.After.Stamp, before.Stamp);
        const bool dropMessage =
            o.Console.find("The INFO.* file was ** NOT ** found!!!") != std::string::npos;
        if (o.Exit == sweep.Error) {
            EXPECT_NE(o.Console.find("Runtime error " + std::to_string(sweep.Error)),
                      std::string::npos)
                << o.Console;
        } else {
            EXPECT_EQ(o.Exit, 0) << o.Console;
        }
        // A run that ends with 0 either failed writing the drop file back and says so, or lost
        // nothing: a failure is never passed off as success.
        if (o.Exit == 0 && !dropMessage) {
            EXPECT_TRUE(o.After.Daily == clean.Daily) << o.Console;
            EXPECT_TRUE(o.After.Players == clean.Players) << o.Console;
            EXPECT_TRUE(o.After.Drop == clean.Drop) << o.Console;
            EXPECT_TRUE(o.After.Wishes == clean.Wishes) << o.Console;
        }
        if (HasFailure()) return;

        // Whatever was left, the next visit goes through.
        Outcome next = RunVisit(v, "n");
        EXPECT_EQ(next.Exit, 0) << next.Console;
        EXPECT_EQ(next.Left, std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(v.ModuleDir.File("wait")));  // the dead holder's too
        ASSERT_EQ(next.After.Daily.size(), 4350u);
    }
}

// The daily reset made to fail at every step: the next visit still resets the day, so
// yesterday's flags never count today, and finds a whole daily file.
TEST_P(WriteFailures, AFailedDailyResetIsDoneAgainByTheNextVisit) {
    const Sweep sweep = GetParam();
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(std::string(sweep.Name) + " " + std::to_string(n));
        Visit v;
        Prepare(v, true);
        FaultArm(sweep.Op, n, sweep.Error);
        Outcome o = RunVisit(v, "n");
        EXPECT_TRUE(o.Exit == 0 || o.Exit == sweep.Error) << o.Exit;
        EXPECT_EQ(o.Left, std::vector<std::string>{});
        Outcome next = RunVisit(v, "n");
        ASSERT_EQ(next.Exit, 0) << next.Console;
        ASSERT_EQ(next.After.Daily.size(), 4350u);
        EXPECT_EQ(next.After.Daily.substr(29 * Player, 29),
                  RecordBytes("Poor2", Player, NoFlags, 'n'));
        EXPECT_EQ(next.After.Stamp, "2008\r\n1995-03-10\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(EachOperation, WriteFailures, ::testing::ValuesIn(Sweeps),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
