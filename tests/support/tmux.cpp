// tmux's output goes through a file: a server that tmux starts keeps a pipe open for as long
// as it lives, so a pipe would never reach its end.
#include "support/tmux.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/harness.h"

std::string Tmux(const std::string& server, const std::vector<std::string>& args) {
    char name[] = "/tmp/ostrel-tmux-XXXXXX";
    int out = mkstemp(name);
    if (out < 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        std::vector<std::string> all{"tmux", "-f", "/dev/null", "-L", server};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("tmux", argv.data());
        _exit(127);
    }
    close(out);
    waitpid(pid, nullptr, 0);
    std::string text = ReadWholeFile(name);
    unlink(name);
    return text;
}

bool HaveTmux() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

void TmuxKillServer(const std::string& server) {
    Tmux(server, {"kill-server"});
    // tmux -L puts the socket in $TMUX_TMPDIR (or /tmp), under tmux-<uid>/.
    const char* dir = std::getenv("TMUX_TMPDIR");
    const std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    unlink((base + "/tmux-" + std::to_string(getuid()) + "/" + server).c_str());
}
