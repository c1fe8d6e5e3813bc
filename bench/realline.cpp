// Output over real lines: colour lines through PrintLn to a raw pty, a pipe and a TCP socket,
// each beside a plain write(2) of the same bytes on the same line in the same run, measured in
// CPU time of the writing thread; and the system calls of that output on a pty, counted by
// strace in a run of its own.
#include "realline.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "figures.h"
#include "inprocess.h"
#include "nodes.h"
#include "support/harness.h"

namespace {

constexpr int LineCount = 16000;
constexpr int Rounds = 3;

// 68 characters each, coloured as the scenes colour their text.
const char* const Lines[] = {
    "`2The choir sings `0Te Deum`2 while the candles burn low by the altar.",
    "`2Old `@Brother Anselm`2 sweeps the nave, humming a hymn of his youth.",
    "`5A pilgrim kneels at the icon; `%gold`5 glints on the saint's halo.",
    "`8Rain drums on the roof above the chapel and its monastery garden.",
};

const char* KindName(RealLine kind) {
    switch (kind) {
        case RealLine::Pty:
            return "a pty";
        case RealLine::Pipe:
            return "a pipe";
        case RealLine::Tcp:
            return "TCP";
    }
    return "?";
}

int64_t ThreadCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One line: the door's descriptors and the far end, drained by a reader as a BBS would.
struct Line {
    int DoorIn = -1, DoorOut = -1;
    int Far = -1;       // what the reader reads
    int FarWrite = -1;  // the pipe's end that would carry keys (kept open)
    std::atomic<uint64_t> Received{0};
    std::thread Reader;

    bool Open(RealLine kind) {
        if (kind == RealLine::Pty) {
            Far = posix_openpt(O_RDWR | O_NOCTTY);
            if (Far < 0 || grantpt(Far) != 0 || unlockpt(Far) != 0) return false;
            DoorIn = DoorOut = open(ptsname(Far), O_RDWR | O_NOCTTY);
            termios t;
            if (DoorIn < 0 || tcgetattr(DoorIn, &t) != 0) return false;
            cfmakeraw(&t);  // as the door sets it, so the plain writes meet the same line
            tcsetattr(DoorIn, TCSANOW, &t);
        } else if (kind == RealLine::Pipe) {
            int keys[2], out[2];
            if (pipe(keys) != 0 || pipe(out) != 0) return false;
            DoorIn = keys[0];
            FarWrite = keys[1];
            DoorOut = out[1];
            Far = out[0];
        } else {
            int listener = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (listener < 0 || bind(listener, (sockaddr*)&a, sizeof a) != 0 ||
                listen(listener, 1) != 0 || getsockname(listener, (sockaddr*)&a, &len) != 0)
                return false;
            Far = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(Far, (sockaddr*)&a, sizeof a) != 0) return false;
            DoorIn = DoorOut = accept(listener, nullptr, nullptr);
            close(listener);
            if (DoorIn < 0) return false;
        }
        Reader = std::thread([this] {
            static thread_local char buf[65536];
            for (;;) {
                ssize_t n = read(Far, buf, sizeof buf);
                if (n <= 0) return;
                Received += uint64_t(n);
            }
        });
        return true;
    }

    // Until the reader has had `bytes` in all.
    void AwaitReceived(uint64_t bytes) {
        for (int i = 0; i < 10000 && Received < bytes; ++i) usleep(1000);
    }

    void Close() {
        // The far end sees the end (a hang-up on the pty, end of file otherwise) and the reader
        // stops.
        if (DoorOut >= 0 && DoorOut != DoorIn) close(DoorOut);
        if (DoorIn >= 0) {
            shutdown(DoorIn, SHUT_RDWR);
            close(DoorIn);
        }
        if (Reader.joinable()) Reader.join();
        for (int fd : {Far, FarWrite})
            if (fd >= 0) close(fd);
    }
};

// The door's output of every line on `in`/`out` through the FOSSIL driver; returns the CPU
// time of this thread.
int64_t DoorOutput(int in, int out) {
    StartRemoteDoor();
    ComClose(Door.ComPort);
    ComSetup.Drivers = {&StdioLineDriver, &SerialLineDriver};
    StdioLineUseFds(in, out);
    ComSelectFossil();
    ComOpen(Door.ComPort, 0, ComReceiveSize, ComTransmitSize);
    Door.PagingEnabled = false;  // a reader who never answers "<More>"
    const int64_t t0 = ThreadCpuNs();
    for (int i = 0; i < LineCount; ++i) PrintLn(Lines[i % 4]);
    // What is still pending goes out as before a wait.
    while (ComTransmitPending() > 0 && ComCarrier(Door.ComPort)) {
        ComDrain();
        pollfd p{out, POLLOUT, 0};
        if (ComTransmitPending() > 0) poll(&p, 1, 100);
    }
    const int64_t cpu = ThreadCpuNs() - t0;
    ComClose(Door.ComPort);
    StdioLineUseFds(-1, -1);
    ResetAll();
    return cpu;
}

// The bytes the door puts on the line for every line, and where each PrintLn's bytes end.
struct Sent {
    std::string Bytes;
    std::vector<size_t> Ends;
};

