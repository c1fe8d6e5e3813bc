// The "FOSSIL" line: the caller on standard input and output, as a Linux BBS hands over a native
// door (a pty, a pipe pair or a connected socket). A terminal is put in raw mode for the run;
// writes never raise SIGPIPE, and end of file or a hang-up on either side is the carrier lost.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "transport/com.h"
#include "transport/ttymode.h"

namespace {

struct StdioLineState {
    int WantIn = 0;  // the descriptors the next open takes
    int WantOut = 1;
    int In = -1;
    int Out = -1;
    bool Open = false;
    bool Dead = false;
    bool OutIsSocket = false;
    bool OutIsPipe = false;  // only a pipe's write raises SIGPIPE (a socket's is told not to)
    int InFlags = 0;         // file status flags found at open, put back at close
    int OutFlags = 0;
    int TtyFd = -1;  // the terminal put in raw mode, -1 when none
    termios SavedTty{};
    bool TtySaved = false;
};
StdioLineState Stdio;

mode_t FileType(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_mode & S_IFMT : 0;
}

void PutTtyBack() {
    if (!Stdio.TtySaved) return;
    TtySet(Stdio.TtyFd, Stdio.SavedTty);
    Stdio.TtySaved = false;
    SignalKeepLine(-1, nullptr);
}

int StdioSaveState(int, ComSaveArea& area) {
    // The terminal settings are taken at open, when the line is known to be ours.
    area.Valid = false;
    return 0;
}

int StdioOpen(int) {
    int in = Stdio.WantIn, out = Stdio.WantOut;
    int inFlags = fcntl(in, F_GETFL);
    int outFlags = fcntl(out, F_GETFL);
    if (inFlags < 0 || outFlags < 0) return errno != 0 ? errno : EBADF;
    Stdio.In = in;
    Stdio.Out = out;
    Stdio.InFlags = inFlags;
    Stdio.OutFlags = outFlags;
    Stdio.OutIsSocket = FileType(out) == S_IFSOCK;
    Stdio.OutIsPipe = FileType(out) == S_IFIFO;
    Stdio.Dead = false;
    SignalKeepLineFlags(in, inFlags, out, outFlags);
    fcntl(in, F_SETFL, inFlags | O_NONBLOCK);
    fcntl(out, F_SETFL, outFlags | O_NONBLOCK);
    Stdio.TtyFd = isatty(in) ? in : isatty(out) ? out : -1;
    Stdio.TtySaved = false;
    if (Stdio.TtyFd >= 0 && tcgetattr(Stdio.TtyFd, &Stdio.SavedTty) == 0) {
        Stdio.TtySaved = true;
        termios raw = Stdio.SavedTty;
        TtyMakeRaw(raw, false);
        SignalKeepLine(Stdio.TtyFd, &Stdio.SavedTty);
        TtySet(Stdio.TtyFd, raw);
    }
    Stdio.Open = true;
    return 0;
}

void StdioClose(bool) {
    if (!Stdio.Open) return;
    PutTtyBack();
    // Put back the flags that were found (the same file description may be shared with the BBS).
    fcntl(Stdio.Out, F_SETFL, Stdio.OutFlags);
    fcntl(Stdio.In, F_SETFL, Stdio.InFlags);
    SignalKeepLineFlags(-1, 0, -1, 0);
    Stdio.Open = false;
    Stdio.In = Stdio.Out = Stdio.TtyFd = -1;
}

int StdioRestoreState(const ComSaveArea&) {
    PutTtyBack();
    return 0;
}

// A write to a pipe whose reader has gone raises SIGPIPE: block it for the write and take a
// signal that the write raised, so the far end's hang-up shows only as the carrier lost.
long WriteWithoutSigpipe(const uint8_t* data, size_t n) {
    sigset_t pipeSet, oldMask, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    long r = write(Stdio.Out, data, n);
    int err = errno;
    if (r < 0 && err == EPIPE && !wasPending) {
        timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    errno = err;
    return r;
}

long StdioWriteSome(const uint8_t* data, size_t n) {
    if (!Stdio.Open || Stdio.Dead) return -1;
    if (n == 0) return 0;
    long r = Stdio.OutIsSocket ? long(send(Stdio.Out, data, n, MSG_NOSIGNAL | MSG_DONTWAIT))
             : Stdio.OutIsPipe ? WriteWithoutSigpipe(data, n)
                               : long(write(Stdio.Out, data, n));
    if (r >= 0) return r;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    Stdio.Dead = true;
    return -1;
}

long StdioReadSome(uint8_t* data, size_t n, int* lineError) {
    *lineError = 0;
    if (!Stdio.Open || Stdio.Dead) return -1;
    long r = read(Stdio.In, data, n);
    if (r > 0) return r;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    Stdio.Dead = true;  // end of file, EIO or another error: the caller is gone
    return -1;
}

bool StdioCarrier() {
    if (!Stdio.Open || Stdio.Dead) return false;
    pollfd fds[2] = {{Stdio.In, POLLIN, 0}, {Stdio.Out, POLLOUT, 0}};
    int n = Stdio.In == Stdio.Out ? 1 : 2;
    if (Os.Poll(fds, n, 0) < 0) return true;  // EINTR: ask again next time
    // Bytes still waiting behind a hang-up are read first; the read then sees the end.
    short in = fds[0].revents;
    if ((in & (POLLERR | POLLNVAL)) || ((in & POLLHUP) && !(in & POLLIN))) Stdio.Dead = true;
    if (n == 2 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) Stdio.Dead = true;
    return !Stdio.Dead;
}

// Room on the line or a hang-up ends the wait, keys do not: they wait in the kernel for the next
// read, and a caller who types while reading nothing would otherwise keep the node spinning.
void StdioWaitWritable(int timeoutMs) {
    if (!Stdio.Open) return;
    pollfd fds[2] = {{Stdio.Out, POLLOUT, 0}, {Stdio.In, 0, 0}};
    const int n = Stdio.In == Stdio.Out ? 1 : 2;
    // A hang-up of the input side stays ready while keys are left behind it, and those are read
    // before it counts: the rest of the wait is for the output side alone.
    if (poll(fds, n, timeoutMs) > 0 && n == 2 && fds[0].revents == 0) poll(fds, 1, timeoutMs);
}

bool StdioCarrierCostsACall() {
    return true;
}

int StdioReadFd() {
    return Stdio.Open ? Stdio.In : -1;
}

void StdioQueryLine(long* rate, char* parity, int* dataBits, int* stopBits) {
    termios t;
    *rate = 0;
    *parity = 'N';
    *dataBits = 8;
    *stopBits = 1;
    if (Stdio.TtyFd >= 0 && tcgetattr(Stdio.TtyFd, &t) == 0)
        TtyQuery(t, rate, parity, dataBits, stopBits);
}

}  // namespace

const ComDriver StdioLineDriver = {
    "FOSSIL",
    StdioSaveState,
    StdioOpen,
    StdioClose,
    StdioRestoreState,
    StdioWriteSome,
    StdioReadSome,
    StdioCarrier,
    StdioWaitWritable,
    StdioReadFd,
    StdioQueryLine,
    nullptr,
    StdioCarrierCostsACall,
};

void StdioLineInit() {
    const int in = Stdio.WantIn, out = Stdio.WantOut;
    Stdio = StdioLineState{};
    Stdio.WantIn = in;
    Stdio.WantOut = out;
}

void StdioLineUseFds(int in, int out) {
    Stdio.WantIn = in < 0 ? 0 : in;
    Stdio.WantOut = out < 0 ? 1 : out;
}
