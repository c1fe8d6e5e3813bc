// hostsim serve started for a test: listening on a free port in a process group of its own,
// which holds its sessions too, so the end of the test ends them all.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ServeRun {
    pid_t Pid = -1;
    int Port = 0;     // 0 when the server did not come up
    std::string Log;  // the server's standard error

    ServeRun() = default;
    ServeRun(const ServeRun&) = delete;
    ServeRun& operator=(const ServeRun&) = delete;
    ~ServeRun();  // SIGKILL to the server's group

    // Runs `hostsim serve HOSTDIR --port 0 ARGS...` with `env` (NAME=VALUE each) added to the
    // environment and standard error in `log`; waits (at most 10 s) for the port the server
    // prints once it listens.
    void Start(const std::string& hostsim, const std::string& hostDir,
               const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& log);
};
