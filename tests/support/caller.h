// Real ostrel processes driven by a scripted caller on a pipe pair (the FOSSIL line): a module
// directory to run them in, a non-blocking caller that answers every pause by itself and types
// each step's keys once the step's text has shown, and the ends of the runs.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"
#include "support/program_run.h"

using SteadyClock = std::chrono::steady_clock;

// Text the caller waits for (ANSI taken out), then the keys it types. Pauses ("<MORE>" and the
// page prompt "<More>") in between are answered with a blank without a step.
struct CallerStep {
    std::string Shown;
    std::string Keys;
};
using CallerScript = std::vector<CallerStep>;

// How a run is started.
struct Launch {
    std::string Program;  // the copy of ostrel in the module directory
    std::string HostDir;
    int Node = 1;
    std::string Seed;  // OSTREL_SEED, empty for none
    // Resource limits set in the child before the program starts, as `prlimit` sets them.
    std::vector<std::pair<int, rlim_t>> Limits;
    int RunAsUid = -1;               // setuid() in the child when >= 0
    int RunAsGid = -1;               // the run's group when >= 0, else RunAsUid's number
    std::vector<gid_t> RunAsGroups;  // the run's other groups
    int Umask = -1;                  // the run's umask when >= 0, else the test's
    bool CaptureErrors = false;      // standard error into Caller::Errors, else /dev/null
    std::vector<std::string> Env;    // more NAME=value settings for the program
};

struct Caller {
    pid_t Pid = -1;
    int In = -1;         // what the caller types
    int Out = -1;        // what the caller sees
    std::string Seen;    // everything sent, ANSI sequences taken out
    std::string Raw;     // everything sent, as sent
    int Err = -1;        // the program's standard error, when captured
    std::string Errors;  // what it wrote there
    int AnsiState = 0;
    std::string Pending;  // typed but not yet taken by the pipe
    const CallerScript* Script = nullptr;
    size_t Step = 0;
    size_t From = 0;  // Seen is searched from here for the next step or pause
    bool AnswerPauses = true;
    bool StopAtEnd = false;  // after the last step, pauses too are left for the test
    int Status = -1;         // waitpid status once reaped
    rusage Usage{};          // the run's resource use once reaped
    SteadyClock::time_point Began, EnteredPromptAt, LastKeysAt, EndedAt;
    SteadyClock::time_point FirstByteAt;  // when the first byte arrived; Began before

    Caller() = default;
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
    Caller(Caller&& other) noexcept;
    Caller& operator=(Caller&& other) noexcept;
    ~Caller();  // a run still going is killed and reaped

    bool Running() const { return Out >= 0; }
    bool Done() const { return Script == nullptr || Step >= Script->size(); }
    bool ExitedWith(int code) const;
};

// Forks and executes the program with its caller's line on a pipe pair, without a controlling
// terminal.
Caller StartCaller(const Launch& launch, const CallerScript* script);
// Queues keys to type (written as the pipe takes them).
void Type(Caller& c, const std::string& keys);
// Reads what has arrived, answers pauses and steps, writes pending keys; reaps the run at the
// end of its output. Returns whether it is still running.
bool Pump(Caller& c);
// One round: waits up to `waitMs` for output of any running caller, then pumps them all.
// Returns how many are still running.
size_t PumpRound(const std::vector<Caller*>& callers, int waitMs);
// Pumps every running caller until each has ended or `limit` passes; callers still running
// then are killed. Returns whether all ended.
bool DriveCallers(const std::vector<Caller*>& callers, std::chrono::milliseconds limit);
void KillCaller(Caller& c);

// A module directory with the program and the shipped data files, and a host directory with
// `players` realistic records (player p named "Knight<p>") and a drop file INFO.<p+1> each.
struct ModuleHost : ProgramDirs {
    std::vector<HostRecord> Records;  // as first written

    ModuleHost(int players, int16_t level, int32_t gold);
    Launch LaunchFor(int player, const std::string& seed = "") const;
    // The drop file as LORD writes it before a visit.
    void WriteDropFile(int player, int minutes = 30) const;
    std::string Daily() const;
    DailyRecord DailyOf(const std::string& daily, int player) const;
    // Files in the module directory that are neither shipped, nor the daily files, and
    // temporary files left in the host directory.
    std::vector<std::string> Leftovers() const;
};

// The daily file is whole: 4,350 bytes, each record's PlayerIndex its position. Adds failures.
void ExpectWholeDailyFile(const std::string& bytes, const std::string& when);
// ostrtime.dat holding today's stamp, so no daily reset comes in the middle of a test.
void WriteTodayStamp(const std::string& moduleDir);
std::string Printable(const std::string& bytes);  // for failure messages: escapes shown

// libfaketime (Debian's faketime package) moves a program's clocks by the offset a file holds
// ("+70s", "-1h"), read anew at every reading. Why it cannot be used in this run, or empty.
std::string FakeTimeUnusable();
// The settings that preload it with `offsetFile`; the monotonic clock moves too unless
// `wallOnly`.
std::vector<std::string> FakeTimeEnv(const std::string& offsetFile, bool wallOnly = false);
// The settings that preload `libraries` (the tests' own) into a real program, also under
// AddressSanitizer, whose runtime would otherwise refuse to run behind them.
std::vector<std::string> PreloadEnv(const std::vector<std::string>& libraries);
// The process state letter of /proc/<pid>/stat ('T' stopped), or 0 once it is gone.
char ProcessState(pid_t pid);