Sent DoorBytes() {
    StartRemoteDoor();
    Door.PagingEnabled = false;
    Sent s;
    for (int i = 0; i < LineCount; ++i) {
        PrintLn(Lines[i % 4]);
        ComDrain();
        s.Ends.push_back(MemoryLineSent().size());
    }
    s.Bytes = MemoryLineSent();
    ResetAll();
    return s;
}

// Plain blocking writes of the same bytes, a PrintLn's bytes a call (or `piece` bytes a call);
// returns the CPU time of this thread.
int64_t PlainWrites(int out, const Sent& s, size_t piece) {
    const int flags = fcntl(out, F_GETFL);
    fcntl(out, F_SETFL, flags & ~O_NONBLOCK);
    const int64_t t0 = ThreadCpuNs();
    size_t from = 0;
    for (size_t i = 0; from < s.Bytes.size(); ++i) {
        size_t to = piece > 0 ? std::min(from + piece, s.Bytes.size()) : s.Ends[i];
        while (from < to) {
            ssize_t n = write(out, s.Bytes.data() + from, to - from);
            if (n <= 0) return ThreadCpuNs() - t0;
            from += size_t(n);
        }
    }
    const int64_t cpu = ThreadCpuNs() - t0;
    fcntl(out, F_SETFL, flags);
    return cpu;
}

double MbPerCpuSecond(uint64_t bytes, int64_t cpuNs) {
    return cpuNs > 0 ? double(bytes) / (double(cpuNs) / 1e9) / 1e6 : 0;
}

void OverRealLine(benchmark::State& state) {
    const RealLine kind = RealLine(state.range(0));
    const std::string name = KindName(kind);
    const Sent s = DoorBytes();
    for (auto _ : state) {
        Line line;
        if (!line.Open(kind)) {
            state.SkipWithError("the line did not open");
            line.Close();
            return;
        }
        // Alternating, so a change in the machine's load falls on both alike.
        int64_t door = 0, plain = 0, pieces = 0;
        uint64_t expected = 0;
        for (int r = 0; r < Rounds; ++r) {
            plain += PlainWrites(line.DoorOut, s, 0);
            pieces += PlainWrites(line.DoorOut, s, ComTransmitSize);
            door += DoorOutput(line.DoorIn, line.DoorOut);
            expected += 3 * s.Bytes.size();
            line.AwaitReceived(expected);
        }
        const uint64_t received = line.Received;
        line.Close();
        if (received != expected) {
            state.SkipWithError("the reader did not get every byte");
            return;
        }
        const uint64_t bytes = uint64_t(Rounds) * s.Bytes.size();
        const double doorRate = MbPerCpuSecond(bytes, door);
        const double plainRate = MbPerCpuSecond(bytes, plain);
        const double pieceRate = MbPerCpuSecond(bytes, pieces);
        state.counters["door_mb_per_cpu_s"] = doorRate;
        state.counters["write_mb_per_cpu_s"] = pieceRate;
        RecordFigure({"Over " + name + ": output", doorRate, "MB/CPU-s", NAN, true,
                      std::to_string(LineCount) + " colour lines of 68 characters, " +
                          Fixed(double(s.Bytes.size()) / 1e6, 2) + " MB a round"});
        // The floor is write(2) of the same bytes in the pieces the door's buffer makes.
        RecordFigure({"Over " + name + ": share of write(2)", 100 * doorRate / pieceRate, "%", 50,
                      false,
                      "write(2) in " + std::to_string(ComTransmitSize) + "-byte pieces " +
                          Fixed(pieceRate, 0) + " MB/CPU-s, a line a call " + Fixed(plainRate, 0)});
    }
}
BENCHMARK(OverRealLine)
    ->Arg(int(RealLine::Pty))
    ->Arg(int(RealLine::Pipe))
    ->Arg(int(RealLine::Tcp))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void PtySyscalls(benchmark::State& state) {
    for (auto _ : state) {
        if (std::system("strace -V >/dev/null 2>&1") != 0) {
            state.SkipWithError("strace is not installed");
            return;
        }
        char summary[] = "/tmp/ostrel-strace-XXXXXX";
        const int fd = mkstemp(summary);
        if (fd < 0) return;
        close(fd);
        // Only the thread that prints (no -f): the reader's calls are the BBS's, not ours.
        const std::string command = "strace -c -o " + std::string(summary) + " " + BenchSelfPath() +
                                    " --pty-output >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        const SyscallCounts c = ParseStraceSummary(summary);
        std::remove(summary);
        if (status != 0 || c.Total == 0) {
            state.SkipWithError("the traced output did not run to its end");
            return;
        }
        static const double kb = double(DoorBytes().Bytes.size()) / 1024;
        RecordFigure({"Over a pty: system calls", double(c.Total) / kb, "per KB", NAN, true,
                      std::to_string(c.Total) + " calls: " + std::to_string(c.Write) + " write, " +
                          std::to_string(c.Poll) + " poll, " + std::to_string(c.Read) +
                          " read for " + Fixed(kb, 0) + " KB"});
    }
}
BENCHMARK(PtySyscalls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int RealLineOutputOnce(RealLine kind) {
    Line line;
    if (!line.Open(kind)) return 1;
    DoorOutput(line.DoorIn, line.DoorOut);
    line.Close();
    return 0;
}
