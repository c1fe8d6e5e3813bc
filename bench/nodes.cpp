// Spawning and watching real nodes: pipe pairs as the line, /proc for what they cost.
#include "nodes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

BenchHost::BenchHost(int players) {
    std::error_code ec;
    fs::copy_file(OSTREL_BINARY, ModuleDir.File("ostrel"), ec);
    for (const auto& e : fs::directory_iterator(fs::path(OSTREL_SOURCE_DIR) / "data", ec))
        fs::copy_file(e.path(), fs::path(ModuleDir.Path) / e.path().filename(), ec);
    std::vector<HostRecord> records;
    for (int i = 0; i < players; ++i)
        records.push_back(MakeHostRecord("Knight" + std::to_string(i), 10, 1500));
    WritePlayerFile(HostDir.File("PLAYER.DAT"), records);
    for (int n = 1; n <= players; ++n)
        WriteWholeFile(HostDir.File("INFO." + std::to_string(n)), MakeDropFile(n - 1, 30, 1));
    Seed = std::to_string(QuietSeed());
}

int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

BenchNode StartNode(const BenchHost& host, int node, const std::string& program) {
    BenchNode n;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return n;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return n;
    }
    const std::string path = program.empty() ? host.ModuleDir.File("ostrel") : program;
    const std::string nodeText = std::to_string(node);
    n.StartedNs = MonotonicNs();
    n.Pid = fork();
    if (n.Pid == 0) {
        setsid();  // no controlling terminal: the node runs headless
        dup2(in[0], 0);
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        setenv("OSTREL_SEED", host.Seed.c_str(), 1);
        execl(path.c_str(), path.c_str(), nodeText.c_str(), host.HostDir.Path.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    n.In = in[1];
    n.Out = out[0];
    fcntl(n.Out, F_SETFL, O_NONBLOCK);
    return n;
}

void ReadAvailable(BenchNode& n) {
    char buf[4096];
    for (;;) {
        ssize_t got = read(n.Out, buf, sizeof buf);
        if (got <= 0) return;
        if (n.FirstByteNs == 0) n.FirstByteNs = MonotonicNs();
        n.Shown.append(buf, size_t(got));
    }
}

bool WaitForShown(BenchNode& n, const std::string& text, int timeoutMs, size_t from) {
    const int64_t deadline = MonotonicNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        ReadAvailable(n);
        if (n.Shown.find(text, from) != std::string::npos) return true;
        int64_t left = (deadline - MonotonicNs()) / 1000000;
        if (left <= 0) return false;
        pollfd p{n.Out, POLLIN, 0};
        if (poll(&p, 1, int(left)) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN))
            return false;  // the node is gone
    }
}

void SendKeys(const BenchNode& n, const std::string& keys) {
    if (n.In >= 0 && write(n.In, keys.data(), keys.size()) < 0) std::perror("bench: keys");
}

int EndNode(BenchNode& n, bool hangUp) {
    if (n.Pid <= 0) return -1;
    if (hangUp) kill(n.Pid, SIGHUP);
    int status = 0;
    while (waitpid(n.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (int* fd : {&n.In, &n.Out}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    n.Pid = -1;
    return status;
}

uint64_t ProcessCpuNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    uint64_t ns = 0;
    in >> ns;
    return ns;
}

int64_t ProcessStatus(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
            return std::atoll(line.c_str() + len + 1);
    }
    return -1;
}

int64_t ProcessPollTimeoutMs(pid_t pid) {
#if defined(__x86_64__)
    constexpr long PollCall = 7;  // poll(fds, n, timeout) on x86-64
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, fds, count, timeout;
    if (!(in >> number >> fds >> count >> timeout) || std::atol(number.c_str()) != PollCall)
        return -1;
    return int64_t(int32_t(std::strtoul(timeout.c_str(), nullptr, 16)));
#else
    (void)pid;
    return -1;
#endif
}
