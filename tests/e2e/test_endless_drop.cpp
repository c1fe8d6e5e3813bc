// A drop file that never ends, or whose writer stalls, on a real node: it is no regular file, so
// the node refuses it at once without waiting (at once after SIGTERM or SIGHUP too), says why
// in the log, and ends as it ends for a missing drop file (the message, nothing sent, the
// player's record and the lock untouched).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "e2e/door_node.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Source { DevZero, EndlessWriter, StalledWriter };

struct EndlessCase {
    const char* Name;
    Source From;
    int Signal;  // sent 500 ms after the start, 0 for none
    std::chrono::milliseconds Within;
};

// The failure message pauses 1.5 s; a signal cuts it short.
const EndlessCase Cases[] = {
    {"DevZero", Source::DevZero, 0, 2500ms},
    {"EndlessWriter", Source::EndlessWriter, 0, 2500ms},
    {"StalledWriter", Source::StalledWriter, 0, 2500ms},
    {"StalledWriterTerm", Source::StalledWriter, SIGTERM, 1500ms},
    {"StalledWriterHangup", Source::StalledWriter, SIGHUP, 1500ms},
};

void PrintTo(const EndlessCase& c, std::ostream* os) {
    *os << c.Name;
}

// Writes into the FIFO until stopped: endlessly, or two lines and then nothing.
struct FifoWriter {
    std::atomic<bool> Stop{false};
    std::thread Thread;
    FifoWriter(const std::string& path, bool endless) {
        Thread = std::thread([this, path, endless] {
            const int fd = open(path.c_str(), O_RDWR);  // never waits for the reader
            if (fd < 0) return;
            fcntl(fd, F_SETFL, O_NONBLOCK);
            const std::string first = "1\r\n3\r\n";
            (void)!write(fd, first.data(), first.size());
            const std::string junk(4096, 'Z');
            while (!Stop) {
                if (!endless || write(fd, junk.data(), junk.size()) < 0)
                    std::this_thread::sleep_for(5ms);
            }
            close(fd);
        });
    }
    ~FifoWriter() {
        Stop = true;
        Thread.join();
    }
};

class EndlessDropFile : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessDropFile, IsGivenUpLikeAMissingOne) {
    const EndlessCase& c = GetParam();
    DoorNode n(LineKind::Pipes);
    const std::string info = n.Dirs.Host("INFO.1");
    fs::remove(info);
    std::unique_ptr<FifoWriter> writer;
    if (c.From == Source::DevZero) {
        ASSERT_EQ(symlink("/dev/zero", info.c_str()), 0);
    } else {
        ASSERT_EQ(mkfifo(info.c_str(), 0644), 0);
        writer = std::make_unique<FifoWriter>(info, c.From == Source::EndlessWriter);
    }
    const auto start = Clock::now();
    n.StartNode1();
    if (c.Signal != 0) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(n.Run.Running()) << "gave up before the signal";
        ASSERT_EQ(kill(n.Run.Pid, c.Signal), 0);
    }
    ASSERT_TRUE(n.Run.WaitExit(20s)) << "still running";
    const auto took = Clock::now() - start;
    EXPECT_LT(took, c.Within);
    EXPECT_EQ(n.Run.ExitCode(), 0);
    EXPECT_NE(n.Errors().find("The INFO.* file was ** NOT ** found!!!"), std::string::npos)
        << n.Errors();
    EXPECT_EQ(n.Run.Sent, "");
    EXPECT_EQ(ReadWholeFile(n.Dirs.Host("PLAYER.DAT")), n.PlayerFile);
    EXPECT_FALSE(fs::exists(n.Dirs.ModuleDir.File("wait")));
    const std::string log = ReadWholeFile(n.Dirs.ModuleDir.File("ostrel.log"));
    EXPECT_NE(log.find("node 1: drop file not read ("), std::string::npos) << log;
    EXPECT_NE(log.find(", not a regular file: refused), exit 0"), std::string::npos) << log;
    // The FIFO or the link is the host's and stays in place.
    struct stat st;
    ASSERT_EQ(lstat(info.c_str(), &st), 0);
    EXPECT_EQ(c.From == Source::DevZero ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode), true);
}

INSTANTIATE_TEST_SUITE_P(Sources, EndlessDropFile, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
