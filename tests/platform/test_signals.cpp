// The caller-gone signals and those that end the run the same way: each one only raises the
// flag (unless the host had it ignored), and a blocking wait wakes up at once instead of being
// restarted. A file size limit is a failed write, and a crash puts back the caller's line and
// removes the lock before the process dies of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "support/harness.h"

namespace {

TEST(Signals, EachSignalRaisesTheFlagAndTheProcessGoesOn) {
    InstallSignalHandlers();
    for (int sig : {SIGHUP, SIGTERM, SIGPIPE, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                    SIGVTALRM}) {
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

// Runs `child` in a forked process; returns its wait status.
int InChild(int (*child)()) {
    pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A host that starts the door with SIGINT or SIGUSR1 ignored (a background job, a wrapper)
// keeps them ignored; the caller-gone signals are always taken.
TEST(Signals, SignalsTheHostIgnoresStayIgnored) {
    const int status = InChild([] {
        signal(SIGINT, SIG_IGN);
        signal(SIGUSR1, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        HangupSignalled = 0;
        InstallSignalHandlers();
        raise(SIGINT);
        raise(SIGUSR1);
        if (HangupSignalled != 0) return 1;
        raise(SIGHUP);
        return HangupSignalled == 1 ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Signals, WritePastTheFileSizeLimitFailsInsteadOfKilling) {
    const int status = InChild([] {
        InstallSignalHandlers();
        const rlimit limit{10, 10};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        char name[] = "/tmp/ostrel-fsize-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return 4;
        unlink(name);
        const char bytes[100] = {};
        if (write(fd, bytes, sizeof bytes) != 10) return 1;
        errno = 0;
        if (write(fd, bytes, sizeof bytes) != -1 || errno != EFBIG) return 2;
        return DosErrorFromErrno(EFBIG) == DosWriteFailed ? 0 : 5;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class CrashSignal : public ::testing::TestWithParam<int> {};

// The child holds a lock file and has the caller's pty in raw mode when the crash comes.
TEST_P(CrashSignal, PutsTheLineBackRemovesTheLockAndDies) {
    const int sig = GetParam();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    ASSERT_NE(cooked.c_lflag & ICANON, 0u);
    char dir[] = "/tmp/ostrel-crash-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string lock = std::string(dir) + "/wait";
    const int ready = open(lock.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(ready, 0);
    close(ready);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        InstallSignalHandlers();
        SignalKeepLine(slave, &cooked);
        termios raw = cooked;
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        SignalKeepLock(lock.c_str());
        raise(sig);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    struct stat st;
    EXPECT_NE(stat(lock.c_str(), &st), 0) << "the lock file is left";
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag) << "the line is left raw";
    EXPECT_EQ(after.c_iflag, cooked.c_iflag);
    EXPECT_EQ(after.c_oflag, cooked.c_oflag);
    unlink(lock.c_str());
    rmdir(dir);
    close(master);
    close(slave);
}

// A lock and a line let go are not touched by a later crash.
TEST(Signals, CrashLeavesWhatWasLetGoAlone) {
    char dir[] = "/tmp/ostrel-crash-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string lock = std::string(dir) + "/wait";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        InstallSignalHandlers();
        SignalKeepLock(lock.c_str());
        SignalKeepLock(nullptr);
        // Another node's lock now.
        close(open(lock.c_str(), O_CREAT | O_WRONLY, 0666));
        raise(SIGSEGV);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    struct stat st;
    EXPECT_EQ(stat(lock.c_str(), &st), 0) << "another node's lock was removed";
    unlink(lock.c_str());
    rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(Each, CrashSignal,
                         ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
