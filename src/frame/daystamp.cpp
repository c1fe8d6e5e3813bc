// The day stamp in ostrtime.dat and the daily reset of the daily files. The check and the
// reset run together under the lock, so two nodes starting on a new day reset only once.
#include <cstdio>
#include <string>

#include "frame/frame.h"

namespace {

constexpr size_t StampLineMax = 80;

// The date line follows the stamp when there is one (the file made for a first run has none),
// both in one write: a write cut short leaves no stamp without its date.
void WriteStampFile(const std::string& path, uint16_t stamp, const std::string& dateLine) {
    std::string text = std::to_string(stamp) + "\r\n";
    if (!dateLine.empty()) text += dateLine + "\r\n";
    DosFile f;
    CheckedOpen(f, path, FileMode::Create);
    CheckedWrite(f, text.data(), text.size());
    CheckedClose(f);
}

}  // namespace

// The first two lines; a missing line reads as an empty one. Reading stops at an error, which
// `error` tells.
StampLines ReadStampLines(const std::string& path, int& error) {
    TextReader t;
    StampLines lines;
    error = TextOpen(t, path);
    if (error != DosOk) return lines;
    if (!TextReadLine(t, lines.Stamp, StampLineMax, &error))
        lines.Stamp.clear();
    else if (error == DosOk && !TextReadLine(t, lines.Date, StampLineMax, &error))
        lines.Date.clear();
    const int closeError = TextClose(t);
    if (error == DosOk) error = closeError;
    return lines;
}

std::string StampFilePath() {
    return DoorSession.ProgramDirectory + "ostrtime.dat";
}

namespace {

StampLines ReadStampFile(const std::string& path) {
    int error = DosOk;
    StampLines lines = ReadStampLines(path, error);
    if (error != DosOk) RunError(error);
    return lines;
}

bool IsDateLine(const std::string& line) {
    if (line.size() != 10 || line[4] != '-' || line[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (line[i] < '0' || line[i] > '9') return false;
    return true;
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

std::string DateLine(const DosDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{date.Year}, unsigned{date.Month},
                  unsigned{date.Day});
    return text;
}

// The sum is the same for days weeks apart (10 March and 9 April), so a door left unused
// between them would carry the old day's flags on: the date of the reset on a second line,
// which older releases neither read nor keep, tells them apart. Without one the stamp decides.
bool SameDay(const StampLines& held, const DosDate& today) {
    if (held.Stamp != std::to_string(DayStamp(today))) return false;
    return !IsDateLine(held.Date) || held.Date == DateLine(today);
}

StampLines ReadDayStamp() {
    const std::string path = StampFilePath();
    return FileExists(path) ? ReadStampFile(path) : StampLines{};
}

// Nothing is sent to the caller while the lock is held: a slow line must not keep other nodes
// waiting until they take the lock for abandoned.
void CheckNewDay() {
    const std::string stampPath = StampFilePath();
    const DosDate date = GetDate();
    const uint16_t today = DayStamp(date);
    LockHold hold;
    if (!FileExists(stampPath)) WriteStampFile(stampPath, static_cast<uint16_t>(today - 1), "");
    if (SameDay(ReadStampFile(stampPath), date)) {
        hold.Release();
        return;
    }
    // The new stamp only once the old day's files are gone, so a reset stopped half-way is
    // done again by the next run instead of carrying yesterday's flags into today.
    EraseDailyFile(DailyFilePath());
    EraseDailyFile(DoorSession.ProgramDirectory + "templist.dat");
    WriteStampFile(stampPath, today, DateLine(date));
    hold.Release();
    LogDailyReset();
    PrintLn("Maintenance mode engaged...");
    Delay(500);
}
