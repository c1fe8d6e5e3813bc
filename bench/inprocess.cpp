// The in-process figures: output through Print/PrintLn with every per-byte watchdog poll, its
// references (memcpy and a buffered write of the same bytes), the write calls on a pipe line,
// and the CPU of a whole scripted visit under the test clock.
#include "inprocess.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "figures.h"
#include "support/harness.h"

namespace {

// A typical scene: the hall with its menu, colour codes as the scenes write them.
const char* const Scene[] = {
    "",
    "`%The Chapel of St Ostrel - `2Inside the Chapel",
    "",
    "`1-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-`2",
    "",
    "`2Remembering `@St Ostrel`2, the brave dragonslayer, you enter His chapel.",
    "",
    "The ceiling of the main room is painted with angels chasing serpents",
    "through golden clouds, and small paintings hang between statues of saints",
    "worn smooth by pious hands. To your left hangs a large icon of some saint;",
    "to your right a low door leads out to the monastery garden.",
    "",
    "`2(`5T`2)ry to have a word with the priest",
    "`2(`5S`2)lip out to the monastery garden",
    "`2(`5H`2)ave a closer look at the icon",
    "`2(`5L`2)eave the chapel",
    "",
    "`5The Chapel",
    "`8[T,S,H,L,?] ",
    "",
};

}  // namespace

void StartRemoteDoor() {
    StartDoorForTest(false, 3600);
    UseRealClock();
    TimerSet(Door.KeyboardTimer, KeyboardTimeoutSeconds);
    TimerSet(Door.TimeLimitTimer, 3600);
    TimerSet(Door.MinutesTimer, 3600);
    AnsiInit(DoorAnsiHooks);
    ScreenWindow(1, 1, ScreenColumns, 24);
}

namespace {

// One scene as the game prints it, from the clear screen on, then (unless `drain` is off) the
// drain a wait for the key would make.
void PrintScene(bool drain = true) {
    ClearScreen();  // as the hall's room begins
    for (const char* line : Scene) PrintLn(line);
    Print("`2What is your wish, `0Sir Galahad`2? ");
    if (drain) ComDrain();
}

// The bytes one scene puts on the line.
std::string SceneBytes() {
    StartRemoteDoor();
    MemoryLineClearSent();
    PrintScene();
    std::string bytes = MemoryLineSent();
    ResetAll();
    return bytes;
}

double Seconds(int64_t ns) {
    return double(ns) / 1e9;
}

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double MemcpyRate = 0;
double FwriteRate = 0;

void OutputMemcpy(benchmark::State& state) {
    const std::string bytes = SceneBytes();
    std::vector<char> target(bytes.size());
    uint64_t total = 0;
    const int64_t t0 = NowNs();
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        total += bytes.size();
    }
    MemcpyRate = double(total) / Seconds(NowNs() - t0);
    state.SetBytesProcessed(int64_t(total));
}
BENCHMARK(OutputMemcpy)->MinTime(0.3);

// The same bytes through a buffered write to /dev/null, a scene or (as the door's output goes)
// a byte a call; returns bytes per second.
double BufferedWrite(benchmark::State& state, bool perByte) {
    const std::string bytes = SceneBytes();
    std::FILE* null = std::fopen("/dev/null", "wb");
    if (null == nullptr) {
        state.SkipWithError("no /dev/null");
        return 0;
    }
    uint64_t total = 0;
    const int64_t t0 = NowNs();
    for (auto _ : state) {
        if (perByte) {
            for (char c : bytes) std::fwrite(&c, 1, 1, null);
        } else {
            std::fwrite(bytes.data(), 1, bytes.size(), null);
        }
        total += bytes.size();
    }
    std::fflush(null);
    const double rate = double(total) / Seconds(NowNs() - t0);
    std::fclose(null);
    state.SetBytesProcessed(int64_t(total));
    return rate;
}

double FwriteByteRate = 0;

void OutputFwrite(benchmark::State& state) {
    FwriteRate = BufferedWrite(state, false);
}
BENCHMARK(OutputFwrite)->MinTime(0.3);

