// The stand-ins for DOS, the BIOS and the PC on Linux: the map of src/platform/.
// Each block below names the file that provides it. Everything the door layer and the
// game need of the machine passes through here, so tests can replace a piece of it.
// Two helpers have headers of their own: cp437.cpp (cp437.h), the glyphs as UTF-8 for the
// console; keydecoder.cpp (keydecoder.h), the operator's terminal keys as PC keys.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// platforminit.cpp: the platform's state as at the program's start, each part by its own init:
// the exit chain, the keyboard, the generator, the signals' flag and crash record, the clock,
// the fault hook, the wait hook and the refusal of a file. The screen and the console are the
// door's to start (DoorInit).
void PlatformInit();

// The platform's settings, the start-up's choice: PlatformSettingsInit sets the program's, the
// start-up changes them as it finds the terminals, tests set their own after ProgramInit; no
// init of a state undoes them.
struct PlatformSettings {
    // Whether standard error gets the copy of local-only messages (off when stderr is the line).
    bool ConsoleStderrCopy = true;
    // How long an ESC waits for the rest of its sequence before it is the ESC key (tests that
    // split a burst across reads lengthen it).
    int KeyboardEscapeWaitMs = 50;
};
extern PlatformSettings PlatformSetup;
void PlatformSettingsInit();

// ---------------------------------------------------------------------------------------------
// The one decimal writer of the sequences for the caller and the operator's terminal: n without
// leading zeros into `out` (room for 10 digits); returns its length.
constexpr size_t WriteDecimal(char* out, uint32_t n) {
    char digits[10] = {};
    size_t len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    for (size_t i = 0; i < len; ++i) out[i] = digits[len - 1 - i];
    return len;
}

// ---------------------------------------------------------------------------------------------
// exitchain.cpp: the exit-procedure slot and the program end.
//
// One current exit procedure. Installing one remembers the one it displaces (the caller keeps
// that in its own variable, as a Pascal unit does); every exit procedure puts the displaced one
// back into the slot before it returns. Halt never returns: it unwinds (an exception of a type
// only this file catches) to RunProgram, which then runs the slot until it is empty, newest
// first. A Halt inside an exit procedure abandons that procedure and the chain goes on; the
// exit code is the one requested last. A std::exception that escapes the entry or an exit
// procedure (std::bad_alloc above all) is run-time error 203, heap overflow, and the chain
// goes on the same way.

using ExitProcedure = void (*)();

// Ends the program from anywhere with `code`. Never returns.
[[noreturn]] void Halt(int code);

// The run time's I/O error stop: remembers `code` as the error to report, then Halt(code).
// "Runtime error N" is written on the local console after the exit procedures have run.
[[noreturn]] void RunError(int code);

// Runs `entry` as a whole program: the entry's normal return counts as Halt(0). Runs the exit
// chain at every end, reports a run-time error, and returns the exit code. Used by main() and
// by in-process tests.
int RunProgram(void (*entry)());

// The chain's state: the current exit procedure (nullptr when none), the exit code of the run in
// progress (the last one requested) and the pending run-time error number (0 for none).
struct ExitChainState {
    ExitProcedure ExitProc = nullptr;
    int ExitCode = 0;
    int RunErrorCode = 0;
};
extern ExitChainState ExitChain;
// No exit procedure, no code yet.
void ExitChainInit();

// ---------------------------------------------------------------------------------------------
// oslayer.cpp: the operating system itself (its own header: the struct of operations, the Os*
// calls through the fault hook, and the hook).

#include "platform/oslayer.h"

// ---------------------------------------------------------------------------------------------
// dosfile.cpp: DOS files.
//
// Names resolve case-insensitively when the exact name does not exist (the directory is
// searched for a match); a file created anew keeps the on-disk name of an existing match.
// Every failing call returns a DOS error number (2, 3, 4, 5, 100, 101, 103); the Checked forms
// call RunError with it instead. Text lines are written with CR LF and read up to CR LF or LF.

