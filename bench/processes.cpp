// The figures of real processes: a node idle at a menu, a hundred of them, the start-up, the
// memory of a visit and the system calls of a visit on a pipe line.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "figures.h"
#include "nodes.h"

namespace {

// Seeing this text is the sign that a node has reached the menu; it is also the first step of
// PlainVisit.
const char* const MenuText = "enter the chapel?";
constexpr int ReadyTimeoutMs = 20000;
// The quoted figures only go into the reference texts; nothing here measures them.
constexpr double QuotedIdlePercent = 0.3;
constexpr double QuotedIdleWakeups = 80;

// Seconds each idle measurement lasts (OSTREL_BENCH_SECONDS shortens a trial run).
int MeasureSeconds() {
    const char* s = std::getenv("OSTREL_BENCH_SECONDS");
    // Unset, zero, negative or non-numeric values all fall back to 10 seconds.
    int n = s != nullptr ? std::atoi(s) : 0;
    return n > 0 ? n : 10;
}

// Share of one core: 30 ms of CPU over 10 s is 0.3%. The sum over several nodes can pass 100.
double Percent(uint64_t cpuNs, double seconds) {
    return 100.0 * double(cpuNs) / (seconds * 1e9);
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Counters are read before and after a plain sleep and subtracted, so the cost of starting up and
// drawing the menu stays out of the result.
void Idle(benchmark::State& state) {
    for (auto _ : state) {
        BenchHost host(1);
        BenchNode n = StartNode(host, 1);
        if (!WaitForShown(n, MenuText, ReadyTimeoutMs)) {
            state.SkipWithError("the node never reached the menu");
            EndNode(n);
            return;
        }
        Sleep(200);  // let the output of the menu settle
        const int seconds = MeasureSeconds();
        const uint64_t cpu0 = ProcessCpuNs(n.Pid);
        const int64_t sw0 = ProcessStatus(n.Pid, "voluntary_ctxt_switches");
        const int64_t t0 = MonotonicNs();
        Sleep(seconds * 1000);
        const uint64_t cpu1 = ProcessCpuNs(n.Pid);
        const int64_t sw1 = ProcessStatus(n.Pid, "voluntary_ctxt_switches");
        // The measured time is the divisor, not `seconds`, since a sleep may overrun.
        const double wall = double(MonotonicNs() - t0) / 1e9;
        // Has to be read while the node still sleeps at the menu, so before EndNode.
        const int64_t sleepMs = ProcessPollTimeoutMs(n.Pid);
        EndNode(n);
        const double percent = Percent(cpu1 - cpu0, wall);
        // The process gives up the CPU voluntarily each time it blocks, so these switches stand
        // for wake-ups: 2 of them in 10 s make 0.2 per second.
        const double wakeups = double(sw1 - sw0) / wall;

        state.counters["cpu_percent"] = percent;
        state.counters["wakeups_per_s"] = wakeups;
        RecordFigure({"Idle at a menu: CPU", percent, "% of a core", 0.03, true,
                      "reference (quoted): OpenDoors door " + Fixed(QuotedIdlePercent, 1) + "%"});
        RecordFigure({"Idle at a menu: wake-ups", wakeups, "per second", 5, true,
                      "reference (quoted): OpenDoors door " + Fixed(QuotedIdleWakeups, 0) + "/s"});
        // Without an operator's terminal a pass sleeps until a watchdog can fire, at most a
        // minute: the sleep it is in now (the keyboard timeout is minutes away).
        RecordFigure({"Idle at a menu: one sleep", double(sleepMs) / 1000, "s", 60, false,
                      "the timeout of its poll() in /proc/PID/syscall: one wake-up a minute"});
    }
}
// One iteration is enough, as the body sets its own measuring time; without the fixed count the
// library could repeat the long sleep.
BENCHMARK(Idle)->Iterations(1)->Unit(benchmark::kSecond);

void ManyNodes(benchmark::State& state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        BenchHost host(count);
        std::vector<BenchNode> nodes;
        // All nodes are started before the first is waited for, so they come up side by side, each
        // with a player of its own.
        for (int i = 1; i <= count; ++i) nodes.push_back(StartNode(host, i));
        int ready = 0;
        for (BenchNode& n : nodes) ready += WaitForShown(n, MenuText, ReadyTimeoutMs) ? 1 : 0;
        Sleep(500);
        const int seconds = MeasureSeconds();
        uint64_t cpu0 = 0, cpu1 = 0;
        for (BenchNode& n : nodes) cpu0 += ProcessCpuNs(n.Pid);
        const int64_t t0 = MonotonicNs();
        Sleep(seconds * 1000);
        for (BenchNode& n : nodes) cpu1 += ProcessCpuNs(n.Pid);
        const double wall = double(MonotonicNs() - t0) / 1e9;
        // The nodes are ended before `ready` is checked, so the error return leaves none of them
        // running.
        for (BenchNode& n : nodes) EndNode(n);
        if (ready != count) {
            state.SkipWithError("not every node reached the menu");
            return;
        }
        // The CPU of all nodes together: the goal of 3% for 100 nodes allows each 0.03%, the same
        // as the goal in Idle.
        const double percent = Percent(cpu1 - cpu0, wall);
        state.counters["cpu_percent"] = percent;
        RecordFigure(
            {std::to_string(count) + " nodes at a menu: CPU", percent, "% of a core", 3, true,
             "reference (quoted): " + std::to_string(count) + " x " + Fixed(QuotedIdlePercent, 1) +
                 "% = " + Fixed(QuotedIdlePercent * count, 0) + "%"});
    }
}
BENCHMARK(ManyNodes)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

// Wall time of fork, exec and exit of a program that does nothing.
int64_t TrueProgramNs() {
    const int64_t t0 = MonotonicNs();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/true", "true", static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit keeps the child from running the benchmark's exit
        // handlers or flushing its copied output buffers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return MonotonicNs() - t0;
}

// Takes a copy, so the caller's order survives the sort. With 21 values it returns the 11th; with
// an even count, the upper of the middle two.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void StartUp(benchmark::State& state) {
    constexpr int Runs = 21;
    for (auto _ : state) {
        BenchHost host(1);
        std::vector<double> firstByte, reference;
        for (int i = 0; i < Runs; ++i) {
            BenchNode n = StartNode(host, 1);
            // The first byte is the form feed of the credit panel, sent before its pause.
            if (WaitForShown(n, "\f", 5000)) firstByte.push_back(FirstByteMs(n));
            EndNode(n);
            // The reference is taken in turn with the node starts, so a change in the machine's
            // load falls on both.
            reference.push_back(double(TrueProgramNs()) / 1e6);
        }
        // One missing first byte fails the whole benchmark instead of giving a median over fewer
        // runs.
        if (firstByte.size() != size_t(Runs)) {
            state.SkipWithError("a node sent nothing");
            return;
        }
        const double ms = Median(firstByte);
        state.counters["first_byte_ms"] = ms;
        RecordFigure({"Start-up: exec to first byte", ms, "ms (median)", 5, true,
                      "fork+exec+exit of /bin/true " + Fixed(Median(reference), 2) + " ms"});
    }
}
BENCHMARK(StartUp)->Iterations(1)->Unit(benchmark::kMillisecond);

