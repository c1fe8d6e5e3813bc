// The daily player file osplayer.dat, its scratch copy templist.dat and the lock file wait.
// Unlike the classic protocol the lock is taken in one atomic step, an abandoned lock is
// cleared, and the write-back starts from what other nodes saved and replaces the file whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "frame/frame.h"

namespace {

constexpr int LockPollMs = 500;
// After a hang-up the BBS kills the node within seconds; a lock that another node keeps is
// waited for this long in all, then the run ends as a lost carrier, whose save of the host
// record needs no lock.
constexpr int HangupLockWaitMs = 2000;

std::string TempListPath() {
    return Door.ProgramDirectory + "templist.dat";
}
std::string LockPath() {
    return Door.ProgramDirectory + "wait";
}

// A lock whose file has not changed for AbandonedLockSeconds belongs to a node that died
// holding it.
bool LockAbandoned(const struct stat& st) {
    return Os.WallMs() / 1000 - st.st_mtime > AbandonedLockSeconds;
}

// An abandoned lock is renamed away first, so that of two waiters only one removes it and a
// fresh lock that took its place in between is put back. True when the way may be free.
bool ClearAbandonedLock(const std::string& path) {
    struct stat before;
    if (int rc = OsStat(path, before)) return rc == -ENOENT;
    if (!LockAbandoned(before)) return false;
    const std::string aside = TemporaryName(path);
    if (int rc = OsRename(path, aside)) return rc == -ENOENT;
    struct stat moved;
    bool same = OsStat(aside, moved) == 0 && moved.st_ino == before.st_ino &&
                moved.st_dev == before.st_dev && moved.st_mtime == before.st_mtime;
    if (!same) (void)OsLink(aside, path);  // fails when a newer lock exists
    (void)OsRemove(aside);
    return same;
}

// A real pause even after a hang-up, when Delay no longer sleeps: the wait must not spin.
void LockPause() {
    if (HangupSignalled == 0) {
        Delay(LockPollMs);
    } else {
        SleepFully(LockPollMs);
    }
}

// Closes a file left open when a run-time error unwinds past it.
struct CloseOnUnwind {
    DosFile& File;
    ~CloseOnUnwind() {
        if (File.Fd >= 0) (void)FileClose(File);
    }
};

std::vector<DailyRecord> FreshDailyRecords() {
    std::vector<DailyRecord> records;
    for (int k = 0; k < DailyRecordCount; ++k) {
        records.push_back(FreshDailyRecord(static_cast<uint16_t>(k)));
    }
    return records;
}

// The records the module uses: one per player slot, and the player's own slot. A longer file
// is read no further, so a huge one costs neither memory nor time under the lock.
size_t DailyRecordsInUse() {
    return std::max<size_t>(DailyRecordCount, size_t{Door.Drop.PlayerNumber} + 1);
}

// Whole records only, as a typed file sees them.
std::vector<DailyRecord> ReadDailyFile(const std::string& path) {
    DosFile f;
    CloseOnUnwind guard{f};
    CheckedOpen(f, path, FileMode::Read);
    std::vector<DailyRecord> records(DailyRecordsInUse());
    size_t got = 0;
    int error = FileReadSome(f, records.data(), records.size() * sizeof(DailyRecord), &got);
    if (error != DosOk) RunError(error);
    CheckedClose(f);
    records.resize(got / sizeof(DailyRecord));
    return records;
}

// The whole file in one write: a write per record costs a visit hundreds of system calls.
void AppendRecords(DosFile& f, const std::vector<DailyRecord>& records) {
    if (!records.empty()) CheckedWrite(f, records.data(), records.size() * sizeof(DailyRecord));
}

void WriteDailyFile(const std::string& path, const std::vector<DailyRecord>& records) {
    DosFile f;
    CloseOnUnwind guard{f};
    CheckedOpen(f, path, FileMode::Create);
    AppendRecords(f, records);
    CheckedClose(f);
}

// A node killed mid-write leaves its temporary file behind; on a BBS that runs for years they
// would pile up. Only files untouched for a while go: a live writer needs milliseconds, and
// the daily file's writers hold the lock while this runs.
constexpr int LeftoverSeconds = 60;

bool IsLeftoverName(const std::string& name) {
    for (const char* base : {"osplayer.dat", "wishlist.dat", "wait"})
        if (IsTemporaryNameOf(name, base)) return true;
    return false;
}

void SweepLeftovers() {
    const std::string dir = Door.ProgramDirectory.empty() ? "./" : Door.ProgramDirectory;
    std::vector<std::string> names;
    if (OsListDirectory(dir, names) != 0) return;
    const int64_t now = Os.WallMs() / 1000;
    for (const std::string& name : names) {
        if (!IsLeftoverName(name)) continue;
        const std::string path = dir + name;
        struct stat st;
        if (OsLstat(path, st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > LeftoverSeconds)
            (void)OsRemove(path);
    }
}

// The whole file through ReplaceFile: a crash or a full disk mid-write leaves the old file.
void ReplaceDailyFile(const std::string& path, const std::vector<DailyRecord>& records) {
    SweepLeftovers();
    const auto* bytes = reinterpret_cast<const char*>(records.data());
    int error = ReplaceFile(path, std::string(bytes, records.size() * sizeof(DailyRecord)));
    if (error != DosOk) RunError(error);
}

void SetDailyName(DailyRecord& r, const std::string& name) {
    std::memset(r.Name, 0, sizeof r.Name);
    const size_t n = name.size() < 20 ? name.size() : 20;
    r.Name[0] = static_cast<uint8_t>(n);
    std::memcpy(r.Name + 1, name.data(), n);
}

}  // namespace

std::string DailyFilePath() {
    return Door.ProgramDirectory + "osplayer.dat";
}

DailyRecord FreshDailyRecord(uint16_t index) {
    DailyRecord r{};
    SetDailyName(r, "NoName");
    r.PlayerIndex = index;
    r.CeremonyState = 'n';
    return r;
}

LockFinding ProbeLock() {
    LockFinding f;
    f.Path = ResolvePath(LockPath());
    struct stat st;
    if (OsStat(f.Path, st) != 0) return f;
    f.Present = true;
    f.AgeSeconds = Os.WallMs() / 1000 - st.st_mtime;
    f.Abandoned = LockAbandoned(st);
    return f;
}

// A look-up that cannot tell is the I/O error it met, never a "not there": that would reset
// or recreate a file that is still in use.
bool FileExists(const std::string& path) {
    int error = DosOk;
    bool there = FileExistsOnDisk(path, &error);
    if (error != DosOk) RunError(error);
    return there;
}

void TakeLock() {
    if (HangupSignalled == 0) Frame.LockWaitAfterHangupMs = 0;
    for (;;) {
        const std::string path = ResolvePath(LockPath());
        int fd = OsOpen(path, O_CREAT | O_EXCL | O_RDWR);
        if (fd >= 0) {
            Frame.LockFile.Fd = fd;
            Frame.LockFile.Path = path;
            Frame.LockHeld = true;
            SignalKeepLock(path.c_str());
            return;
        }
        if (fd != -EEXIST) RunError(DosErrorFromErrno(-fd));
        if (ClearAbandonedLock(path)) continue;
        if (HangupSignalled != 0) {
            if (Frame.LockWaitAfterHangupMs >= HangupLockWaitMs) CarrierLostExit();
            Frame.LockWaitAfterHangupMs += LockPollMs;
        }
        LockPause();
    }
}

// The lock is held for as long as its file exists: a failed close still lets the exit
// procedures work under it and delete it, instead of reporting the closed file.
void ReleaseLock() {
    if (!Frame.LockHeld) return;
    int error = Frame.LockFile.Fd >= 0 ? FileClose(Frame.LockFile) : DosOk;
    if (error == DosOk) error = FileDelete(Frame.LockFile.Path);
    if (error == DosOk) {
        Frame.LockHeld = false;
        SignalKeepLock(nullptr);
    }
    if (error != DosOk) RunError(error);
}

void DropLockQuietly() {
    if (!Frame.LockHeld) return;
    if (Frame.LockFile.Fd >= 0) (void)OsClose(Frame.LockFile.Fd);
    Frame.LockFile.Fd = -1;
    (void)OsRemove(Frame.LockFile.Path);
    Frame.LockHeld = false;
    SignalKeepLock(nullptr);
}

LockHold::LockHold() {
    if (Frame.LockHeld) return;
    TakeLock();
    Taken = true;
}

LockHold::~LockHold() {
    if (Taken) DropLockQuietly();
}

void LockHold::Release() {
    if (!Taken) return;
    ReleaseLock();
    Taken = false;
}

void CreateDailyFile() {
    ReplaceDailyFile(DailyFilePath(), FreshDailyRecords());
}

void EnsureDailyFile() {
    LockHold hold;
    if (!FileExists(DailyFilePath())) CreateDailyFile();
    hold.Release();
}

bool LoadDailyRecord() {
    LockHold hold;
    std::vector<DailyRecord> records = ReadDailyFile(DailyFilePath());
    if (records.empty()) RunError(DosReadPastEnd);
    WriteDailyFile(TempListPath(), records);
    records = ReadDailyFile(TempListPath());
    Frame.RecordFound = false;
    for (const DailyRecord& r : records) {
        if (r.PlayerIndex != Door.Drop.PlayerNumber) continue;
        Frame.Daily = r;
        SetDailyName(Frame.Daily, HostName());
        Frame.RecordFound = true;
        break;
    }
    Frame.DailyLoaded = Frame.RecordFound;
    hold.Release();
    return Frame.RecordFound;
}

// Starts from osplayer.dat as it is now, so records other nodes saved since this run's load
// are kept; a file the daily reset removed meanwhile starts from fresh records.
void SaveDailyRecord() {
    if (Frame.DailyLoaded) {
        LockHold hold;
        std::vector<DailyRecord> records;
        if (FileExists(DailyFilePath())) records = ReadDailyFile(DailyFilePath());
        if (records.empty()) records = FreshDailyRecords();
        WriteDailyFile(TempListPath(), records);
        if (Door.Drop.PlayerNumber < records.size()) records[Door.Drop.PlayerNumber] = Frame.Daily;
        ReplaceDailyFile(DailyFilePath(), records);
        ReleaseLock();
    } else {
        ReleaseLock();  // a lock left from a load that failed
    }
    SaveHostRecord();
}
