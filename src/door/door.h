// The door layer's session: the command line and the drop file, the host record, start-up and
// shutdown, the visit log. The map of src/door/. It runs the line engine (src/line/), which
// calls it back only through the end-of-visit step the session registers. The game's part of
// the door is play.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "door/play.h"
#include "line/line.h"

// ---------------------------------------------------------------------------------------------
// hostrecord.cpp: the player's record of the host's PLAYER.DAT (HostRecord in play.h).

void LoadHostRecord();
void SaveHostRecord();
void EmergencySave();

// ---------------------------------------------------------------------------------------------
// dropfile.cpp: the command line and the drop file INFO.<node> (DropInfo in line.h).

std::string NormaliseDirectory(const std::string& path);
// The program's directory and, given both parameters, the host directory, INFO.<node> and
// PLAYER.DAT, whatever parameter 1 holds.
void NameVisitPaths();
void ReadCommandLine();
// The drop file's first 14 lines as they read; the DOS error of the open or the read (a read
// past the end for one that never ends or keeps us waiting), DosOk.
int ReadDropLines(const std::string& path, std::vector<std::string>& lines);
void ReadDropFile();
// The file WriteDropFile replaces (ReplaceFileTarget of the drop file).
std::string DropFileWriteTarget();
void WriteDropFile();
// Formats the 14 lines of the drop file as written back.
std::vector<std::string> FormatDropFile(const DropInfo& info);
// Parses 14 lines (missing ones empty) into DropInfo.
DropInfo ParseDropFile(const std::vector<std::string>& lines);

// ---------------------------------------------------------------------------------------------
// startup.cpp: the start-up sequence and the credit panel.

void DoorStart();
void ShowCreditPanel();
// The sequence of DoorStart after the inits and the transport's exit step, which a door-level
// test runs too with a setup of its own instead of the files: the waits connected (the hooks
// and the line's EndOfVisit), Setup (returns the seconds allowed), the time limit armed, the
// line chosen, the operator's console opened, the line opened, Greet (nullptr for none), the
// watchdogs armed.
struct DoorStartSteps {
    std::function<int32_t()> Setup;
    std::function<void()> Greet;
};
void StartDoorLine(const DoorStartSteps& steps);
// What the drop file settles of the line, nothing selected yet: CommMethod, graphics, local
// mode, port. False for a port past 8.
bool SettleLine();

// The three credit lines of the panel (33 characters each between the bars).
extern const char* const CreditLines[3];

// The door's BeforeWaitHook: pending output to the line, the grid to the operator's terminal.
void DoorBeforeWait();
// The operator's terminal for the line settled: 0 (standard input), a descriptor of /dev/tty,
// or -1 for headless (it would be the line, or there is none).
int ChooseOperatorTerminal();

// ---------------------------------------------------------------------------------------------
// watchnode.cpp: the console of a node without an operator's terminal, for `ostrel --watch`.

// Offers the console on the node's socket when there is no operator's terminal (at start-up).
void OfferOperatorConsole();
// Ends a watcher's connection and removes the socket (after the exit procedures).
void WithdrawOperatorConsole();
// `ostrel --watch [NODE]` with the program's parameters; returns the exit status.
int WatchCommand(const std::vector<std::string>& args);

// ---------------------------------------------------------------------------------------------
// visitlog.cpp: ostrel.log, one line per visit and per daily reset, for the sysop.

// The first end noted is how the visit ended; a run-time error is told from ExitChain.RunErrorCode.
void NoteVisitEnd(VisitEnd end);
// A line of its own about the visit under way (what start-up found of the caller's terminal).
void LogVisitNote(const std::string& note);
void LogVisit(int exitCode);
void LogDailyReset();
// A line of the node's own between visits' lines: "node N: <what>".
void LogNodeEvent(const std::string& what);

// ---------------------------------------------------------------------------------------------
// shutdown.cpp: the orderly end and the door's exit procedure.

void DoorShutdown();
void DoorExitHook();
// The session's end-of-visit step, registered with the line engine (EndOfVisit): the end
// noted for the visit log and, for a forced exit, the host record saved at once.
void SessionEndOfVisit(VisitEnd end);

// ---------------------------------------------------------------------------------------------
// doorstate.cpp: the session's state, in one struct that SessionInit sets.

constexpr int32_t TimeCapMinutes = 1440;  // the most minutes taken from the drop file
constexpr uint8_t CommUart = 1;           // CommMethod: the serial device driver
constexpr uint8_t CommFossil = 3;         // CommMethod: the FOSSIL line (standard input/output)

struct SessionState {
    // The program's parameters as given (argv), set by the program's entry.
    std::vector<std::string> Args;

    // Command line (ReadCommandLine).
    std::string ProgramDirectory;  // the module's own files; ends with '/'
    std::string NodeText;          // parameter 1 as given, for INFO.<node>
    std::string HostDirectory;     // parameter 2, normalised
    std::string HostRecordPath;    // HostDirectory + "PLAYER.DAT"
    std::string DropFilePath;      // HostDirectory + "INFO." + NodeText

    // Drop file (its values are the line's, Door.Drop).
    bool DropFileRead = false;         // WriteDropFile only once the file was read
    int32_t MinutesAtEntry = 0;        // line 5 as read, for the visit log
    bool DropFileWritten = false;      // written back at shutdown
    bool DropWriteFailed = false;      // the write-back failed
    VisitEnd End = VisitEnd::Unknown;  // the first end noted, for the visit log

    // Start-up.
    uint8_t CommMethod = 0;                 // CommFossil or CommUart, from the drop file's line 12
    uint8_t PortIndex = 0;                  // the drop file's port - 1, 0..7
    ComSaveArea ComSave;                    // the line's settings before the door opened it
    ExitProcedure SavedExitProc = nullptr;  // what DoorStart displaced
    bool DoorExitInstalled = false;         // DoorExitHook is in the chain
    bool ShutdownDone = false;              // DoorShutdown has run (it runs once a run)

    // Host record.
    bool HostRecordLoaded = false;    // HostPlayerRecord holds the player's record to save
    HostRecord HostRecordAsStored{};  // the record as last read or written, to tell our changes
    bool HostRecordGone = false;      // the record now holds another player: never written
};

extern SessionState DoorSession;

// The session as the program starts it, but for the parameters the entry hands it before
// DoorStart; and the host record.
void SessionInit();
// The door as the program starts it: SessionInit, then LineInit.
void DoorInit();
