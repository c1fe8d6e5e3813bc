/*
 * Forks a server into its own process group, learns its port from the first line it prints, and
 * kills the whole group when the object goes away.
 */
#include "support/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

void ServeRun::Start(const std::string& hostsim, const std::string& hostDir,
                     const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& log) {
    Log = log;
    int out[2];
    if (pipe(out) != 0) return;
    Pid = fork();
    if (Pid == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        close(out[0]);
        for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
        std::vector<std::string> all{hostsim, "serve", hostDir, "--port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (Pid > 0) setpgid(Pid, Pid);  // as the child does, whichever runs first
    // With the parent's write end closed, a server that dies before printing gives end of file
    // instead of a 10 s wait; the empty line then makes Port 0.
    close(out[1]);
    // The port is the server's first line: no guessing, no sleeping.
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    Port = std::atoi(line.c_str());
}

ServeRun::~ServeRun() {
    if (Pid <= 0) return;
    // The negative number addresses the whole group, while waitpid reaps only the server, the one
    // direct child.
    kill(-Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
}
