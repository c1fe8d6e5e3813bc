// `make bench`: every figure in one run, each next to its goal and its reference, then the
// instructions of the scripted visit counted by callgrind and the table of all figures.
#include <benchmark/benchmark.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "figures.h"
#include "inprocess.h"
#include "realline.h"

std::string BenchSelfPath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

namespace {

// Instructions of one scripted visit, counted by callgrind (the same on every run).
void CountVisitInstructions() {
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
        std::printf("valgrind is not installed: no instruction count\n");
        return;
    }
    char out[] = "/tmp/ostrel-callgrind-XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0) return;
    close(fd);
    const std::string command =
        "valgrind --tool=callgrind --collect-atstart=no "
        "--toggle-collect=OstrelBenchVisitRun --callgrind-out-file=" +
        std::string(out) + " " + BenchSelfPath() + " --visit-once >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    std::string line;
    double instructions = 0;
    while (std::getline(in, line)) {
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
            instructions = std::atof(line.c_str() + line.find(':') + 1);
    }
    std::remove(out);
    if (status != 0 || instructions <= 0) {
        std::printf("callgrind gave no count (status %d)\n", status);
        return;
    }
    RecordFigure({"Whole visit: instructions", instructions / 1e6, "million", NAN, true,
                  "callgrind, repeatable"});
}

void PrintMachine() {
    char date[32];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
    std::string model = "unknown processor";
    std::ifstream cpu("/proc/cpuinfo");
    for (std::string line; std::getline(cpu, line);) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::printf("\nMachine: %u cores, %s; date %s\n", std::thread::hardware_concurrency(),
                model.c_str(), date);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--visit-once")
        return RunScriptedVisit(false, nullptr, nullptr) ? 0 : 1;
    if (argc == 2 && std::string(argv[1]) == "--pty-output")
        return RealLineOutputOnce(RealLine::Pty);
    // The instruction count belongs to a full run, not to one picked out by a filter.
    bool all = true;
    for (int i = 1; i < argc; ++i)
        all = all && std::string(argv[i]).rfind("--benchmark_filter", 0) != 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (all) CountVisitInstructions();
    PrintMachine();
    PrintFigures(stdout);
    return 0;
}
