// Real ostrel processes for the benchmarks, on the test support's module host and caller: a
// module directory with the program and its data, a player per node, and nodes on a pipe pair
// as a BBS starts them, typed to by the benchmark itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/caller.h"

// Players at level 10 with 4,500 in all (neither poor nor rich: the way out is one pause).
struct BenchHost : ModuleHost {
    std::string Seed;  // a seed under which the hall starts no ceremony
    explicit BenchHost(int players);
};

using BenchNode = Caller;

int64_t MonotonicNs();

// Starts `program` (the module's copy when empty) as node `node` (1-based): its own session,
// no terminal, standard error discarded, no pause answered but by the benchmark.
BenchNode StartNode(const BenchHost& host, int node, const std::string& program = "");
// Reads what the node sent; returns once `text` has been sent (Raw) after `from` (true), or
// when the timeout has passed or the node has ended (false).
bool WaitForShown(BenchNode& n, const std::string& text, int timeoutMs, size_t from = 0);
// Ends the node (a hang-up when it still runs) and collects it; returns the wait status.
int EndNode(BenchNode& n, bool hangUp = true);
// Milliseconds from the start to the first byte; 0 before one came.
double FirstByteMs(const BenchNode& n);

// CPU time so far (ns) from /proc/PID/schedstat; 0 when gone.
uint64_t ProcessCpuNs(pid_t pid);
// A numeric field of /proc/PID/status ("voluntary_ctxt_switches", "VmHWM" in kB); -1 when gone.
int64_t ProcessStatus(pid_t pid, const char* field);
// The timeout (ms) of the poll() the process sleeps in now, from /proc/PID/syscall; -1 when it
// is not in poll() (or the system call cannot be read).
int64_t ProcessPollTimeoutMs(pid_t pid);

// An `strace -c` summary: the calls in all and of the writes, polls and reads.
struct SyscallCounts {
    uint64_t Total = 0, Write = 0, Poll = 0, Read = 0;
};
SyscallCounts ParseStraceSummary(const std::string& path);
