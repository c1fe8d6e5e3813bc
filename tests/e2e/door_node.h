// The door node the end-to-end tests of the real program share: a host directory with three
// players and node 1's drop file, the program started on a chosen line, and the checks of what
// a run leaves in the host's files.
#pragma once

#include <string>
#include <vector>

#include "support/program_run.h"

constexpr int Player = 1;  // the record of node 1's drop file
constexpr int Players = 3;

// The line as the host wrote it; line 3 is in a form the program writes back as "RIP NO", so a
// rewritten file can be told from the original.
std::vector<std::string> HostDropLines(LineKind kind);

// Level 3 with 300 gold in all: the poor box gives 1,200 on the way out.
std::vector<HostRecord> HostPlayers();

struct DoorNode {
    ProgramDirs Dirs;
    LineKind Kind;
    ProgramRun Run;
    std::string PlayerFile;  // PLAYER.DAT as written before the run

    explicit DoorNode(LineKind kind, std::vector<std::string> drop = {});
    void Start(const std::vector<std::string>& params);
    void StartNode1() { Start({"1", Dirs.HostDir.Path}); }
    std::string Errors() const;  // standard error, CRs taken out
};

// The drop file as the program writes it back: line 3 in its canonical form, line 5 the minutes
// left, which is one of `minutes`.
void ExpectDropRewritten(const DoorNode& n, const std::vector<std::string>& before,
                         std::initializer_list<const char*> minutes);

// The player saved as gone: bytes 155 and 170 of the record are 0 and nothing else changed.
void ExpectSavedNotOnline(const DoorNode& n);

// Through the door and the hall's opening pause to its menu: the offset in `run.Sent` after
// the menu's question, or std::string::npos when a step did not show in time.
size_t ToTheHallMenu(ProgramRun& run);

// A watcher of node 1's console, as `ostrel --watch 1` is, attached over the socket at
// `socketPath`; its descriptor, or -1 when it was not let in within 5 s.
int AttachWatcher(const std::string& socketPath);
// Whether the node sends that watcher a whole screen within 5 s.
bool WatcherShownAScreen(int watcher);

// In, straight out, and the poor box's pauses on the way (the seed starts no ceremony).
extern const std::vector<Answer> PoorBoxVisit;
