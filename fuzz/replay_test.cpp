// Replays a target's seed corpus and kept regression inputs through its FuzzOne in the
// normal build, so every input a fuzzer once broke the program with stays a test. Each input
// runs in a child process of its own: a crash or a broken property (which aborts, as libFuzzer
// needs) fails that input's test with what the target said, and the other inputs still run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsUnder(const char* kind) {
    const fs::path dir = fs::path(OSTREL_FUZZ_DIR) / kind / OSTREL_FUZZ_TARGET;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // Dot files only keep an empty folder in git.
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs `body` in a child process; "" when it ended normally without a failed expectation,
// else how it ended and what it wrote to standard error.
std::string RunInChild(const std::function<void()>& body) {
    int err[2];
    if (pipe(err) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(err[0]);
        dup2(err[1], 2);
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(err[1]);
    std::string said;
    char buf[4096];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) said.append(buf, size_t(n));
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    const std::string how = WIFSIGNALED(status)
                                ? "died of signal " + std::to_string(WTERMSIG(status))
                                : "exited with " + std::to_string(WEXITSTATUS(status));
    return how + ":\n" + said;
}

class Replay : public ::testing::TestWithParam<fs::path> {};

TEST_P(Replay, HoldsEveryProperty) {
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    EXPECT_EQ(RunInChild([&] { FuzzOne(bytes.data(), bytes.size()); }), "") << GetParam();
}

// Test names from file names: letters and digits kept, anything else an underscore.
std::string InputName(const ::testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Seeds, Replay, ::testing::ValuesIn(InputsUnder("corpus")), InputName);
INSTANTIATE_TEST_SUITE_P(Kept, Replay, ::testing::ValuesIn(InputsUnder("regressions")), InputName);

TEST(FuzzCorpus, TheTargetHasSeeds) {
    EXPECT_FALSE(InputsUnder("corpus").empty());
}

#ifdef OSTREL_FUZZ_REPLAY_SELF_TEST
// The replay itself: each way a target can break fails the input, and a clean run passes.
TEST(ReplayInChild, CrashesBrokenPropertiesAndFailedExpectationsFail) {
    EXPECT_EQ(RunInChild([] {}), "");
    const std::string broken = RunInChild([] { FuzzCheck(false, "a property of the test"); });
    EXPECT_NE(broken.find("fuzz property broken: a property of the test"), std::string::npos)
        << broken;
    EXPECT_NE(RunInChild([] { raise(SIGSEGV); }), "");
    EXPECT_NE(RunInChild([] { ADD_FAILURE() << "expected in the child"; }), "");
}
#endif

}  // namespace
