// The operator's terminal shared with others: nodes of a BBS started from the sysop's terminal
// (every node finds it as /dev/tty), however their visits overlap, leave it as it was found;
// a node stopped and continued has it back raw after the shell put its own settings on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// A node in a child: opens the console on `terminal`, says so on `ready`, and puts the
// terminal back once a byte arrives on `go`.
pid_t StartNode(int terminal, int ready, int go) {
    const pid_t pid = fork();
    if (pid == 0) {
        ConsoleOpen(terminal);
        ConsolePresent();
        char c = 'r';
        if (write(ready, &c, 1) != 1 || read(go, &c, 1) != 1) _exit(2);
        ConsoleRestore();
        _exit(0);
    }
    return pid;
}

struct Node {
    int Ready[2] = {-1, -1};
    int Go[2] = {-1, -1};
    pid_t Pid = -1;

    bool Start(int terminal) {
        if (pipe(Ready) != 0 || pipe(Go) != 0) return false;
        Pid = StartNode(terminal, Ready[1], Go[0]);
        char c;
        return Pid > 0 && read(Ready[0], &c, 1) == 1;
    }
    int End() {
        char c = 'g';
        int status = -1;
        if (write(Go[1], &c, 1) != 1 || waitpid(Pid, &status, 0) != Pid) return -1;
        for (int fd : {Ready[0], Ready[1], Go[0], Go[1]}) close(fd);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(SharedTerminal, OverlappingNodesLeaveItAsFound) {
    // The second node ends first, then last: in either order the shell gets its terminal back.
    for (bool firstEndsFirst : {true, false}) {
        SCOPED_TRACE(firstEndsFirst ? "first ends first" : "second ends first");
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        Node first, second;
        ASSERT_TRUE(first.Start(slave));
        ASSERT_TRUE(second.Start(slave));
        if (firstEndsFirst) {
            EXPECT_EQ(first.End(), 0);
            EXPECT_EQ(second.End(), 0);
        } else {
            EXPECT_EQ(second.End(), 0);
            EXPECT_EQ(first.End(), 0);
        }
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        // Once both are gone the terminal is free for the next node.
        Node next;
        ASSERT_TRUE(next.Start(slave));
        termios during{};
        ASSERT_EQ(tcgetattr(slave, &during), 0);
        EXPECT_EQ(during.c_lflag & ICANON, 0u) << "the next node got no terminal";
        EXPECT_EQ(next.End(), 0);
        close(slave);
        close(master);
    }
}

TEST(SharedTerminal, AContinuedNodeHasItRawAgain) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    ASSERT_NE(cooked.c_lflag & ICANON, 0u);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ConsoleOpen(slave);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        // A node's waits, each showing the grid, until told to end.
        fcntl(go[0], F_SETFL, O_NONBLOCK);
        while (read(go[0], &c, 1) != 1) {
            ConsolePresent();
            usleep(10000);
        }
        ConsoleRestore();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The shell's part: the node stopped, the terminal taken back cooked, the node continued.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    termios during{};
    for (int i = 0; i < 100; ++i) {
        usleep(10000);
        ASSERT_EQ(tcgetattr(slave, &during), 0);
        if ((during.c_lflag & ICANON) == 0) break;
    }
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the continued node is not raw";
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    for (int fd : {ready[0], ready[1], go[0], go[1], slave, master}) close(fd);
}

}  // namespace
