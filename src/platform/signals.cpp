// Signal dispositions. SIGHUP, SIGTERM and SIGPIPE mean the caller is gone, also when the host
// started us with them blocked (as the crash signals are taken); the other signals that would
// end the program without a word end the run the same way, unless the host started us with them
// ignored. The handler only raises a flag; it is installed without SA_RESTART so a blocking
// poll() or pause wakes at once with EINTR. SIGXFSZ is ignored: a write past a file size limit
// then fails as a full disk does. A crash puts back the terminals and removes the lock this
// node holds before the program dies of it, with async-signal-safe calls only.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

volatile int HangupSignalled = 0;

namespace {

// What the crash path puts back: plain data, written outside a handler, read inside one.
struct CrashRestoreState {
    int LineFd = -1;  // -1: nothing to put back
    termios Line = {};
    // The line's descriptors with the file status flags the host gave them (the file
    // descriptions are the host's too: left non-blocking, its next read would fail); -1: none.
    int FlagsFd[2] = {-1, -1};
    int Flags[2] = {0, 0};
    char LockPath[4096] = {};  // empty: no lock held
};
CrashRestoreState Crash;

void OnHangup(int) {
    HangupSignalled = 1;
}

void OnCrash(int sig) {
    ConsoleRestore();
    if (Crash.LineFd >= 0) tcsetattr(Crash.LineFd, TCSANOW, &Crash.Line);
    for (int i = 0; i < 2; ++i)
        if (Crash.FlagsFd[i] >= 0) fcntl(Crash.FlagsFd[i], F_SETFL, Crash.Flags[i]);
    if (Crash.LockPath[0] != '\0') unlink(Crash.LockPath);
    signal(sig, SIG_DFL);
    raise(sig);
}

constexpr int HangupSignals[] = {SIGHUP, SIGTERM, SIGPIPE};
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Installs `handler` for `sig`; a signal the host has us ignore stays ignored when `keepIgnored`.
void Catch(int sig, void (*handler)(int), bool keepIgnored) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Putting a terminal back from the background must not stop the process.
    sigaddset(&sa.sa_mask, SIGTTOU);
    for (int s : HangupSignals) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = 0;
    if (keepIgnored && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void SignalsInit() {
    HangupSignalled = 0;
    Crash = CrashRestoreState{};
}

void InstallSignalHandlers() {
    for (int sig : HangupSignals) Catch(sig, OnHangup, false);
    for (int sig : {SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM})
        Catch(sig, OnHangup, true);
    for (int sig : CrashSignals) Catch(sig, OnCrash, true);
    // A host that blocks signals for itself (a signal thread, sigwait) hands its mask on through
    // fork and exec; left so, the BBS's hang-up and end would wait for its SIGKILL, and a crash
    // would kill at once, the terminals left raw.
    sigset_t taken;
    sigemptyset(&taken);
    for (int sig : HangupSignals) sigaddset(&taken, sig);
    for (int sig : CrashSignals) sigaddset(&taken, sig);
    sigprocmask(SIG_UNBLOCK, &taken, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

void SignalKeepLine(int fd, const termios* saved) {
    Crash.LineFd = -1;
    if (fd < 0 || saved == nullptr) return;
    Crash.Line = *saved;
    Crash.LineFd = fd;
}

void SignalKeepLineFlags(int in, int inFlags, int out, int outFlags) {
    Crash.FlagsFd[0] = Crash.FlagsFd[1] = -1;
    Crash.Flags[0] = inFlags;
    Crash.Flags[1] = outFlags;
    Crash.FlagsFd[1] = out;
    Crash.FlagsFd[0] = in;
}

void SignalKeepLock(const char* path) {
    Crash.LockPath[0] = '\0';
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof Crash.LockPath) return;
    // The first byte last: a crash in between finds no half-written path.
    std::memcpy(Crash.LockPath + 1, path + 1, std::strlen(path));
    Crash.LockPath[0] = path[0];
}
