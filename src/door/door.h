// The door layer: everything between the game and the node. The map of src/door/.
// The game uses only PrintLn, Print, ClearScreen, GetKey, WaitKey, InputLine, InputNumber and
// the fields of HostPlayerRecord; the rest serves start-up, the operator and the end of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "transport/com.h"

// ---------------------------------------------------------------------------------------------
// hostrecord.cpp: the player's record of the host's PLAYER.DAT (236 bytes, little-endian).
// Only the named fields are touched; every other byte is carried through as read.

#pragma pack(push, 1)
struct HostRecord {
    uint8_t Name[21];  // 0: length byte, then the handle (length trusted as stored)
    uint8_t RealName[51];
    int16_t HitPoints;  // 72
    uint8_t Bytes74[4];
    int16_t HitPointsMax;  // 78
    uint8_t Bytes80[25];
    int16_t ForestFights;  // 105
    int16_t UserFights;    // 107
    int32_t Gold;          // 109
    int32_t BankGold;      // 113
    uint8_t Bytes117[2];
    int16_t Strength;  // 119
    int16_t Charm;     // 121
    uint8_t Bytes123[4];
    int16_t Level;  // 127
    uint8_t Bytes129[26];
    uint8_t EmergencyClearA;  // 155: "at the inn"
    int16_t Gems;             // 156
    int32_t Experience;       // 158
    uint8_t Bytes162[8];
    uint8_t EmergencyClearB;  // 170: "on now"
    uint8_t Bytes171[65];
};
#pragma pack(pop)
static_assert(sizeof(HostRecord) == 236);

constexpr int HostRecordSize = 236;

extern HostRecord HostPlayerRecord;

// The handle as a string (the length byte trusted, but read no further than the record).
std::string HostName();

void LoadHostRecord();
void SaveHostRecord();
void EmergencySave();

// ---------------------------------------------------------------------------------------------
// dropfile.cpp: the command line and the drop file INFO.<node>.

struct DropInfo {
    uint16_t PlayerNumber;            // 1
    uint8_t GraphicsMode;             // 2
    bool RipFlag;                     // 3
    bool FairyFlag;                   // 4
    int32_t MinutesLeft;              // 5
    std::string Text6, Text7, Text8;  // 6..8
    uint8_t CommPort;                 // 9
    int32_t Number10;                 // 10
    int32_t Number11;                 // 11
    bool FossilFlag;                  // 12
    std::string Line13;               // 13
    bool CleanModeFlag;               // 14
};

// The whole-number grammar shared by the drop file, parameter 1, InputNumber and the column
// code: leading blanks, an optional sign, decimal digits or "$" and hex digits, nothing after.
// Returns false (and 0) for anything else or a decimal value outside 32-bit signed.
bool ParseWholeNumber(const std::string& text, int32_t& value);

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
[[noreturn]] void ShowUsage();
// The drop file's failure screen; `refused` puts the file's refusal (FileRefusal) above it.
[[noreturn]] void DropFileFailure(bool refused = false);

// ---------------------------------------------------------------------------------------------
// timer.cpp: countdown timers in BIOS ticks.

struct Timer {
    int32_t Start;
    int32_t End;
};

void TimerSetTicks(Timer& timer, int32_t ticks);
void TimerSet(Timer& timer, int32_t seconds);
bool TimerExpired(const Timer& timer);
int32_t TimerRemainingTicks(const Timer& timer);
int32_t TimerRemaining(const Timer& timer);
// The same at the tick count `now`, so one reading of the clock serves several questions.
void TimerSetTicksAt(Timer& timer, int32_t ticks, int32_t now);
void TimerSetAt(Timer& timer, int32_t seconds, int32_t now);
bool TimerExpiredAt(const Timer& timer, int32_t now);
int32_t TimerRemainingTicksAt(const Timer& timer, int32_t now);
int32_t TimerRemainingAt(const Timer& timer, int32_t now);
// Ticks as whole seconds, rounded to the nearest.
int32_t TicksToSeconds(int32_t ticks);

constexpr int32_t KeyboardTimeoutSeconds = 180;

// ---------------------------------------------------------------------------------------------
// output.cpp: colour-coded output to the caller and the local screen; emit.cpp: the one path
// of its bytes; ansi.cpp: the local ANSI interpreter acting on the grid.

