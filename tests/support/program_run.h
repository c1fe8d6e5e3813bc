// Runs of the real ostrel program for the end-to-end tests: a module directory holding a copy
// of the program and its data files, a host directory, the caller's line as a pipe pair, a
// socket pair or a pty named through OSTREL_COM1, and a caller that answers what it is shown.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

enum class LineKind {
    Pipes,     // FOSSIL: stdin and stdout are a pipe pair
    Socket,    // FOSSIL: stdin and stdout are one end of a socket pair
    Pty,       // serial: the pty slave named by OSTREL_COM1
    PtyStdio,  // FOSSIL: stdin and stdout are a pty slave, the program's controlling terminal
};

const char* LineName(LineKind kind);
void PrintTo(LineKind kind, std::ostream* os);

// A module directory with the program and data/, and an empty host directory.
struct ProgramDirs {
    TempDir ModuleDir;
    TempDir HostDir;
    ProgramDirs();
    std::string Program() const { return ModuleDir.File("ostrel"); }
    std::string Host(const std::string& name) const { return HostDir.File(name); }
};

// One running program and the caller's end of its line. Standard error goes to a file; the
// child has no controlling terminal, so the operator's console is headless.
struct ProgramRun {
    pid_t Pid = -1;
    int Line = -1;          // the caller's end: reads what the program sends, writes keys
    int Keys = -1;          // where keys go (the pipe's write end, else Line)
    int Slave = -1;         // the pty slave, kept open so nothing sent is lost at the program's end
    termios SlaveBefore{};  // the slave's settings as the host left them
    int PipeSize = 0;       // a pipe line's capacity in bytes when set before the start
    // A pty line's hang-up on close (HUPCL) as the host sets it before the start when 0 or 1.
    int SlaveHupcl = -1;
    // Set before the start: standard error is the line itself, as some BBS packages hand it over.
    bool ErrorsOnLine = false;
    int ErrorsTo = -1;  // set before the start: standard error is this descriptor
    int RunAsUid = -1;  // set before the start: user and group of the run, without other groups
    std::vector<int> Blocked;  // set before the start: signals blocked in the mask it inherits
    std::string Sent;          // every byte the program sent on the line
    std::string ErrorPath;
    int Status = -1;  // from waitpid, -1 while running

    ProgramRun() = default;
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    ~ProgramRun();  // never leaves a program running

    // A line whose program was started elsewhere (Pid -1) counts as running while it is open.
    bool Running() const { return Pid > 0 ? Status == -1 : Line >= 0; }
    // Reads what is waiting on the line, for at most `ms`; notices the program's end.
    void Pump(int ms);
    // Waits until `text` shows in Sent from byte `from` on; returns the offset after it, or
    // std::string::npos at the deadline or the program's end.
    size_t WaitFor(const std::string& text, size_t from, std::chrono::milliseconds limit);
    void Type(const std::string& keys);
    // Closes the caller's end of the line (the caller hangs up).
    void HangUp();
    // Waits for the end; false (and the program killed) at the deadline.
    bool WaitExit(std::chrono::milliseconds limit);
    int ExitCode() const;  // the exit status, or 128 + signal
    std::string Errors() const;
};

// What the child of every start of a real program does before it runs: a session of its own
// (so no controlling terminal but `ControllingTty`, when set), the three standard descriptors
// and nothing else open, the resource limits, the signal mask, the environment, and the user.
struct ChildSetup {
    int In = -1, Out = -1, Err = -1;  // become descriptors 0, 1 and 2
    int ControllingTty = -1;          // made the session's controlling terminal when >= 0
    std::vector<std::pair<int, rlim_t>> Limits;  // as `prlimit` sets them
    std::vector<std::string> Env;                // NAME=VALUE, added to the environment
    int RunAsUid = -1;                           // user and group of the run when >= 0
    int RunAsGid = -1;               // the run's group instead of RunAsUid's number, when >= 0
    std::vector<gid_t> RunAsGroups;  // the run's other groups (none unless set)
    int Umask = -1;                  // the run's umask when >= 0
    std::vector<int> Blocked;        // signals blocked in the mask the program inherits
};
// In the child of a fork: sets up as told and executes `argv`; never returns.
[[noreturn]] void ExecInChild(const ChildSetup& setup, const std::vector<std::string>& argv);

// The pty line's settings are as the host left them before the start (only its hang-up on
// close may differ, which the program clears when it must not hang up). Adds failures.
void ExpectLineSettingsBack(const ProgramRun& run);

// The CPU time (user and system) a running process has used so far, in ms from /proc; -1 once
// it is gone.
long CpuMs(pid_t pid);

// Starts `argv` (argv[0] the program's path) on a line of `kind` with `env` added to the
// environment (NAME=VALUE each).
void StartProgram(ProgramRun& run, LineKind kind, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env = {});

// A caller who answers: whenever one of the texts shows (each new occurrence, in order of
// appearance), it types the key that goes with it. Returns when the program ends or at the
// deadline (false).
struct Answer {
    const char* Shown;
    const char* Keys;
};
bool AnswerUntilExit(ProgramRun& run, const std::vector<Answer>& answers,
                     std::chrono::milliseconds limit);

// The 14 lines of a drop file as text, CR LF each.
std::string DropText(const std::vector<std::string>& lines);
// The lines of a CR LF text file; `clean` is false when a line ends otherwise.
std::vector<std::string> CrLfLines(const std::string& text, bool& clean);
