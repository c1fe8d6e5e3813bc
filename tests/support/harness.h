// In-process runs for tests: a temporary module directory and host directory, the test clock,
// the in-memory line, scripted draws and the local keyboard feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chapel/chapel.h"
#include "door/door.h"
#include "frame/frame.h"
#include "platform/platform.h"
#include "support/testclock.h"
#include "support/memoryline.h"

// A fresh temporary directory, removed by the destructor.
struct TempDir {
    std::string Path;  // ends with '/'
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return Path + name; }
};

std::string ReadWholeFile(const std::string& path);
// The bytes without their ESC [ ... sequences (form feeds and line ends stay).
std::string StripAnsi(const std::string& bytes);
// The lines of a CR LF (or LF) text, without their ends.
std::vector<std::string> SplitLines(const std::string& text);
void WriteWholeFile(const std::string& path, const std::string& bytes);

// A realistic host record (name, level, gold...) with the other bytes filled with a pattern, so
// that a test can see every untouched byte carried through.
HostRecord MakeHostRecord(const std::string& name, int16_t level, int32_t gold);
// PLAYER.DAT from records.
void WritePlayerFile(const std::string& path, const std::vector<HostRecord>& records);
HostRecord ReadPlayerRecord(const std::string& path, int index);

// The 14 lines of a drop file, CR LF, for player `player` with `minutes`, port `port`
// (0 = local) and graphics `graphics`, formatted as hostsim and the program write one.
std::string MakeDropFile(int player, int minutes, int port, int graphics = 3, bool fossil = true);

// A test case's name from a label of words ("six lines, first" -> "SixLinesFirst"): letters and
// digits only, each word capitalised, as test names must be.
std::string CaseName(const std::string& label);
// The same for typed text: letters and digits kept, blanks, signs and other bytes named.
std::string TypedName(const std::string& typed);

// A seed whose first draw (the hall's ceremony draw, out of 100) is even, so no ceremony starts,
// and whose second draw out of two is `second` (-1: any).
uint32_t QuietSeed(int second = -1);

// Every state as the program starts it (ProgramInit), then what a test run differs in: the
// in-memory line for both drivers, no copy of local messages on standard error, and the test
// clock at 12:00 on 10 March 1995.
void ResetAll();

// A whole run in-process, as `ostrel NODE HOSTDIR` with the program in ModuleDir.
struct Visit {
    TempDir ModuleDir;  // holds OSTRTEXT.DAT (copied from data/) and wishlist.dat
    TempDir HostDir;    // holds PLAYER.DAT and INFO.<node>
    int Node = 1;
    Visit();  // ResetAll, copies the data files, selects the in-memory line
    // Runs RunModule (the visit and its log line) with argv {ModuleDir+"ostrel", node, HostDir}.
    int Run();
    std::string Sent() const;  // every byte sent to the caller
};

// How many times `part` occurs in `text` (overlapping ones too).
size_t CountOf(const std::string& text, const std::string& part);
// The caller types one key a second on the in-memory line from now on, as a person reading the
// screens would: every wait for a key really waits, and what came before it is sent first.
void TypeSlowly(const std::string& keys);

// Door-level tests without the files DoorStart reads and the panel it shows: from the
// program's start (ResetAll), DoorStart's own sequence (StartDoorLine) with a drop file made
// here instead of the files and no greeting gives the door of a running remote (in-memory
// line) or local run with `seconds` of time allowed, ANSI on.
void StartDoorForTest(bool local, int32_t seconds = 3600);
// Runs `body` as a program (RunProgram), returning the exit code: an end inside it ends only
// the body. RunWhole takes any callable.
int RunBody(void (*body)());
int RunWhole(std::function<void()> body);
