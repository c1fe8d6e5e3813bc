// The daily player file osplayer.dat and its scratch copy templist.dat, under the lock of
// lockfile.cpp. Unlike the classic protocol the write-back starts from what other nodes saved
// and replaces the file whole.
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

std::string TempListPath() {
    return DoorSession.ProgramDirectory + "templist.dat";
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
    const std::string dir =
        DoorSession.ProgramDirectory.empty() ? "./" : DoorSession.ProgramDirectory;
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

// The player's record into osplayer.dat, under the lock.
void WriteBackDailyRecord() {
    std::vector<DailyRecord> records;
    if (FileExists(DailyFilePath())) records = ReadDailyFile(DailyFilePath());
    if (records.empty()) records = FreshDailyRecords();
    WriteDailyFile(TempListPath(), records);
    if (Door.Drop.PlayerNumber < records.size()) records[Door.Drop.PlayerNumber] = Frame.Daily;
    ReplaceDailyFile(DailyFilePath(), records);
}

}  // namespace

std::string DailyFilePath() {
    return DoorSession.ProgramDirectory + "osplayer.dat";
}

DailyRecord FreshDailyRecord(uint16_t index) {
    DailyRecord r{};
    SetDailyName(r, "NoName");
    r.PlayerIndex = index;
    r.CeremonyState = 'n';
    return r;
}

// A look-up that cannot tell is the I/O error it met, never a "not there": that would reset
// or recreate a file that is still in use.
bool FileExists(const std::string& path) {
    int error = DosOk;
    bool there = FileExistsOnDisk(path, &error);
    if (error != DosOk) RunError(error);
    return there;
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
    Frame.LoadedDay = ReadDayStamp();
    hold.Release();
    return Frame.RecordFound;
}

// Starts from osplayer.dat as it is now, so records other nodes saved since this run's load
// are kept; a file removed meanwhile starts from fresh records. After another node's daily
// reset (the first visit after midnight) the file is the new day's, and this visit's flags,
// the old day's, stay out of it.
void SaveDailyRecord() {
    if (Frame.DailyLoaded) {
        LockHold hold;
        if (ReadDayStamp() == Frame.LoadedDay) WriteBackDailyRecord();
        ReleaseLock();
    } else {
        ReleaseLock();  // a lock left from a load that failed
    }
    SaveHostRecord();
}