void OutputFwriteBytes(benchmark::State& state) {
    FwriteByteRate = BufferedWrite(state, true);
}
BENCHMARK(OutputFwriteBytes)->MinTime(0.3);

void OutputPrint(benchmark::State& state) {
    StartRemoteDoor();
    uint64_t total = 0;
    const int64_t t0 = NowNs();
    for (auto _ : state) {
        PrintScene();
        total += MemoryLineSent().size();
        MemoryLineClearSent();
    }
    const double rate = double(total) / Seconds(NowNs() - t0);
    ResetAll();
    state.SetBytesProcessed(int64_t(total));
    RecordFigure({"Output: Print/PrintLn to the line", rate / 1e6, "MB/s", 150, false,
                  "memcpy " + Fixed(MemcpyRate / 1e6, 0) + " MB/s, fwrite " +
                      Fixed(FwriteRate / 1e6, 0) + " MB/s, fwrite per byte " +
                      Fixed(FwriteByteRate / 1e6, 0) + " MB/s"});
    if (rate > 0 && FwriteRate > 0) {
        RecordFigure({"Output: slower than buffered write", FwriteRate / rate, "times", 10, true,
                      "fwrite of the same bytes to /dev/null, a scene a call"});
        RecordFigure({"Output: slower than fwrite per byte", FwriteByteRate / rate, "times", NAN,
                      true, "fwrite of the same bytes to /dev/null, a byte a call"});
    }
}
BENCHMARK(OutputPrint)->MinTime(0.5);

// The FOSSIL line on a pipe pair, drained by a reader as a BBS would.
struct PipeLine {
    int ToDoor[2] = {-1, -1};
    int FromDoor[2] = {-1, -1};
    std::atomic<bool> Done{false};
    std::atomic<uint64_t> Received{0};
    std::thread Reader;

    bool Open() {
        StartRemoteDoor();
        ComClose(Door.ComPort);
        if (pipe(ToDoor) != 0 || pipe(FromDoor) != 0) return false;
        ComSetup.Drivers = {&StdioLineDriver, &SerialLineDriver};
        StdioLineUseFds(ToDoor[0], FromDoor[1]);
        ComSelectFossil();
        ComOpen(Door.ComPort, 0, ComReceiveSize, ComTransmitSize);
        if (Com.ComError != 0) return false;
        Reader = std::thread([this] {
            char buf[65536];
            for (;;) {
                ssize_t n = read(FromDoor[0], buf, sizeof buf);
                if (n <= 0) return;
                Received += uint64_t(n);
            }
        });
        return true;
    }

    void Close() {
        ComClose(Door.ComPort);
        StdioLineUseFds(-1, -1);
        if (FromDoor[1] >= 0) close(FromDoor[1]);
        if (Reader.joinable()) Reader.join();
        for (int fd : {ToDoor[0], ToDoor[1], FromDoor[0]})
            if (fd >= 0) close(fd);
        ResetAll();
    }
};

void PipeScene(benchmark::State& state) {
    PipeLine line;
    if (!line.Open()) {
        state.SkipWithError("the pipe line did not open");
        line.Close();
        return;
    }
    uint64_t scenes = 0;
    Com.Counters = ComStats{};
    const int64_t t0 = NowNs();
    for (auto _ : state) {
        // Three scenes between two waits: more than a transmit buffer goes out at once.
        for (int i = 0; i < 3; ++i) PrintScene(false);
        if (Timing.BeforeWaitHook != nullptr) Timing.BeforeWaitHook();
        ++scenes;
    }
    const double seconds = Seconds(NowNs() - t0);
    const ComStats c = Com.Counters;
    line.Close();
    const double kb = double(c.BytesWritten) / 1024;
    // A whole buffer per write, plus the one write of the rest before each wait.
    const double bound = (double(c.BytesWritten) / ComTransmitSize + double(scenes)) / kb;
    state.counters["writes_per_kb"] = double(c.WriteCalls) / kb;
    RecordFigure({"Pipe line: write calls", double(c.WriteCalls) / kb, "per KB", bound, true,
                  "one per 2078-byte buffer and one per wait: " + Fixed(bound, 3) + "/KB"});
    RecordFigure({"Pipe line: output", double(c.BytesWritten) / seconds / 1e6, "MB/s", NAN, true,
                  "Print/PrintLn to a pipe drained by a reader"});
}
BENCHMARK(PipeScene)->MinTime(0.5);

}  // namespace

