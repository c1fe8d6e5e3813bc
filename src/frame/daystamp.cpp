// The day stamp in ostrtime.dat and the daily reset of the daily files. The check and the
// reset run together under the lock, so two nodes starting on a new day reset only once.
#include <string>

#include "frame/frame.h"

namespace {

constexpr size_t StampLineMax = 80;

void WriteStampFile(const std::string& path, uint16_t stamp) {
    DosFile f;
    CheckedOpen(f, path, FileMode::Create);
    int error = TextWriteLine(f, std::to_string(stamp));
    if (error != DosOk) RunError(error);
    CheckedClose(f);
}

std::string ReadStampLine(const std::string& path) {
    TextReader t;
    int error = TextOpen(t, path);
    if (error != DosOk) RunError(error);
    std::string line;
    if (!TextReadLine(t, line, StampLineMax, &error)) line.clear();
    if (error != DosOk) RunError(error);
    error = TextClose(t);
    if (error != DosOk) RunError(error);
    return line;
}

// Removed without being emptied first: a run stopped half-way must not leave an empty daily
// file, which every later load would take for a damaged one.
void EraseDailyFile(const std::string& path) {
    if (FileExists(path)) CheckedDelete(path);
}

}  // namespace

uint16_t DayStamp(const DosDate& date) {
    return static_cast<uint16_t>(date.Year + date.Month + date.Day);
}

// Nothing is sent to the caller while the lock is held: a slow line must not keep other nodes
// waiting until they take the lock for abandoned.
void CheckNewDay() {
    const std::string stampPath = DoorSession.ProgramDirectory + "ostrtime.dat";
    const uint16_t today = DayStamp(GetDate());
    LockHold hold;
    if (!FileExists(stampPath)) WriteStampFile(stampPath, static_cast<uint16_t>(today - 1));
    if (ReadStampLine(stampPath) == std::to_string(today)) {
        hold.Release();
        return;
    }
    // The new stamp only once the old day's files are gone, so a reset stopped half-way is
    // done again by the next run instead of carrying yesterday's flags into today.
    EraseDailyFile(DailyFilePath());
    EraseDailyFile(DoorSession.ProgramDirectory + "templist.dat");
    WriteStampFile(stampPath, today);
    hold.Release();
    LogDailyReset();
    PrintLn("Maintenance mode engaged...");
    Delay(500);
}