enum DosError : int {
    DosOk = 0,
    DosFileNotFound = 2,
    DosPathNotFound = 3,
    DosTooManyFiles = 4,
    DosAccessDenied = 5,
    DosReadPastEnd = 100,
    DosWriteFailed = 101,
    DosFileNotOpen = 103,
};

int DosErrorFromErrno(int err);
// The DOS error of a failed call on `path`: ENOENT is 2 or, in a missing directory, 3.
int DosErrorOfPath(int err, const std::string& path);

// Returns the path as written when it exists, else an existing case-insensitive match in the
// same directory (only the last component is matched), else the path as written.
std::string ResolvePath(const std::string& path);

struct DosFile {
    int Fd = -1;
    std::string Path;  // the resolved path
};

// Create: create anew or truncate. Every mode opens a regular file only, through links only as
// the rule of safeopen.cpp allows, and never waits.
enum class FileMode { Read, ReadWrite, Create };

int FileOpen(DosFile& f, const std::string& path, FileMode mode);
int FileClose(DosFile& f);
int FileSeek(DosFile& f, int64_t offset);
// Reads exactly n bytes; a short read gives DosReadPastEnd.
int FileRead(DosFile& f, void* buf, size_t n);
// Reads up to n bytes; *got receives the count (0 at end of file).
int FileReadSome(DosFile& f, void* buf, size_t n, size_t* got);
int FileWrite(DosFile& f, const void* buf, size_t n);
int FileSync(DosFile& f);
int FileDelete(const std::string& path);
// Replaces an existing `to`, which keeps its on-disk name (unlike DOS, which refuses).
int FileRename(const std::string& from, const std::string& to);
// True for an existing file that is not a directory (case-insensitive as above). *error
// receives the DOS error of a look-up that could not tell (not for a file that is not there).
bool FileExistsOnDisk(const std::string& path, int* error = nullptr);

// Checked forms: any failure is RunError(error).
void CheckedOpen(DosFile& f, const std::string& path, FileMode mode);
void CheckedClose(DosFile& f);
void CheckedSeek(DosFile& f, int64_t offset);
void CheckedRead(DosFile& f, void* buf, size_t n);
void CheckedWrite(DosFile& f, const void* buf, size_t n);
void CheckedDelete(const std::string& path);

// Text files: buffered reading of lines, bounded. A reader takes at most its limit of bytes
// from the file; the limit reads as the end of the file with Cut set, so a huge file is never a
// spin. A source that could stall (a FIFO, a device) is no regular file and is never opened.
constexpr size_t TextReadLimit = 64 * 1024;
struct TextReader {
    DosFile File;
    std::vector<uint8_t> Buffer;
    size_t Pos = 0;
    size_t Len = 0;
    bool Eof = false;
    size_t Limit = TextReadLimit;  // bytes the reader takes from the file at most
    size_t Taken = 0;              // bytes taken so far
    bool Cut = false;              // stopped at the limit, not at the end
};
int TextOpen(TextReader& t, const std::string& path, size_t limit = TextReadLimit);
// Reads the next line without its line end, keeping at most `maxLen` bytes (the rest of a
// longer line is skipped). Returns false at end of file (no line read). *error receives a DOS
// error when reading fails.
bool TextReadLine(TextReader& t, std::string& line, size_t maxLen, int* error);
int TextClose(TextReader& t);
// Writes `line` and CR LF.
int TextWriteLine(DosFile& f, const std::string& line);

// ---------------------------------------------------------------------------------------------
// safeopen.cpp: files in directories other users may write.
//
// A symbolic link is followed only where the kernel's protected_symlinks rule would follow it,
// whether the rule is on or not: the link is the process's own, or its directory owner's, or
// its directory is writable by neither group nor others. Only a regular file is opened, never
// waiting (no FIFO, device or directory). A refusal is -EACCES (DOS error 5) and says why in
// FileLayer.Refusal, which the run-time error report and the visit log show.

// A byte a terminal may act on (C0 and C1 controls, DEL): never written raw where a sysop reads.
inline bool ControlByte(uint8_t c) {
    return c < 32 || (c >= 127 && c <= 159);
}

