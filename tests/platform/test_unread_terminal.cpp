// The operator's terminal when nobody reads it (a stalled remote session): drawing the grid
// must never hold up the run, and a full redraw follows once the terminal takes bytes again.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

// Changes every cell, so the next present has the whole grid to draw.
void ScribbleGrid(int round) {
    for (int y = 1; y <= ScreenRows; ++y)
        for (int x = 1; x <= ScreenColumns; ++x)
            ScreenPokeCell(x, y, static_cast<uint8_t>(0xB0 + (x + y + round) % 3),
                           static_cast<uint8_t>((x + round) % 2 ? 0x1E : 0x4F));
}

// Runs `body` in a child; true when it ended with exit code 0 within `limit`.
template <typename Body>
bool EndsWithin(std::chrono::milliseconds limit, Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

TEST(OperatorTerminal, UnreadTerminalDoesNotHoldUpTheRun) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const bool ended = EndsWithin(std::chrono::seconds(5), [&] {
        ConsoleOpen(slave);
        for (int round = 0; round < 60; ++round) {
            ScribbleGrid(round);
            ConsolePresent();
        }
        // Once the terminal drains, the whole grid is drawn again, not only the last changes.
        std::string drained;
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            char buf[4096];
            bool presented = false;
            while (true) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 200) <= 0) {
                    if (stop) return;
                    continue;
                }
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) return;
                presented = presented || stop;
                if (presented) drained.append(buf, static_cast<size_t>(n));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the backlog goes first
        stop = true;
        ScreenPokeCell(1, 1, 'Q', 0x07);
        ConsolePresent();
        reader.join();
        // A full redraw ends on row 25; a present of one changed cell would not reach it.
        if (drained.find("\x1b[25;") == std::string::npos) _exit(3);
        ConsoleRestore();
    });
    close(master);
    close(slave);
    EXPECT_TRUE(ended);
}

}  // namespace
