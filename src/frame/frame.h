// The module frame: the entry and visit flow, the daily player file and its lock, the daily
// reset, the scene text file and the page helpers. The map of src/frame/.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "door/door.h"
#include "frame/pages.h"

// ---------------------------------------------------------------------------------------------
// daily.cpp: osplayer.dat and templist.dat (DailyRecord in pages.h); lockfile.cpp: the lock
// file wait.

constexpr int DailyRecordCount = 150;
constexpr int AbandonedLockSeconds = 30;

DailyRecord FreshDailyRecord(uint16_t index);  // "NoName", flags 0, 'n'

// The module's own files in ProgramDirectory, each named in one place.
std::string DailyFilePath();  // osplayer.dat

bool FileExists(const std::string& path);
// The lock file as a node would find it now, looked at without touching it.
struct LockFinding {
    std::string Path;        // as found on disk
    bool Present = false;    // a node holds it, or held it and died
    bool Abandoned = false;  // TakeLock would clear it and go on
    bool Unlocked = false;   // its kernel lock is free: abandoned however old, usable in place
    int64_t AgeSeconds = 0;  // since it was last changed
    std::string Refused;     // why no node could ever take it (not a regular file); else empty
};
LockFinding ProbeLock();
void TakeLock();
void ReleaseLock();
void CreateDailyFile();
bool LoadDailyRecord();
void SaveDailyRecord();

// Takes the lock for a scope unless this run already holds it. Whatever ends the scope (a
// run-time error included), a lock still held by it is removed, so no end leaves `wait` behind.
struct LockHold {
    bool Taken = false;
    LockHold();
    ~LockHold();
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    void Release();  // ReleaseLock when this hold took the lock
};
// Removes a lock this run holds without reporting errors (the ends of a run).
void DropLockQuietly();
// Creates the daily player file under the lock unless another node created it meanwhile.
void EnsureDailyFile();

// ---------------------------------------------------------------------------------------------
// wishfile.cpp: wishlist.dat, the notes on the icon (pages.h).

// ---------------------------------------------------------------------------------------------
// daystamp.cpp: ostrtime.dat and the daily reset.

uint16_t DayStamp(const DosDate& date);
// The date of a reset as ostrtime.dat's second line holds it: YYYY-MM-DD.
std::string DateLine(const DosDate& date);
// ostrtime.dat's first two lines: the stamp and the date of the reset that wrote it.
struct StampLines {
    std::string Stamp;
    std::string Date;
    bool operator==(const StampLines&) const = default;
};
std::string StampFilePath();  // ostrtime.dat in the program's directory
// The first two lines of `path` as far as they read; `error` the first DOS error, else DosOk.
StampLines ReadStampLines(const std::string& path, int& error);
// ostrtime.dat's lines as they are now; both empty without the file.
StampLines ReadDayStamp();
// True when the stored lines are today's, so no reset is due.
bool SameDay(const StampLines& held, const DosDate& today);
void CheckNewDay();

// ---------------------------------------------------------------------------------------------
// scenetext.cpp: OSTRTEXT.DAT and the page helpers (pages.h).

// ---------------------------------------------------------------------------------------------
// entry.cpp: the visit.

constexpr const char* ModuleNameText = "Chapel of St Ostrel";
constexpr const char* ModuleVersionText = "1.3";

// programinfo.cpp: --help and --version, printed to standard output; true when argv asked
// for one of them (the only parameter).
bool ShowProgramInfo(int argc, char** argv);

// setupcheck.cpp: ostrel --check NODE HOSTDIR (argv as given): what a visit would find, on
// standard output, no file written. 0 when a visit could run, 1 with the first problem named.
int SetupCheck(int argc, char** argv);
// ModuleEntry through RunProgram, then the visit's line in the log. Returns the exit code.
int RunModule();
// The program: keeps argv, installs the signal handlers, opens the operator's console and runs
// ModuleEntry through RunProgram. Returns the exit code.
int OstrelMain(int argc, char** argv);

// ---------------------------------------------------------------------------------------------
// framestate.cpp: the frame's state, set by FrameInit.

struct FrameState {
    DailyRecord Daily{};       // the run's copy of the player's record
    bool DailyLoaded = false;  // Daily holds the player's real record (else never written)
    bool RecordFound = false;  // the load's found flag
    StampLines LoadedDay;      // ostrtime.dat at the load: the day Daily counts for
    ExitProcedure SavedExitProc = nullptr;  // what the module's exit procedure displaced
    bool LockHeld = false;                  // this run holds the lock file
    DosFile LockFile;                       // the lock file while held (its descriptor, path)
    bool LockInPlace = false;               // held on another user's file, which stays
    int LockWaitAfterHangupMs = 0;          // time waited for the lock since the caller hung up
    void (*LockWaitHook)() = nullptr;       // each turn of a wait for the lock: the door's watch
    bool LockWaitEnded = false;             // that watch ended the visit (it did not return)
    uint8_t EnterKey = 0;                   // the last key read at the enter prompt
};

extern FrameState Frame;
void FrameInit();  // PlayerDaily() is Frame.Daily
// Every state as at the program's start, each by its own init: the platform's, the door's
// (DoorInit, the module's name and version and the parameters emptied too), the frame's. The
// program's entry runs it first, and so does every in-process test.
void ProgramInit();
