// Runs a command on three pipes, feeding its input and reading both outputs as they come, so
// neither side blocks on a full pipe.
#include "support/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Resetting to -1 makes a second call harmless, and the loop in RunCommand reads -1 as an ended
// stream.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Appends what `fd` has; closes it at its end.
void Drain(int& fd, std::string& into) {
    // One read per call: the descriptor still blocks, and poll has vouched only for the first
    // read. An interrupted read leaves it open for the next round.
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(fd);
    }
}

}  // namespace

CommandResult RunCommand(const Command& command) {
    CommandResult result;
    if (command.Argv.empty()) return result;
    signal(SIGPIPE, SIG_IGN);  // a command that ends without reading its input
    int in[2], out[2], err[2];
    // Close-on-exec matters for in[1]: if the command inherited the writing end of its own input,
    // it would never see that input end. The copies dup2 makes below do not carry the flag and
    // stay open.
    if (pipe2(in, O_CLOEXEC) != 0) return result;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // When merged, nothing holds err[1] after the exec, so the error pipe ends at once and Err
        // stays empty.
        dup2(command.MergeErrors ? out[1] : err[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : command.Argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // 127 is what a shell gives for a command it cannot find. _exit skips the exit handlers
        // and buffers copied from the test process.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    int toChild = in[1], fromOut = out[0], fromErr = err[0];
    // Without this, a write larger than the free room would block while the command itself is
    // blocked on a full output pipe.
    fcntl(toChild, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + command.Limit;
    bool killed = false;
    while (fromOut >= 0 || fromErr >= 0) {
        // Tested before each poll, so an empty Input closes the pipe before the first wait.
        if (toChild >= 0 && written == command.Input.size() && command.End == InputEnd::AfterInput)
            CloseFd(toChild);
        pollfd fds[3];
        nfds_t n = 0;
        if (fromOut >= 0) fds[n++] = {fromOut, POLLIN, 0};
        if (fromErr >= 0) fds[n++] = {fromErr, POLLIN, 0};
        if (toChild >= 0 && written < command.Input.size()) fds[n++] = {toChild, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == toChild) {
                ssize_t w =
                    write(toChild, command.Input.data() + written, command.Input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                else if (errno != EAGAIN && errno != EINTR)
                    CloseFd(toChild);
            } else if (fds[i].fd == fromOut) {
                Drain(fromOut, result.Out);
            } else {
                Drain(fromErr, result.Err);
            }
        }
    }
    // Under InputEnd::AtExit the input is still open here; it has to close before waitpid, or a
    // command reading it to the end would never exit.
    CloseFd(toChild);
    CloseFd(fromOut);
    CloseFd(fromErr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A command killed at its limit gives 128 + 9 = 137.
    if (killed || WIFSIGNALED(status))
        result.Code = 128 + WTERMSIG(status);
    else if (WIFEXITED(status))
        result.Code = WEXITSTATUS(status);
    return result;
}

CommandResult RunShell(const std::string& script) {
    return RunCommand({{"/bin/sh", "-c", script}, "", InputEnd::AfterInput, true});
}

// Nothing is special between single quotes except the quote itself, so each one closes the word,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes ''.
std::string Quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