// The keys of a visit without a ceremony, each after what the caller must see first.
struct Step {
    // Searched for only after the text of the step before.
    const char* Shown;
    const char* Keys;
};
const Step PlainVisit[] = {
    {MenuText, "Y"}, {"MORE", " "}, {"What is your wish", "L"}, {"You leave the chapel...", " "}};

// Plays the plain visit, calling `sample` every few milliseconds while the node runs; returns
// whether every step was shown and the node ended by itself.
template <typename Sample>
bool PlayVisit(BenchNode& n, Sample sample) {
    size_t from = 0;
    for (const Step& s : PlainVisit) {
        // Each step gets the full timeout afresh.
        const int64_t deadline = MonotonicNs() + int64_t(ReadyTimeoutMs) * 1000000;
        // Waiting in slices of 5 ms lets `sample` run between them.
        while (!WaitForShown(n, s.Shown, 5, from)) {
            sample();
            if (MonotonicNs() > deadline) return false;
        }
        // Moves past the match, so the next step cannot be satisfied by output already used. The
        // find succeeds because WaitForShown has just found the same text from the same place.
        from = n.Raw.find(s.Shown, from) + std::strlen(s.Shown);
        Type(n, s.Keys);
    }
    // Up to 2000 waits of 5 ms, about ten seconds, for the node to leave. The text is not one the
    // visit waits for: the call is there to keep reading output and to pace the sampling.
    for (int i = 0; i < 2000 && n.Running(); ++i) {
        sample();
        WaitForShown(n, "\x01never", 5);
    }
    if (n.Running()) return false;
    return n.ExitedWith(0);
}