struct FileLayerState {
    std::string Refusal;           // why the last refused file was refused; empty while none was
    uint64_t TemporariesMade = 0;  // names drawn without the kernel's random source
};
extern FileLayerState FileLayer;
void FileLayerInit();
bool LinkRuleAllows(const struct stat& link, const struct stat& dir);
// What a file of `mode` is, in words ("a FIFO", "a directory").
std::string FileKindText(uint32_t mode);
std::string NotRegularText(const std::string& path, uint32_t mode);
std::string RefusedLinkText(const std::string& path);
// The file `path` names, its last component's links followed as far as the rule allows: 0 with
// `real` set (a name that may not exist), or -errno (-EACCES for a link refused).
int FollowAllowedLinks(const std::string& path, std::string& real);
// Opens `path`, not following a link, only when it is a regular file (or is created as one,
// then shared as ShareWithDirectoryGroup says): the descriptor, or -errno.
int OpenRegular(const std::string& path, int flags, int mode = 0666);
// FollowAllowedLinks, then OpenRegular.
int OpenFollowingAllowedLinks(const std::string& path, int flags, int mode = 0666);
// For a file just made as `path` (open as `fd`): in a set-group-ID directory its group may
// write, the group gets what the owner has (read, write), whatever the umask took.
void ShareWithDirectoryGroup(int fd, const std::string& path);

// ---------------------------------------------------------------------------------------------
// replacefile.cpp: whole-file rewrites.
//
// ReplaceFile gives the file at `path` (found in any case) the contents `bytes`. The new
// contents are written beside it (in a file made without a name and linked in under
// TemporaryName(target) where the file system can, else under that name), flushed and renamed
// over it, so a crash or a full disk leaves the old contents whole; the new file keeps the old
// one's mode, and its owner and group where the process may set them. A symlink's target is
// rewritten and the link kept, when the link rule of safeopen.cpp allows it. A file with more
// than one hard link, and one in a directory that refuses new files while the file itself is
// writable, are rewritten in place (the old DOS way), so every link and the owner stay. A
// read-only file is access denied and stays as it was, and so is anything but a regular file.
// Returns a DOS error.

int ReplaceFile(const std::string& path, const std::string& bytes);
// The file ReplaceFile would write for `path`: its name on disk, a symlink followed where the
// rule allows; *error receives 5 for a link refused (the name is returned then).
std::string ReplaceFileTarget(const std::string& path, int* error = nullptr);
// The one temporary-name scheme: "<target>.<pid>-<n>.tmp", n drawn at random each time.
std::string TemporaryName(const std::string& target);
// The directory part of `path` with its final slash; empty for a bare name.
std::string DirectoryOf(const std::string& path);
// Whether `name` (a directory entry) is TemporaryName of a file named `base` (any case).
bool IsTemporaryNameOf(const std::string& name, const std::string& base);

// ---------------------------------------------------------------------------------------------
// clock.cpp: the BIOS clock, the date and pauses.
//
// Ticks = milliseconds since local midnight x 1573040 / 86400000, truncated; back to 0 at
// midnight. The time of day advances on the monotonic clock from the local time of day at the
// first reading (or the last ClockInit), so a step of the wall clock changes no timer; the
// date is the local calendar date when it is read. A pause sleeps (never spins) and first runs
// BeforeWaitHook, so pending output and the local screen are flushed.

constexpr int32_t TicksPerDay = 1573040;

int32_t BiosTicks();
// The tick count of a reading of MillisSinceMidnight, so one reading serves both.
int32_t TicksOfMillis(int64_t millisSinceMidnight);
DosDate GetDate();
// Milliseconds since local midnight (for waits that need more than tick resolution).
int64_t MillisSinceMidnight();
// Pause of `ms` milliseconds, cut short by a hang-up.
void Delay(int ms);
// Pause of `ms` milliseconds whatever happens (no wait hook): for a wait that must not spin.
void SleepFully(int ms);
// The clock's state: the hook of the waits, and the local time of day at one moment of the
// monotonic clock (read at the first reading).
struct ClockState {
    // Run before every pause and every blocking wait (flush the line, draw the local screen).
    void (*BeforeWaitHook)() = nullptr;
    bool Anchored = false;
    int64_t AnchorLocalMillis = 0;
    int64_t AnchorMonotonic = 0;
};
extern ClockState Timing;
// No wait hook, and the time of day read afresh at the next reading, as at the start (and after
// a new clock was installed).
void ClockInit();

