// SIGHUP, SIGTERM and SIGPIPE: the caller is gone. The handler only raises a flag; it is
// installed without SA_RESTART so a blocking poll() or pause wakes at once with EINTR.
#include <signal.h>

#include "platform/platform.h"

volatile int HangupSignalled = 0;

namespace {
void OnHangup(int) {
    HangupSignalled = 1;
}
}  // namespace

void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnHangup;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGHUP, SIGTERM, SIGPIPE}) sigaction(sig, &sa, nullptr);
}
