// Raw mode of a terminal, one routine for the caller's line and the operator's screen. A node
// may be started in the background of its terminal (a BBS that spawns nodes with `&`): changing
// the settings or drawing must not stop it there, so SIGTTOU is held off for both, and the keys
// are left to the foreground job while the node is in the background.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

void TtyMakeRaw(termios& t, bool keepFraming) {
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    if (!keepFraming) {
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
        t.c_cflag |= CS8;
    }
    t.c_cflag |= CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

TtyStopGuard::TtyStopGuard() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &Old);
}

TtyStopGuard::~TtyStopGuard() {
    int err = errno;
    pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    errno = err;
}

int TtySet(int fd, const termios& t) {
    TtyStopGuard guard;
    return tcsetattr(fd, TCSANOW, &t);
}

bool TtyInForeground(int fd) {
    // Not a terminal, or not this process's controlling one: nothing would stop a read.
    pid_t group = tcgetpgrp(fd);
    return group < 0 || group == getpgrp();
}
