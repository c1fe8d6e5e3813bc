// Scratch files and the in-process door for the fuzz targets. Each target is its own process
// (libFuzzer or one replay test binary), so one scratch directory per process is enough.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz.h"
#include "support/harness.h"

namespace {

struct Scratch {
    std::string Path;
    Scratch() {
        char pattern[] = "/tmp/ostrel-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        FuzzCheck(made != nullptr, "mkdtemp failed");
        Path = std::string(made) + "/";
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

}  // namespace

const std::string& FuzzScratchDir() {
    static Scratch scratch;
    return scratch.Path;
}

std::string FuzzWriteScratch(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = FuzzScratchDir() + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    FuzzCheck(static_cast<bool>(out), "cannot write a scratch file");
    return path;
}

void FuzzStartDoor(const std::string& keys) {
    StartDoorForTest(false);
    DoorSession.ProgramDirectory = FuzzScratchDir();
    // The player's record loaded, as in a real run, so a forced exit (the caller's keys run
    // out) saves it instead of ending in a run-time error.
    HostPlayerRecord = MakeHostRecord("Gawain", 5, 100);
    DoorSession.HostRecordPath = FuzzWriteScratch(
        "PLAYER.DAT", reinterpret_cast<const uint8_t*>(&HostPlayerRecord), HostRecordSize);
    DoorSession.HostRecordAsStored = HostPlayerRecord;
    DoorSession.HostRecordLoaded = true;
    MemoryLineFeed(keys);
}

void FuzzCheck(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}
