// Replays a target's seed corpus and kept regression inputs through its FuzzOne in the
// normal build, so every input a fuzzer once broke the program with stays a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz.h"

namespace {

std::vector<std::filesystem::path> InputsUnder(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // Dot files only keep an empty folder in git.
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void ReplayAll(const char* kind) {
    std::filesystem::path dir = std::filesystem::path(OSTREL_FUZZ_DIR) / kind / OSTREL_FUZZ_TARGET;
    std::vector<std::filesystem::path> files = InputsUnder(dir);
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        EXPECT_EQ(FuzzOne(bytes.data(), bytes.size()), 0);
    }
    if (std::string(kind) == "corpus") {
        EXPECT_FALSE(files.empty()) << dir << " has no seeds";
    }
}

}  // namespace

TEST(FuzzReplay, SeedCorpus) {
    ReplayAll("corpus");
}

TEST(FuzzReplay, KeptRegressions) {
    ReplayAll("regressions");
}
