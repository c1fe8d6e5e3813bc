// Nodes sharing one operator's terminal (a BBS started from the sysop's terminal hands it to
// every node as /dev/tty): however their visits overlap, the terminal ends as it was found.
#include <gtest/gtest.h>
#include <pty.h>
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

}  // namespace
