// A real node under the limits a host or a quota may set: a file size limit from the start
// (the writes past it fail as a full disk does, never kill the node) and an address-space limit
// with a daily file hundreds of megabytes long (read no further than the records in use).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "support/caller.h"

namespace {

namespace fs = std::filesystem;

constexpr int Player = 2;
const char* const Enter = "enter the chapel?";
const char* const Hall = "[T,S,H,L,?]";
const char* const Leave = "You leave the chapel...";

struct Node {
    ModuleHost Module{4, 10, 1500};
    std::string Players, Drop;

    Node() {
        WriteTodayStamp(Module.ModuleDir.Path);
        std::string daily;
        for (int k = 0; k < DailyRecordCount; ++k) {
            DailyRecord r = FreshDailyRecord(uint16_t(k));
            daily.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
        WriteWholeFile(Module.ModuleDir.File("osplayer.dat"), daily);
        Players = ReadWholeFile(Module.HostDir.File("PLAYER.DAT"));
        Drop = ReadWholeFile(Module.HostDir.File("INFO.3"));
    }

    Caller Visit(const Launch& l, const CallerScript& script) const {
        Caller c = StartCaller(l, &script);
        EXPECT_TRUE(DriveCallers({&c}, std::chrono::seconds(30))) << Printable(c.Seen);
        return c;
    }

    std::vector<std::string> Leftovers() const { return Module.Leftovers(); }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// The drop file is the host's as it was, or the module's whole write-back of it: 14 lines,
// each as before but the minutes left.
void ExpectDropWholeOrUntouched(const std::string& after, const std::string& before) {
    if (after == before) return;
    const std::vector<std::string> was = Lines(before);
    const std::vector<std::string> is = Lines(after);
    ASSERT_EQ(is.size(), 14u) << Printable(after);
    EXPECT_EQ(after.size(), after.rfind("\r\n") + 2) << Printable(after);
    for (size_t i = 0; i < 14; ++i) {
        if (i != 4) {
            EXPECT_EQ(is[i], was[i]) << "line " << i + 1;
        }
    }
}

class FileSizeLimit : public ::testing::TestWithParam<rlim_t> {};

// Every limit stops the node at its first write that grows a file past it, with the write's
// I/O error; what the exit procedures then save is saved whole or not at all.
TEST_P(FileSizeLimit, StopsWithTheWriteErrorAndLeavesNothingHalfWritten) {
    Node n;
    Launch l = n.Module.LaunchFor(Player, std::to_string(QuietSeed()));
    l.Limits = {{RLIMIT_FSIZE, GetParam()}};
    l.CaptureErrors = true;
    const CallerScript script{{Enter, "Y"}, {Hall, "L"}, {Leave, ""}};
    Caller c = n.Visit(l, script);
    EXPECT_TRUE(c.ExitedWith(101)) << "status " << c.Status << "\n" << c.Errors;
    EXPECT_NE(c.Errors.find("Runtime error 101"), std::string::npos) << c.Errors;
    EXPECT_FALSE(fs::exists(n.Module.ModuleDir.File("wait")));
    EXPECT_EQ(n.Leftovers(), std::vector<std::string>{});
    // Nothing of the visit changed the record, so saved whole or untouched, it reads the same.
    EXPECT_EQ(ReadWholeFile(n.Module.HostDir.File("PLAYER.DAT")), n.Players);
    ExpectDropWholeOrUntouched(ReadWholeFile(n.Module.HostDir.File("INFO.3")), n.Drop);
    ExpectWholeDailyFile(n.Module.Daily(), "after the stop");
}

INSTANTIATE_TEST_SUITE_P(Bytes, FileSizeLimit, ::testing::Values(0, 100, 1000, 4000),
                         [](const auto& info) { return "Limit" + std::to_string(info.param); });

// 300 MB of daily file (the records, then a sparse tail) under a 400 MB address space: the
// visit runs as on a sound file and stays small.
TEST(AddressSpaceLimit, HugeDailyFileIsReadOnlyAsFarAsTheRecordsInUse) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory alone is larger than the limit";
#endif
    Node n;
    const std::string daily = n.Module.ModuleDir.File("osplayer.dat");
    ASSERT_EQ(truncate(daily.c_str(), 300'000'000), 0);
    Launch l = n.Module.LaunchFor(Player, std::to_string(QuietSeed()));
    l.Limits = {{RLIMIT_AS, 400'000'000}};
    l.CaptureErrors = true;
    const CallerScript script{{Enter, "Y"}, {Hall, "L"}, {Leave, ""}};
    Caller c = n.Visit(l, script);
    EXPECT_TRUE(c.Done()) << Printable(c.Seen);
    EXPECT_TRUE(c.ExitedWith(0)) << "status " << c.Status << "\n" << c.Errors;
    EXPECT_LT(c.Usage.ru_maxrss, 50 * 1024) << "peak resident kilobytes";
    const std::string after = n.Module.Daily();
    ExpectWholeDailyFile(after, "the records in use, written back");
    EXPECT_EQ(int{n.Module.DailyOf(after, Player).EnteredToday}, 1);
}

}  // namespace
