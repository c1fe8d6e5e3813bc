// Real ostrel processes for the benchmarks: a module directory with the program and its data,
// a host directory with a player per node, and nodes on a pipe pair as a BBS starts them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/harness.h"

struct BenchHost {
    TempDir ModuleDir;
    TempDir HostDir;
    std::string Seed;  // a seed under which the hall starts no ceremony
    explicit BenchHost(int players);
};

struct BenchNode {
    pid_t Pid = -1;
    int In = -1;   // what the caller types
    int Out = -1;  // what the caller sees
    std::string Shown;
    int64_t StartedNs = 0;    // monotonic, just before the fork
    int64_t FirstByteNs = 0;  // monotonic, when the first byte was read; 0 before
};

int64_t MonotonicNs();

// Starts `program` (the module's copy when empty) as node `node` (1-based) with its own
// session, no terminal and standard error discarded.
BenchNode StartNode(const BenchHost& host, int node, const std::string& program = "");
// Reads what the node sent; returns once `text` has been shown after `from` (true) or the
// timeout has passed (false).
bool WaitForShown(BenchNode& n, const std::string& text, int timeoutMs, size_t from = 0);
// Reads whatever is there without waiting.
void ReadAvailable(BenchNode& n);
void SendKeys(const BenchNode& n, const std::string& keys);
// Ends the node (a hang-up when it still runs) and collects it; returns the exit status.
int EndNode(BenchNode& n, bool hangUp = true);

// CPU time so far (ns) from /proc/PID/schedstat; 0 when gone.
uint64_t ProcessCpuNs(pid_t pid);
// A numeric field of /proc/PID/status ("voluntary_ctxt_switches", "VmHWM" in kB); -1 when gone.
int64_t ProcessStatus(pid_t pid, const char* field);
// The timeout (ms) of the poll() the process sleeps in now, from /proc/PID/syscall; -1 when it
// is not in poll() (or the system call cannot be read).
int64_t ProcessPollTimeoutMs(pid_t pid);