void SendText(std::string_view text);
void Print(std::string_view text);
void PrintLn(std::string_view text);
void ClearScreen();
void ClearToEol();
void SetForeground(int colour);
void SetBackground(int colour);
void SetColour(int foreground, int background);
void GotoXY(int16_t x, int16_t y);
// The one way out for bytes: each meets PutChar's polls (the time left, the watchdogs, the
// status-line turn), made once for every stretch of bytes they cannot tell apart.
void Emit(const uint8_t* bytes, size_t n);
void PutChar(uint8_t b);  // Emit of one byte
// While it lives (the walk of a text) the bytes Emit sends share one reading of the clock; a
// bell's tone, a cursor report or a wait for the line makes the next byte read it anew.
struct TextClockScope {
    uint8_t Outer;
    TextClockScope();
    ~TextClockScope();
    TextClockScope(const TextClockScope&) = delete;
    TextClockScope& operator=(const TextClockScope&) = delete;
};
void MorePrompt();
void LocalForeground(int colour);
void LocalBackground(int colour);

constexpr uint16_t ForegroundCodes[16] = {30,  34,  32,  36,  31,  35,  33,  37,
                                          130, 134, 132, 136, 131, 135, 133, 137};
constexpr uint16_t BackgroundCodes[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// What the interpreter hands back: the console colours an SGR left in force, and the bytes
// of the cursor report meant for the caller. Either may be nullptr.
struct AnsiHooks {
    void (*ColoursChanged)(int foreground, int background);
    void (*Reply)(const uint8_t* bytes, size_t n);
};
// The door's: CurrentForeground/CurrentBackground follow, the report goes to the line.
extern const AnsiHooks DoorAnsiHooks;
void AnsiInit(const AnsiHooks& hooks);
void AnsiPutByte(uint8_t b);
// No sequence begun: a printable byte is simply written at the cursor.
bool AnsiAtGround();

// ---------------------------------------------------------------------------------------------
// input.cpp: input and the watchdog polls.

uint8_t GetKey();
void WaitKey(uint8_t& key);
void InputLine(std::string& line);
void InputNumber(int32_t& n);
void ReadEditKey(uint8_t& key);
void PollInput(uint8_t& key);
void ReadLocalKey(uint8_t& key);

// The watchdogs. Each place that polls them has its own order, which decides the exit when
// two are due at once.
enum class Watchdog : uint8_t {
    KeyboardTimeout,  // unless local
    TimeLimit,
    Carrier,  // a hang-up signal when local
};
struct WatchdogOrder {
    uint8_t Count;
    Watchdog Steps[3];
};
// Every byte sent: the keyboard timeout, then the time limit and the carrier (the status-line
// turn's own polls follow at the same reading).
constexpr WatchdogOrder PutCharWatchdogs = {
    3, {Watchdog::KeyboardTimeout, Watchdog::TimeLimit, Watchdog::Carrier}};
// The status-line turn, and so the first polls of an attempt at the caller's line.
constexpr WatchdogOrder StatusLineWatchdogs = {2, {Watchdog::TimeLimit, Watchdog::Carrier}};
// An attempt at the line, after the read (a byte just taken restarts the timer first); and
// the entry of GetKey and WaitKey.
constexpr WatchdogOrder KeyboardWatchdog = {1, {Watchdog::KeyboardTimeout}};
constexpr WatchdogOrder TimeLimitWatchdog = {1, {Watchdog::TimeLimit}};
constexpr WatchdogOrder CarrierWatchdog = {1, {Watchdog::Carrier}};
// The watchdogs of `order` at the tick count `now`; the exits do not return.
void PollWatchdogs(int32_t now, const WatchdogOrder& order);
// The watchdogs of a wait that reads no input (another node's lock): the time limit, and the
// carrier until a hang-up signal, whose own grace the waiter keeps.
void WatchLockWait();

// ---------------------------------------------------------------------------------------------
// shutdown.cpp: the orderly end, the door's exit procedure, the kick and the forced exits.

void DoorShutdown();
void DoorExitHook();
[[noreturn]] void KickToHost();
[[noreturn]] void TimeLimitExit();
[[noreturn]] void CarrierLostExit();
[[noreturn]] void KeyboardTimeoutExit();

// ---------------------------------------------------------------------------------------------
// environment.cpp: the cursor.

void RestoreCursor();

// ---------------------------------------------------------------------------------------------
// statusline.cpp: row 25 of the local screen.

// One status-line turn: the time limit and the carrier (StatusLineWatchdogs), then the count,
// and row 25 drawn when the count comes to 1.
void DrawStatusLine();
void DrawStatusLineAt(int32_t now);  // with the clock read as `now`
// The turn without its polls, for a place whose own polls at the same reading covered them.
void StatusLineTurn();
void ShowTimeLeft();
void ShowTimeLeftAt(int32_t now);  // with the clock read as `now`
// For output's runs, right after a call of ShowTimeLeftAt and a DrawStatusLine: how many
// further calls at the same reading change nothing but a counter (SIZE_MAX: all of them), and
// the effect of that many calls.
size_t TimeLeftQuietCalls();
void SkipTimeLeftCalls(size_t calls);
size_t StatusTurnsThatOnlyCount();
void SkipStatusTurns(size_t turns);
// The 9-character time-left text for `seconds`.
std::string FormatTimeLeft(int32_t seconds);

// ---------------------------------------------------------------------------------------------
// operator.cpp: the operator's function keys and the chat.

void MapFunctionKey(uint8_t& key);
void OperatorFunction(uint8_t& key, int function);
void OperatorChat();
void ChatNewLine(bool wrap);
void ClearRows(int column, int first, int last);
void AddTime(int32_t seconds);
void RemoveTime(int32_t seconds);

// ---------------------------------------------------------------------------------------------
// startup.cpp: the start-up sequence and the credit panel.

void DoorStart();
void ShowCreditPanel();
// The steps of DoorStart that a door-level test also takes to start a door without files.
void ConnectDoorWaits();             // BeforeWaitHook and ComWaitHook
void ArmTimeLimit(int32_t seconds);  // TimeLimitTimer and MinutesTimer
// What the drop file settles of the line, nothing selected yet: CommMethod, graphics, local
// mode, port. False for a port past 8.
bool SettleLine();
// The line from the drop file: SettleLine, then the driver (a bad port ends the run).
void ChooseLine();
// Opens the caller's line unless local (a failure ends the run); local runs are ANSI.
void OpenLine();
// After the panel: node 0 becomes 1, the keyboard timer restarts, the time left is paced.
void ArmWatchdogs();

// The three credit lines of the panel (33 characters each between the bars).
extern const char* const CreditLines[3];

// The door's BeforeWaitHook: pending output to the line, the grid to the operator's terminal.
void DoorBeforeWait();
// The door's ComWaitHook: the watchdogs that may end the run while the line is full.
void DoorLineFullWait();
// The operator's terminal for the line settled: 0 (standard input), a descriptor of /dev/tty,
// or -1 for headless (it would be the line, or there is none).
int ChooseOperatorTerminal();
// Opens the operator's console on ChooseOperatorTerminal.
void OpenOperatorConsole();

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

enum class VisitEnd : uint8_t {
    Unknown,
    LeftChapel,
    LeftAtDoor,
    Kicked,
    KeyboardTimeout,
    TimeLimit,
    CarrierLost,
    HangupSignal,
    BadCommandLine,
    BadDropFile,
    BadPort,
    LineNotOpened,
};

// The first end noted is how the visit ended; a run-time error is told from RunErrorCode.
void NoteVisitEnd(VisitEnd end);
// The visit's line without its date and time.
std::string VisitLogLine(int exitCode);
// A line of its own about the visit under way (what start-up found of the caller's terminal).
void LogVisitNote(const std::string& note);
void LogVisit(int exitCode);
void LogDailyReset();
// A line of the node's own between visits' lines: "node N: <what>".
void LogNodeEvent(const std::string& what);

// ---------------------------------------------------------------------------------------------
// doorstate.cpp: the door layer's state, in one struct that DoorInit sets.

constexpr int32_t TimeCapMinutes = 1440;  // the most minutes taken from the drop file
constexpr uint8_t CommUart = 1;           // CommMethod: the serial device driver
constexpr uint8_t CommFossil = 3;         // CommMethod: the FOSSIL line (standard input/output)
constexpr uint8_t GraphicsPlain = 1;      // GraphicsMode: plain text, colour codes change nothing
constexpr uint8_t GraphicsAnsi = 3;       // GraphicsMode: ANSI, the local interpreter follows
constexpr uint8_t NoColourYet = 99;       // LastForeground: the next colour is sent whatever it is
constexpr uint8_t StatusCallerLine = 1;   // StatusLineMode: caller, module and node
constexpr uint8_t StatusKeysLine = 2;     // StatusLineMode: operator keys and graphics mode
constexpr int16_t TimeLeftReload = 10;    // ShowTimeLeft calls skipped after each change
constexpr int16_t PollCountWrap = 1000;   // PollCount goes back to 0 above this
constexpr int32_t NoTimeLeftYet = -1;     // LastTimeLeftSeconds: row 25 shows no time left yet
constexpr uint8_t TextClockNone = 0;      // TextClock: no text going out, each Emit reads
constexpr uint8_t TextClockStale = 1;     // TextClock: in a text, the next Emit reads and keeps
constexpr uint8_t TextClockHeld = 2;      // TextClock: in a text, TextTicks is its reading

struct DoorState {
    // Identity, set by the module entry before DoorStart.
    std::string ModuleName;     // title on the status line, at most 60
    std::string ModuleVersion;  // its version, at most 10

    // The program's parameters as given (argv), set by the program's entry.
    std::vector<std::string> Args;

    // Command line (ReadCommandLine).
    std::string ProgramDirectory;  // the module's own files; ends with '/'
    std::string NodeText;          // parameter 1 as given, for INFO.<node>
    uint8_t NodeNumber = 0;        // parameter 1 as a number; 0 becomes 1 after the panel
    std::string HostDirectory;     // parameter 2, normalised
    std::string HostRecordPath;    // HostDirectory + "PLAYER.DAT"
    std::string DropFilePath;      // HostDirectory + "INFO." + NodeText

    // Drop file.
    DropInfo Drop{};                   // its fourteen values; GraphicsMode as start-up settled it
    bool DropFileRead = false;         // WriteDropFile only once the file was read
    int32_t MinutesAtEntry = 0;        // line 5 as read, for the visit log
    bool DropFileWritten = false;      // written back at shutdown
    bool DropWriteFailed = false;      // the write-back failed
    VisitEnd End = VisitEnd::Unknown;  // the first end noted, for the visit log

    // Start-up.
    uint8_t CommMethod = 0;                 // CommFossil or CommUart, from the drop file's line 12
    std::string DriverLabel = "NONE";       // "UART" or "Fossil" once chosen, for the status line
    bool LocalMode = false;                 // port 0: no caller, nothing sent, no carrier polled
    uint8_t PortIndex = 0;                  // the drop file's port - 1, 0..7
    bool AnsiEnabled = false;               // colour operations act (off in GraphicsPlain)
    ComPortHandle ComPort;                  // the caller's line while it is open
    ComSaveArea ComSave;                    // the line's settings before the door opened it
    ExitProcedure SavedExitProc = nullptr;  // what DoorStart displaced
    bool DoorExitInstalled = false;         // DoorExitHook is in the chain
    bool ShutdownDone = false;              // DoorShutdown has run (it runs once a run)

    // Host record.
    bool HostRecordLoaded = false;  // HostPlayerRecord holds the player's record to save

    // Output.
    uint8_t LineCounter = 1;               // lines since the last clear, input wait or move
    bool PagingEnabled = true;             // PrintLn pauses when a page is full
    uint8_t LastForeground = NoColourYet;  // the foreground last sent by SetForeground
    int16_t CurrentForeground = 7;         // the local console's text colour in force
    int16_t CurrentBackground = 0;         // and its background
    bool CursorReported = false;           // the interpreter answered the byte in hand
    size_t LongestRun = SIZE_MAX;          // bytes one pass of polls may cover (tests: 1)
    // One reading of the clock serves every byte of a text, which goes out in microseconds;
    // a wait for the line, a bell's tone or a cursor report makes the next byte read it anew.
    uint8_t TextClock = TextClockNone;  // TextClockNone, TextClockStale or TextClockHeld
    int32_t TextTicks = 0;              // the reading while TextClockHeld

    // Input and watchdogs.
    Timer KeyboardTimer{};     // 180 s from the caller's last byte
    Timer TimeLimitTimer{};    // the caller's time; F7 and F8 move it
    Timer MinutesTimer{};      // the time allowed at start, for the minutes written back
    bool RemoteTyped = false;  // the last wait's key came from the caller

    // Status line.
    uint8_t StatusLineMode = StatusCallerLine;    // which line row 25 shows
    bool StatusRedrawPending = true;              // the next drawing turn redraws row 25
    int16_t PollCount = 0;                        // pacing counter of the turns, 0..PollCountWrap
    int16_t TimeLeftCountdown = 0;                // ShowTimeLeft calls still to skip
    std::string LastTimeLeftText;                 // the time left as last written to row 25
    int32_t LastTimeLeftSeconds = NoTimeLeftYet;  // the seconds behind LastTimeLeftText

    // Operator.
    bool InChat = false;  // OperatorChat runs; F2 starts no second one
};

extern DoorState Door;

// The door as the program starts it, but for what the entry hands it before DoorStart (the
// module's name and version, the program's parameters): the door's state, the host record,
// the local ANSI interpreter with the door's hooks, the screen, the console, the line.
void DoorInit();