// ---------------------------------------------------------------------------------------------
// screen.cpp: the local screen, an 80 x 25 grid of CP437 cells with PC attributes.
//
// The console operations of the PC text screen: a text window, a cursor (1-based, relative to
// the window), the text attribute, writing with the console's own handling of CR, LF, BS and
// BEL, clearing, and direct cell writes that move nothing. Showing it on a terminal is the
// job of a ScreenRenderer (console.cpp); headless by default.

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

struct Cell {
    uint8_t Ch;
    uint8_t Attr;
};

struct ScreenState {
    Cell Cells[ScreenRows][ScreenColumns];     // [row-1][column-1]
    int WinLeft, WinTop, WinRight, WinBottom;  // 1-based, inclusive, absolute
    int CursorX, CursorY;                      // absolute 1-based
    uint8_t TextAttr;                          // foreground | background << 4
    bool Dirty;                                // something changed since the last present
    bool BellPending;                          // a BEL waits to be rung on the terminal
    int64_t LastToneEnd;                       // when the last pausing tone ended, -1 for none
};
extern ScreenState Screen;

void ScreenInit();  // blank grid in attribute 7, full window, cursor 1,1
void ScreenWindow(int left, int top, int right, int bottom);
void ScreenClear();               // clear the window in TextAttr, cursor to its top left
void ScreenClearToEol();          // from the cursor to the window's right edge, in TextAttr
void ScreenGotoXY(int x, int y);  // relative to the window; ignored outside it
int ScreenWhereX();               // relative to the window
int ScreenWhereY();
void ScreenSetForeground(int colour);  // 0..15 (bit 7 blink kept as given)
void ScreenSetBackground(int colour);  // 0..7
// Writes one character at the cursor with TextAttr, scrolling the window; CR, LF, BS and BEL
// are acted on as the console does. In the last column the cursor wraps to the next line.
void ScreenWriteChar(uint8_t ch);
// The same, but a character in the last column leaves the cursor in that column (the local
// ANSI interpreter's rule).
void ScreenWriteCharNoWrap(uint8_t ch);
// ScreenWriteCharNoWrap of each of n characters that are none of CR, LF, BS and BEL.
void ScreenWriteTextNoWrap(const uint8_t* text, size_t n);
void ScreenPokeCell(int x, int y, uint8_t ch, uint8_t attr);  // absolute, nothing moves
void ScreenBell();  // 220 Hz for 200 ms: the terminal's bell
// Text of one row (absolute), characters only, trailing blanks kept.
std::string ScreenRowText(int y);

// ---------------------------------------------------------------------------------------------
// console.cpp: the operator's terminal (or none).
//
// Messages meant for the local console only go through ConsoleMessage: they land on the grid
// and, when the console is headless, also on standard error (unless that is the line).

void ConsoleMessage(const std::string& text);    // at the cursor, no line end
void ConsoleMessageLn(const std::string& text);  // followed by CR LF
// A routine line for the operator's screen alone: never copied to standard error, where a
// headless node's lines land in the BBS's log.
void ConsoleScreenLn(const std::string& text);
// Shows the grid on the terminal when there is one (only changed cells).
void ConsolePresent();
// Headless and nothing shown yet, as at the program's start (opens and restores nothing).
void ConsoleInit();
// Opens the operator's terminal: `fd` or -1 for headless. Puts it in raw mode.
void ConsoleOpen(int fd);
// Puts the terminal back as it was (safe to call more than once, and from a signal path).
void ConsoleRestore();
bool ConsoleHeadless();
// A normal (visible) cursor on the operator's terminal.
void ConsoleShowCursor();

