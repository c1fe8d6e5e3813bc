// The caller-gone signals: each one only raises the flag, and a blocking wait wakes up at once
// instead of being restarted.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/harness.h"

namespace {

TEST(Signals, EachSignalRaisesTheFlagAndTheProcessGoesOn) {
    InstallSignalHandlers();
    for (int sig : {SIGHUP, SIGTERM, SIGPIPE}) {
        HangupSignalled = 0;
        ASSERT_EQ(raise(sig), 0);
        EXPECT_EQ(HangupSignalled, 1) << "signal " << sig;
    }
    HangupSignalled = 0;
}

TEST(Signals, WriteToAClosedPipeDoesNotKill) {
    InstallSignalHandlers();
    HangupSignalled = 0;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(HangupSignalled, 1);
    close(fds[1]);
    HangupSignalled = 0;
}

// The child blocks in poll() on a pipe that never gets data; the parent hangs up on it. Exit
// code 0 means poll returned EINTR with the flag set rather than being restarted.
TEST(Signals, BlockingPollWakesWithEintr) {
    int fds[2];
    int ready[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HangupSignalled = 0;
        InstallSignalHandlers();
        ssize_t ignored = write(ready[1], "r", 1);
        (void)ignored;
        struct pollfd p {
            fds[0], POLLIN, 0
        };
        int rc = poll(&p, 1, 10000);
        _exit(rc == -1 && errno == EINTR && HangupSignalled == 1 ? 0 : 1);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // Repeated, so one of them finds the child inside poll() however late it gets there.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 100 && done == 0; ++i) {
        kill(pid, SIGHUP);
        usleep(20000);
        done = waitpid(pid, &status, WNOHANG);
    }
    if (done == 0) done = waitpid(pid, &status, 0);
    ASSERT_EQ(done, pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {fds[0], fds[1], ready[0], ready[1]}) close(fd);
}

}  // namespace