int64_t SleepPeakKb() {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "sleep", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Time for the child to get through exec; before that its peak would be that of the forked
    // benchmark. The one-second sleep is still running when the value is read.
    Sleep(200);
    int64_t kb = ProcessStatus(pid, "VmHWM");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return kb;
}

void Memory(benchmark::State& state) {
    for (auto _ : state) {
        BenchHost host(1);
        BenchNode n = StartNode(host, 1);
        int64_t peakKb = 0;
        const pid_t pid = n.Pid;
        // VmHWM is the kernel's own high-water mark, so a peak between two samples is not lost.
        // The field goes away with the process, hence the repeated reading; the -1 that then comes
        // back loses to the maximum.
        bool ok = PlayVisit(n, [&] { peakKb = std::max(peakKb, ProcessStatus(pid, "VmHWM")); });
        EndNode(n);
        if (!ok || peakKb <= 0) {
            state.SkipWithError("the visit did not run to its end");
            return;
        }
        const double mb = double(peakKb) / 1024;
        state.counters["peak_rss_mb"] = mb;
        RecordFigure({"Memory: peak RSS of a visit", mb, "MB (VmHWM)", 8, true,
                      "/bin/sleep " + Fixed(double(SleepPeakKb()) / 1024, 2) + " MB"});
    }
}
BENCHMARK(Memory)->Iterations(1)->Unit(benchmark::kSecond);

void VisitSyscalls(benchmark::State& state) {
    for (auto _ : state) {
        if (system("strace -V >/dev/null 2>&1") != 0) {
            state.SkipWithError("strace is not installed");
            return;
        }
        BenchHost host(1);
        const std::string summary = host.ModuleDir.File("strace.txt");
        const std::string wrapper = host.ModuleDir.File("traced");
        // StartNode takes a program path and no extra arguments, so a script puts strace in front
        // and hands the node's own arguments on through "$@". With exec the shell is replaced and
        // does not remain as a process between.
        WriteWholeFile(wrapper, "#!/bin/sh\nexec strace -f -c -o " + summary + " " +
                                    host.ModuleDir.File("ostrel") + " \"$@\"\n");
        // The script is started as a program and needs the execute bit.
        chmod(wrapper.c_str(), 0755);
        BenchNode n = StartNode(host, 1, wrapper);
        bool ok = PlayVisit(n, [] {});
        // strace writes its summary when the traced program has ended, so the node is collected
        // before the file is parsed.
        EndNode(n);
        SyscallCounts c = ParseStraceSummary(summary);
        if (!ok || c.Total == 0) {
            state.SkipWithError("the traced visit did not run to its end");
            return;
        }
        // Not zero here, since a completed visit has shown the text of each step. As an example,
        // 300 calls for 6144 bytes are 50 per KB.
        const double kb = double(n.Raw.size()) / 1024;
        state.counters["syscalls_per_kb"] = double(c.Total) / kb;
        RecordFigure({"Visit on a pipe: system calls", double(c.Total) / kb, "per KB sent", NAN,
                      true,
                      std::to_string(c.Total) + " calls: " + std::to_string(c.Write) + " write, " +
                          std::to_string(c.Poll) + " poll, " + std::to_string(c.Read) +
                          " read for " + Fixed(kb, 1) + " KB"});
    }
}
BENCHMARK(VisitSyscalls)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