// ---------------------------------------------------------------------------------------------
// rawmode.cpp: raw mode of a terminal, shared by the caller's line and the operator's screen.

// Raw as cfmakeraw makes it (no echo, no line editing, no CR/LF translation, no flow control
// characters). With keepFraming the character size and parity stay as found, for a serial
// device whose framing belongs to the host; otherwise the bytes become 8 bits without parity.
void TtyMakeRaw(termios& t, bool keepFraming);
// tcsetattr(TCSANOW) that also works from a background process group (SIGTTOU held off).
int TtySet(int fd, const termios& t);
// Holds off SIGTTOU while it lives, so a node in the background of its terminal is not stopped
// by writing to it (a terminal set to tostop).
struct TtyStopGuard {
    sigset_t Old;
    TtyStopGuard();
    ~TtyStopGuard();
    TtyStopGuard(const TtyStopGuard&) = delete;
    TtyStopGuard& operator=(const TtyStopGuard&) = delete;
};
// False while this process is in the background of `fd`, its controlling terminal: reading it
// then would stop the node, so its keys belong to the foreground job.
bool TtyInForeground(int fd);

// ---------------------------------------------------------------------------------------------
// keyboard.cpp: the local keyboard (the operator's). Keys are bytes; an extended key is 0
// followed by its scan code. Every key of a burst is kept, in the order typed. Tests feed keys.

bool LocalKeyWaiting();
// Keys decoded and not yet read, without asking the terminal or the console socket.
bool LocalKeyQueued();
uint8_t LocalReadKey();  // call only when LocalKeyWaiting()
// The descriptor a blocking wait watches for local keys, or -1.
int LocalKeyboardFd();
// Tests: queue bytes as if typed on the local keyboard (0 then a scan code for F-keys).
void KeyboardFeed(const std::string& bytes);
// Reads keys from this terminal (set non-blocking by the console), or none for -1.
void KeyboardUseFd(int fd);
// A byte read from the terminal that is always a key of its own, whatever came just before it
// (the watcher's detach key, which an ESC typed just before must not swallow); -1 for none.
void KeyboardBreakByte(int byte);
void KeyboardInit();  // no keys, no terminal

// ---------------------------------------------------------------------------------------------
// signals.cpp: SIGHUP, SIGTERM and SIGPIPE mean the caller is gone, and so do SIGINT, SIGQUIT,
// SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU and SIGVTALRM unless the host started us with them
// ignored. The handlers only set HangupSignalled; the carrier test and the waits read it.
// SIGXFSZ is ignored, so a write past a file size limit fails (EFBIG, error 101). A crash
// signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) puts back the operator's terminal and the
// caller's line kept below, removes the lock file kept below, and then kills as before.

void InstallSignalHandlers();
extern volatile int HangupSignalled;
// No hang-up seen, nothing kept for a crash to put back.
void SignalsInit();

// The caller's line as a crash puts it back: the settings to restore on `fd` (a terminal put
// in raw mode), or fd -1 once it is put back.
void SignalKeepLine(int fd, const termios* saved);
// The file status flags a crash puts back on the line's descriptors (-1: none), as found at open.
void SignalKeepLineFlags(int in, int inFlags, int out, int outFlags);
// The lock file this node holds (its full path), or nullptr once it is let go.
void SignalKeepLock(const char* path);

// ---------------------------------------------------------------------------------------------
// random.cpp: one generator, seeded once (from the time of day, or OSTREL_SEED).

void RandomSeed(uint32_t seed);
void RandomSeedFromClock();  // OSTREL_SEED when set, else the time of day in milliseconds
// A uniform whole number from 0..n-1 (n >= 1).
int32_t RandomDraw(int32_t n);
// Tests: the next draws return these values in order (each taken modulo n), then the
// generator resumes. A new script replaces the one still queued (an empty one cancels it);
// seeding leaves it alone, so a run that seeds at start-up still gets the script.
void RandomScript(const std::vector<int32_t>& values);
// The generator as at program start (unseeded) and no script.
void RandomInit();
