// The door layer's line engine: colour-coded output and Emit, the local ANSI interpreter, input,
// the watchdogs and forced exits, the status line, the operator's keys and chat, the timers.
// The map of src/line/ (the game's calls in gamecalls.h). It knows nothing of the session above it
// (src/door/) but the end-of-visit step it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "line/gamecalls.h"
#include "platform/platform.h"
#include "transport/com.h"

// ---------------------------------------------------------------------------------------------
// wholenumber.cpp: the grammar of numbers typed, in the column code and in the drop file.

// The whole-number grammar shared by the drop file, parameter 1, InputNumber and the column
// code: leading blanks, an optional sign, decimal digits or "$" and hex digits, nothing after.
// Returns false (and 0) for anything else or a decimal value outside 32-bit signed.
bool ParseWholeNumber(const std::string& text, int32_t& value);

// The fourteen values of the drop file, as the session read them (dropfile.cpp).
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
void TimerSetAt(Timer& timer, int32_t seconds, int32_t now);
bool TimerExpiredAt(const Timer& timer, int32_t now);
int32_t TimerRemainingTicksAt(const Timer& timer, int32_t now);
int32_t TimerRemainingAt(const Timer& timer, int32_t now);

constexpr int32_t KeyboardTimeoutSeconds = 180;

// ---------------------------------------------------------------------------------------------
// output.cpp: colour-coded output to the caller and the local screen; emit.cpp: the one path
// of its bytes; ansi.cpp: the local ANSI interpreter acting on the grid.

void SendText(std::string_view text);
void ClearToEol();
void SetForeground(int colour);
void SetBackground(int colour);
void SetColour(int foreground, int background);
void GotoXY(int16_t x, int16_t y);
// The one way out for bytes: each meets PutChar's polls (the time left, the watchdogs, the
// status-line turn), made once for every stretch of bytes they cannot tell apart.
void Emit(const uint8_t* bytes, size_t n);
void PutChar(uint8_t b);  // Emit of one byte
// A foreground the door sets, taken as sent (the local screen and the record of the colour
// sent) just before the byte at `At`, the first of its sequence: the bytes on both sides of it
// go out in one Emit.
struct ColourAt {
    size_t At;
    uint8_t Foreground;
};
void EmitColoured(const uint8_t* bytes, size_t n, const ColourAt* colours, size_t count);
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
// The length of the whole sequence (ESC [, parameter bytes, a final byte the interpreter acts
// on) that bytes[..n] begins with while none is begun, else 0.
size_t AnsiSequenceLength(const uint8_t* bytes, size_t n);
// Bytes in order, as AnsiPutByte for each.
void AnsiPutBytes(const uint8_t* bytes, size_t n);

// ---------------------------------------------------------------------------------------------
// input.cpp: input and the watchdog polls.

void ReadEditKey(uint8_t& key);
void PollInput(uint8_t& key);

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
// exits.cpp: the operator's kick and the three forced exits. Each runs the end-of-visit step
// the session registered, then ends the run.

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
void AddTime(int32_t seconds);
void RemoveTime(int32_t seconds);

// ---------------------------------------------------------------------------------------------
// linestate.cpp: the line engine's state, in one struct that LineInit sets.

constexpr uint8_t GraphicsPlain = 1;     // GraphicsMode: plain text, colour codes change nothing
constexpr uint8_t GraphicsAnsi = 3;      // GraphicsMode: ANSI, the local interpreter follows
constexpr uint8_t NoColourYet = 99;      // LastForeground: the next colour is sent whatever it is
constexpr uint8_t StatusCallerLine = 1;  // StatusLineMode: caller, module and node
constexpr uint8_t StatusKeysLine = 2;    // StatusLineMode: operator keys and graphics mode
constexpr int16_t TimeLeftReload = 10;   // ShowTimeLeft calls skipped after each change
constexpr int16_t PollCountWrap = 1000;  // PollCount goes back to 0 above this
constexpr int32_t NoTimeLeftYet = -1;    // LastTimeLeftSeconds: row 25 shows no time left yet
constexpr uint8_t TextClockNone = 0;     // TextClock: no text going out, each Emit reads
constexpr uint8_t TextClockStale = 1;    // TextClock: in a text, the next Emit reads and keeps
constexpr uint8_t TextClockHeld = 2;     // TextClock: in a text, TextTicks is its reading

struct DoorState {
    // Identity, set by the module entry before DoorStart.
    std::string ModuleName;     // title on the status line, at most 60
    std::string ModuleVersion;  // its version, at most 10

    // The caller's, as start-up settled them.
    uint8_t NodeNumber = 0;            // parameter 1 as a number; 0 becomes 1 after the panel
    DropInfo Drop{};                   // the drop file's values; GraphicsMode as start-up set it
    std::string DriverLabel = "NONE";  // "UART" or "Fossil" once chosen, for the status line
    bool LocalMode = false;            // port 0: no caller, nothing sent, no carrier polled
    bool AnsiEnabled = false;          // colour operations act (off in GraphicsPlain)
    ComPortHandle ComPort;             // the caller's line while it is open
    // The session's step at the end of a visit (the kick and the forced exits), nullptr for
    // none: the line engine calls the session only through it.
    void (*EndOfVisit)(VisitEnd end) = nullptr;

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

// The line engine as the program starts it, but for the module's name and version the entry
// hands it before DoorStart: its state, the local ANSI interpreter with the door's hooks, the
// screen, the console, the transport.
void LineInit();
