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
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

// The seed is picked once per host, so all nodes that StartNode launches on it share it.
BenchHost::BenchHost(int players)
    : ModuleHost(players, 10, 1500), Seed(std::to_string(QuietSeed())) {}

int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

BenchNode StartNode(const BenchHost& host, int node, const std::string& program) {
    Launch l = host.LaunchFor(node - 1, host.Seed);
    if (!program.empty()) l.Program = program;
    Caller c = StartCaller(l, nullptr);
    c.AnswerPauses = false;
    return c;
}

// Output is read before the search, and the search comes before the exit test, so text sent just
// before the node ended still counts. Each pass searches the gathered output again from `from`, so
// a text split over two reads is found.
bool WaitForShown(BenchNode& n, const std::string& text, int timeoutMs, size_t from) {
    const int64_t deadline = MonotonicNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        Pump(n);
        if (n.Raw.find(text, from) != std::string::npos) return true;
        const int64_t left = (deadline - MonotonicNs()) / 1000000;
        if (left <= 0 || !n.Running()) return false;
        pollfd p{n.Out, POLLIN, 0};
        poll(&p, 1, int(left));
    }
}

// A Status of -1 stands for a node not yet collected. After the hang-up it gets ten seconds to end
// by itself, with its output still pumped so that a full pipe cannot hold it up; KillCaller then
// deals with what is left.
int EndNode(BenchNode& n, bool hangUp) {
    if (n.Pid <= 0) return -1;
    if (hangUp && n.Status == -1) kill(n.Pid, SIGHUP);
    const int64_t deadline = MonotonicNs() + int64_t(10) * 1000000000;
    while (n.Running() && MonotonicNs() < deadline) PumpRound({&n}, 50);
    KillCaller(n);
    return n.Status;
}

double FirstByteMs(const BenchNode& n) {
    if (n.Raw.empty()) return 0;
    return std::chrono::duration<double, std::milli>(n.FirstByteAt - n.Began).count();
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
        // The colon must follow at once, so a longer field name with the same beginning does not
        // match. The number ends at the unit: "VmHWM: 5120 kB" gives 5120.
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
    // A process on the CPU shows just the word "running", so the four reads fail and the result is
    // -1.
    if (!(in >> number >> fds >> count >> timeout) || std::atol(number.c_str()) != PollCall)
        return -1;
    // The argument is in hex and its low 32 bits are the int: 0xea60 is 60000 ms, 0xffffffff is
    // -1, a poll without limit.
    return int64_t(int32_t(std::strtoul(timeout.c_str(), nullptr, 16)));
#else
    (void)pid;
    return -1;
#endif
}

SyscallCounts ParseStraceSummary(const std::string& path) {
    SyscallCounts c;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        // Skips the heading and the dashed rules, which do not begin with a digit. An unreadable
        // file leaves all counts at 0, which callers take as a failed trace.
        if (w.size() < 5 || !std::isdigit(static_cast<unsigned char>(w[0][0]))) continue;
        // The name is taken from the end because the errors column may be blank: "40.00 0.000120
        // 10 12 write" adds 12 to Write.
        const std::string& name = w.back();
        // Columns: % time, seconds, usecs/call, calls, [errors,] syscall.
        uint64_t calls = std::strtoull(w[3].c_str(), nullptr, 10);
        if (name == "total") c.Total = calls;
        if (name == "write" || name == "sendto") c.Write += calls;
        if (name == "poll" || name == "ppoll") c.Poll += calls;
        if (name == "read") c.Read += calls;
    }
    return c;
}
