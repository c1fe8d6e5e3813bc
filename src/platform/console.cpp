// The operator's console: the grid shown on a real terminal (only the cells that changed,
// CP437 glyphs as UTF-8, the 16 PC colours), or headless. Headless, local-only messages are
// copied to standard error so a sysop without a screen still sees them. Unlike the PC's fixed
// screen, the terminal may have any size and change it: a short one shows the grid's bottom
// rows (the status line stays on its last row), a narrow one cuts the grid on the right.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/oslayer.h"
#include "platform/platform.h"
#include "platform/watch.h"

namespace {

struct ConsoleState {
    int InFd = -1;   // keys
    int OutFd = -1;  // drawing
    // A descriptor of its own on the drawing terminal, non-blocking without touching a file
    // description shared with the BBS; -1 when none could be had (OutFd is written then).
    int WriteFd = -1;
    bool RawSet = false;
    termios SavedTermios{};
    // This node's hold on the terminal device (flock), -1 when none.
    int TerminalLock = -1;
    Cell Shown[ScreenRows][ScreenColumns] = {};  // what the terminal shows
    bool ShownValid = false;
    std::string Out;  // the drawing being gathered
    // The terminal's size as last read (80 x 25 when it tells none), and when it was read.
    int TerminalRows = ScreenRows;
    int TerminalColumns = ScreenColumns;
    int64_t SizeReadMs = 0;
};
ConsoleState Console;
volatile sig_atomic_t Resized = 0;
// Set when the process goes on after a stop: the shell took the terminal back in between and
// put its own settings on it, so raw mode is set again and the whole grid drawn anew.
volatile sig_atomic_t Continued = 0;

void OnResize(int) {
    Resized = 1;
}

void OnContinue(int) {
    Continued = 1;
    Resized = 1;
}

void TerminalSize(int& rows, int& columns) {
    winsize size{};
    const bool known =
        ioctl(Console.OutFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
    rows = known ? size.ws_row : ScreenRows;
    columns = known ? size.ws_col : ScreenColumns;
}

void ReadTerminalSize() {
    TerminalSize(Console.TerminalRows, Console.TerminalColumns);
    Console.SizeReadMs = Os.MonotonicMs();
}

// SIGWINCH tells a change, but only to the terminal's foreground job: a node in the background
// of its terminal looks at the size itself, at most once a second.
constexpr int64_t SizeLookMs = 1000;

bool SizeChanged() {
    const int64_t now = Os.MonotonicMs();
    if (now - Console.SizeReadMs < SizeLookMs) return false;
    Console.SizeReadMs = now;
    int rows = 0, columns = 0;
    TerminalSize(rows, columns);
    return rows != Console.TerminalRows || columns != Console.TerminalColumns;
}

// Redraws are asked for by a flag; SA_RESTART, so a resize interrupts no file or line transfer.
// Unblocked too, in case the host's mask, handed on, blocks them.
void CatchResize() {
    struct sigaction sa {};
    sa.sa_handler = OnResize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = OnContinue;
    sigaction(SIGCONT, &sa, nullptr);
    sigset_t redraw;
    sigemptyset(&redraw);
    sigaddset(&redraw, SIGWINCH);
    sigaddset(&redraw, SIGCONT);
    sigprocmask(SIG_UNBLOCK, &redraw, nullptr);
}

// One node at a time on a terminal: nodes of a BBS started from the sysop's terminal share it
// as /dev/tty, and a second node would save the first one's raw mode and put it back last,
// leaving the sysop's shell raw. The lock is on the terminal device itself, found also behind
// /dev/tty. Returns the lock's descriptor, -1 when the device cannot be locked (the terminal
// is used as before), -2 when another node holds it.
int LockTerminal(int fd) {
    unsigned int dev = 0;
    std::string path;
    if (ioctl(fd, TIOCGDEV, &dev) == 0 && major(dev) >= 136 && major(dev) <= 143)
        path = "/dev/pts/" + std::to_string((major(dev) - 136) * 256 + minor(dev));
    char name[256];
    if (path.empty() && ttyname_r(fd, name, sizeof name) == 0) path = name;
    if (path.empty() || path == "/dev/tty") return -1;
    const int lock = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lock < 0) return -1;
    struct stat own, found;
    if (fstat(lock, &found) != 0 || !S_ISCHR(found.st_mode) ||
        (dev != 0 ? found.st_rdev != dev : fstat(fd, &own) != 0 || own.st_rdev != found.st_rdev)) {
        close(lock);
        return -1;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) return lock;
    close(lock);
    return errno == EWOULDBLOCK ? -2 : -1;
}

// How long a terminal that takes nothing may hold up one drawing.
constexpr int StalledTerminalMs = 20;

// A standard error that takes nothing (a pipe whose reader is stuck, a terminal stopped with
// ^S) must not hold the node: the copy is dropped. The host's file description is shared, so it
// is asked with poll() rather than made non-blocking.
void CopyToStderr(const std::string& text) {
    if (!ConsoleHeadless() || !PlatformSetup.ConsoleStderrCopy) return;
    pollfd ready{2, POLLOUT, 0};
    if (poll(&ready, 1, StalledTerminalMs) != 1 || (ready.revents & (POLLERR | POLLNVAL))) return;
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
}
// Bytes written at a time to a blocking descriptor once it reports room.
constexpr size_t BlockingChunk = 256;

// Writes to the drawing terminal; false when it stopped taking bytes (a stalled remote session
// or the terminal itself gone): the rest is dropped rather than holding up the caller's run.
// The caller's hang-up is no reason to stop: the operator's screen is written to until the end.
bool WriteAll(const char* p, size_t n) {
    const int fd = Console.WriteFd >= 0 ? Console.WriteFd : Console.OutFd;
    TtyStopGuard background;
    while (n > 0) {
        pollfd ready{fd, POLLOUT, 0};
        int r = poll(&ready, 1, StalledTerminalMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
        size_t chunk = Console.WriteFd >= 0 ? n : std::min(n, BlockingChunk);
        ssize_t w = write(fd, p, chunk);
        if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void AppendNumber(int n) {
    char digits[10];
    Console.Out.append(digits, WriteDecimal(digits, static_cast<uint32_t>(n)));
}

void AppendAttr(uint8_t attr) {
    int fg = attr & 0x0F;
    Console.Out += "\x1b[0;";
    AppendNumber((fg >= 8 ? 90 : 30) + AnsiColourOrder[fg & 7]);
    Console.Out.push_back(';');
    AppendNumber(40 + AnsiColourOrder[(attr >> 4) & 7]);
    if (attr & 0x80) Console.Out += ";5";
    Console.Out.push_back('m');
}

void AppendMove(int x, int y) {
    Console.Out += "\x1b[";
    AppendNumber(y);
    Console.Out.push_back(';');
    AppendNumber(x);
    Console.Out.push_back('H');
}

void RestoreAtExit() {
    ConsoleRestore();
}

}  // namespace

void ConsoleMessage(const std::string& text) {
    for (char c : text) ScreenWriteChar(static_cast<uint8_t>(c));
    CopyToStderr(text);
}

void ConsoleScreenLn(const std::string& text) {
    for (char c : text) ScreenWriteChar(static_cast<uint8_t>(c));
    ScreenWriteChar('\r');
    ScreenWriteChar('\n');
}

void ConsoleMessageLn(const std::string& text) {
    ConsoleMessage(text);
    ScreenWriteChar('\r');
    ScreenWriteChar('\n');
    CopyToStderr("\n");
}

void ConsoleInit() {
    Console = ConsoleState{};
    Resized = 0;
    Continued = 0;
}

void ConsoleOpen(int fd) {
    if (Console.RawSet) ConsoleRestore();
    Console.InFd = Console.OutFd = -1;
    KeyboardUseFd(-1);
    if (fd < 0 || !isatty(fd)) return;
    const int lock = LockTerminal(fd);
    if (lock == -2) return;  // another node shows on this terminal: this one runs headless
    if (tcgetattr(fd, &Console.SavedTermios) != 0) {
        if (lock >= 0) close(lock);
        return;
    }
    Console.TerminalLock = lock;
    Console.InFd = Console.OutFd = fd;
    struct stat a, b;
    if (fd == 0 && isatty(1) && fstat(0, &a) == 0 && fstat(1, &b) == 0 && a.st_rdev == b.st_rdev)
        Console.OutFd = 1;
    termios raw = Console.SavedTermios;
    TtyMakeRaw(raw, false);
    TtySet(fd, raw);
    Console.RawSet = true;
    // Once per process, whatever the inits in between.
    [[maybe_unused]] static const int hooked = std::atexit(RestoreAtExit);
    KeyboardUseFd(Console.InFd);
    Console.WriteFd = open(("/proc/self/fd/" + std::to_string(Console.OutFd)).c_str(),
                           O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    Console.ShownValid = false;
    CatchResize();
    Resized = 0;
    Continued = 0;
    ReadTerminalSize();
    const char enter[] = "\x1b[?1049h\x1b[0m\x1b[2J";
    WriteAll(enter, sizeof enter - 1);
    ConsolePresent();
}

void ConsolePresent() {
    WatchPresent();
    if (Console.OutFd < 0) return;
    Console.Out.clear();
    if (Continued) {
        Continued = 0;
        termios raw = Console.SavedTermios;
        TtyMakeRaw(raw, false);
        if (Console.RawSet) TtySet(Console.InFd, raw);
        Console.Out += "\x1b[?1049h";
    }
    if (Resized || SizeChanged()) {
        Resized = 0;
        ReadTerminalSize();
        Console.Out += "\x1b[0m\x1b[2J";
        Console.ShownValid = false;
    }
    // The grid rows from `top` on are shown, from the terminal's first row; columns up to its
    // width. Its last cell is written with auto-wrap off, so no terminal scrolls there.
    const int top = std::max(0, ScreenRows - Console.TerminalRows);
    const int columns = std::min(ScreenColumns, Console.TerminalColumns);
    int lastAttr = -1, atX = -1, atY = -1;
    for (int y = top; y < ScreenRows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const Cell c = Screen.Cells[y][x];
            if (Console.ShownValid && c.Ch == Console.Shown[y][x].Ch &&
                c.Attr == Console.Shown[y][x].Attr)
                continue;
            if (atY != y || atX != x) AppendMove(x + 1, y - top + 1);
            if (c.Attr != lastAttr) AppendAttr(c.Attr);
            const bool lastCell =
                y - top + 1 == Console.TerminalRows && x + 1 == Console.TerminalColumns;
            if (lastCell) Console.Out += "\x1b[?7l";
            Console.Out += Cp437Utf8[c.Ch];
            if (lastCell) Console.Out += "\x1b[?7h";
            Console.Shown[y][x] = c;
            lastAttr = c.Attr;
            atX = x + 1;
            atY = y;
        }
    }
    Console.ShownValid = true;
    if (Screen.BellPending) {
        Console.Out.push_back('\a');
        Screen.BellPending = false;
    }
    // A cursor in rows or columns the terminal does not show waits at its nearest edge.
    AppendMove(std::clamp(Screen.CursorX, 1, columns),
               std::clamp(Screen.CursorY - top, 1, ScreenRows - top));
    // What a stalled terminal missed is drawn whole once it takes bytes again.
    if (!WriteAll(Console.Out.data(), Console.Out.size())) Console.ShownValid = false;
}

void ConsoleRestore() {
    if (!Console.RawSet) return;
    Console.RawSet = false;
    const char leave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
    WriteAll(leave, sizeof leave - 1);
    // Not TCSADRAIN: a terminal that takes no output must not hold up the end of the run.
    TtySet(Console.InFd, Console.SavedTermios);
    if (Console.WriteFd >= 0) close(Console.WriteFd);
    Console.WriteFd = -1;
    if (Console.TerminalLock >= 0) close(Console.TerminalLock);
    Console.TerminalLock = -1;
    // From here on the terminal is the shell's again: later messages go to standard error.
    Console.OutFd = -1;
    KeyboardUseFd(-1);
}

bool ConsoleHeadless() {
    return Console.OutFd < 0;
}

void ConsoleShowCursor() {
    if (Console.OutFd < 0) return;
    const char show[] = "\x1b[?25h";
    WriteAll(show, sizeof show - 1);
}