// ---------------------------------------------------------------------------------------------
// A whole visit in-process under the test clock: enter, a wedding, the icon with the notes and
// the way out, one key a second as a reader types.

namespace {

const char* const VisitKeys =
    "Y"    // enter
    " "    // the entry's pause
    " "    // the choir
    "123"  // the wedding's pauses
    "Y"    // the gem
    "45"   // two more pauses
    "H"    // the icon
    " "    // its pause
    "R"    // read the notes
    " "    // their pause
    "G"    // back to the hall
    "L"    // leave
    " ";   // the last pause

constexpr int PlayerSlot = 12;

// Another player's quick visit (no at the door) earlier the same day, so the daily files exist
// as they do for every visit but the day's first.
void EarlierVisitToday(Visit& v) {
    WriteWholeFile(v.HostDir.File("INFO.1"), MakeDropFile(PlayerSlot - 1, 30, 1));
    MemoryLineFeed("N");
    v.Run();
    ResetAll();
}

void PrepareVisit(Visit& v, bool firstOfDay) {
    std::vector<HostRecord> records;
    for (int i = 0; i < PlayerSlot; ++i)
        records.push_back(MakeHostRecord("Other" + std::to_string(i), 3, 100 * i));
    HostRecord player = MakeHostRecord("Gawain", 20, 4000);
    player.BankGold = 0;
    player.Gems = 3;
    records.push_back(player);
    WritePlayerFile(v.HostDir.File("PLAYER.DAT"), records);
    if (!firstOfDay) EarlierVisitToday(v);
    WriteWholeFile(v.HostDir.File("INFO.1"), MakeDropFile(PlayerSlot, 30, 1));
    const int64_t now = MillisSinceMidnight();
    const std::string keys = VisitKeys;
    for (size_t i = 0; i < keys.size(); ++i)
        MemoryLineFeedAt(now + 1000 * int64_t(i + 1), keys.substr(i, 1));
    RandomScript({1, 1});
}

// The visit ran to its end: every key taken, the farewell shown, the wedding's gold saved.
bool VisitFinished(const Visit& v, int code) {
    return code == 0 && MemoryLinePending() == 0 &&
           v.Sent().find("You leave the chapel...") != std::string::npos &&
           ReadPlayerRecord(v.HostDir.File("PLAYER.DAT"), PlayerSlot).Gold == 14000;
}

int64_t CpuNs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// The one function callgrind counts.
extern "C" __attribute__((noinline)) int OstrelBenchVisitRun(Visit* v) {
    return v->Run();
}

bool RunScriptedVisit(bool firstOfDay, double* cpuMs, size_t* bytesSent) {
    Visit v;
    PrepareVisit(v, firstOfDay);
    const int64_t t0 = CpuNs();
    const int code = OstrelBenchVisitRun(&v);
    if (cpuMs != nullptr) *cpuMs = double(CpuNs() - t0) / 1e6;
    if (bytesSent != nullptr) *bytesSent = v.Sent().size();
    const bool finished = VisitFinished(v, code);
    ResetAll();
    return finished;
}

namespace {

void WholeVisit(benchmark::State& state) {
    const bool firstOfDay = state.range(0) != 0;
    double totalMs = 0;
    int64_t runs = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        double ms = 0;
        if (!RunScriptedVisit(firstOfDay, &ms, &bytes)) {
            state.SkipWithError("the scripted visit did not run to its end");
            return;
        }
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        ++runs;
    }
    const double mean = runs > 0 ? totalMs / double(runs) : 0;
    const std::string how = "in-process, test clock, " + std::to_string(bytes) + " bytes sent";
    if (firstOfDay) {
        RecordFigure(
            {"Whole visit, day's first: CPU", mean, "ms", NAN, true, how + ", daily files made"});
    } else {
        RecordFigure({"Whole visit: CPU", mean, "ms", 2, true, how});
    }
}
BENCHMARK(WholeVisit)->Arg(0)->Arg(1)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);

}  // namespace
