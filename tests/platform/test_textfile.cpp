// Text files: lines written with CR LF, read back up to CR LF or a bare LF, long lines cut,
// and the bytes in between left exactly as they are; a reader takes only so many bytes and
// waits for a slow source only so long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/harness.h"

namespace {

struct ReadCase {
    const char* Name;
    std::string Bytes;
    size_t MaxLen;
    std::vector<std::string> Lines;
};

std::vector<std::string> ReadAll(const std::string& path, size_t maxLen, int* error) {
    TextReader t;
    std::vector<std::string> lines;
    EXPECT_EQ(TextOpen(t, path), DosOk);
    std::string line;
    while (TextReadLine(t, line, maxLen, error)) lines.push_back(line);
    EXPECT_EQ(TextClose(t), DosOk);
    return lines;
}

TEST(TextFile, ReadsLines) {
    const ReadCase cases[] = {
        {"crlf", "one\r\ntwo\r\n", 255, {"one", "two"}},
        {"bare lf", "one\ntwo\n", 255, {"one", "two"}},
        {"mixed", "a\r\n\nb\n\r\n", 255, {"a", "", "b", ""}},
        {"no final line end", "one\r\nlast", 255, {"one", "last"}},
        {"cr before the end of file", "one\r\nlast\r", 255, {"one", "last"}},
        {"empty file", "", 255, {}},
        {"long line cut, rest skipped", "abcdefgh\r\nnext\r\n", 3, {"abc", "nex"}},
        {"cut exactly at the cr", "abc\r\nxy\n", 3, {"abc", "xy"}},
        {"cut just after the text", "abcd\r\n", 4, {"abcd"}},
        {"bare cr is kept", "a\rb\r\n", 255, {"a\rb"}},
        {"nul and high bytes kept",
         std::string("\0\x1a\xb0\xff\n", 5),
         255,
         {std::string("\0\x1a\xb0\xff", 4)}},
        {"zero length keeps nothing", "abc\ndef\n", 0, {"", ""}},
    };
    TempDir dir;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteWholeFile(dir.File("t.txt"), c.Bytes);
        int error = -1;
        EXPECT_EQ(ReadAll(dir.File("t.txt"), c.MaxLen, &error), c.Lines);
        EXPECT_EQ(error, DosOk);
    }
}

TEST(TextFile, LinesLongerThanTheBuffer) {
    TempDir dir;
    std::string longLine(10000, 'x');
    longLine[9999] = 'y';
    WriteWholeFile(dir.File("t.txt"), longLine + "\r\nafter\r\n" + longLine);
    int error = 0;
    std::vector<std::string> lines = ReadAll(dir.File("t.txt"), 20000, &error);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], longLine);
    EXPECT_EQ(lines[1], "after");
    EXPECT_EQ(lines[2], longLine);
    // Cut, with the CR LF falling across a buffer boundary in the skipped part.
    lines = ReadAll(dir.File("t.txt"), 5, &error);
    EXPECT_EQ(lines, (std::vector<std::string>{"xxxxx", "after", "xxxxx"}));
}

TEST(TextFile, WritesCrLf) {
    TempDir dir;
    DosFile f;
    ASSERT_EQ(FileOpen(f, dir.File("w.txt"), FileMode::Create), DosOk);
    ASSERT_EQ(TextWriteLine(f, "first"), DosOk);
    ASSERT_EQ(TextWriteLine(f, ""), DosOk);
    ASSERT_EQ(TextWriteLine(f, "\xb0 last"), DosOk);
    ASSERT_EQ(FileClose(f), DosOk);
    EXPECT_EQ(ReadWholeFile(dir.File("w.txt")), "first\r\n\r\n\xb0 last\r\n");
}

TEST(TextFile, ReadErrorIsReported) {
    TempDir dir;
    WriteWholeFile(dir.File("t.txt"), "one\r\ntwo\r\n");
    TextReader t;
    ASSERT_EQ(TextOpen(t, dir.File("T.TXT")), DosOk);
    FaultArm(FileOp::Read, 1, DosReadPastEnd);
    std::string line = "stale";
    int error = 0;
    EXPECT_FALSE(TextReadLine(t, line, 255, &error));
    EXPECT_EQ(error, DosReadPastEnd);
    FaultClear();
    EXPECT_EQ(TextClose(t), DosOk);
}

// Lines as TextReadLine gives them with `maxLen` 255, until the end or `most` lines.
std::vector<std::string> ReadLines(TextReader& t, size_t most = 1000) {
    std::vector<std::string> lines;
    std::string line;
    int error = DosOk;
    while (lines.size() < most && TextReadLine(t, line, 255, &error)) lines.push_back(line);
    EXPECT_EQ(error, DosOk);
    return lines;
}

TEST(TextFile, ReadsNoFurtherThanItsLimit) {
    struct LimitCase {
        const char* Name;
        std::string Bytes;
        size_t Limit;
        std::vector<std::string> Lines;
        bool Cut;
    };
    const LimitCase cases[] = {
        {"within", "one\r\ntwo\r\n", 64, {"one", "two"}, false},
        {"line cut at the limit", "one\r\ntwo\r\n", 7, {"one", "tw"}, true},
        {"limit inside the line end", "one\r\ntwo\r\n", 4, {"one"}, true},
        {"long line running into the limit",
         std::string(9000, 'x') + "\nnext\n",
         8192,
         {std::string(255, 'x')},
         true},
    };
    TempDir dir;
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteWholeFile(dir.File("t.txt"), c.Bytes);
        TextReader t;
        ASSERT_EQ(TextOpen(t, dir.File("t.txt"), c.Limit), DosOk);
        EXPECT_EQ(ReadLines(t), c.Lines);
        EXPECT_EQ(t.Cut, c.Cut);
        EXPECT_EQ(TextClose(t), DosOk);
    }
    // A reader stopped early by its caller is not cut.
    WriteWholeFile(dir.File("t.txt"), "one\r\ntwo\r\n");
    TextReader t;
    ASSERT_EQ(TextOpen(t, dir.File("t.txt"), 64), DosOk);
    EXPECT_EQ(ReadLines(t, 1), std::vector<std::string>{"one"});
    EXPECT_FALSE(t.Cut);
    EXPECT_EQ(TextClose(t), DosOk);
}

TEST(TextFile, EndlessDeviceStopsAtTheDefaultLimit) {
    TextReader t;
    ASSERT_EQ(TextOpen(t, "/dev/zero"), DosOk);
    std::string line;
    int error = DosOk;
    ASSERT_TRUE(TextReadLine(t, line, 255, &error));
    EXPECT_EQ(line, std::string(255, '\0'));
    EXPECT_FALSE(TextReadLine(t, line, 255, &error));
    EXPECT_EQ(error, DosOk);
    EXPECT_TRUE(t.Cut);
    EXPECT_EQ(t.Taken, TextReadLimit);
    EXPECT_EQ(TextClose(t), DosOk);
}

// A FIFO whose writer stays open: the reader takes what comes, then waits no longer than
// TextStallMs, and not at all once a hang-up is signalled; one with no writer at all opens at
// once and reads as empty.
struct FifoTest : ::testing::Test {
    TempDir Dir;
    std::string Path = Dir.File("INFO.1");
    int Writer = -1;
    int SavedStall = TextStallMs;
    void SetUp() override {
        ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
        TextStallMs = 400;
    }
    void OpenWriter(const std::string& first) {
        Writer = open(Path.c_str(), O_RDWR | O_NONBLOCK);  // a writer that never blocks the test
        ASSERT_GE(Writer, 0);
        ASSERT_EQ(write(Writer, first.data(), first.size()), ssize_t(first.size()));
    }
    void TearDown() override {
        if (Writer >= 0) close(Writer);
        TextStallMs = SavedStall;
        HangupSignalled = 0;
    }
};

using Ms = std::chrono::milliseconds;

Ms Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
}

TEST_F(FifoTest, WriterThatStallsIsWaitedForOnlySoLong) {
    OpenWriter("one\r\ntw");
    TextReader t;
    ASSERT_EQ(TextOpen(t, Path), DosOk);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadLines(t), (std::vector<std::string>{"one", "tw"}));
    EXPECT_TRUE(t.Cut);
    EXPECT_GE(Since(start), Ms(350));
    EXPECT_LT(Since(start), Ms(2000));
    EXPECT_EQ(TextClose(t), DosOk);
}

TEST_F(FifoTest, HangupEndsTheWait) {
    OpenWriter("one\r\n");
    TextStallMs = 5000;
    TextReader t;
    ASSERT_EQ(TextOpen(t, Path), DosOk);
    std::string line;
    int error = DosOk;
    ASSERT_TRUE(TextReadLine(t, line, 255, &error));
    HangupSignalled = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TextReadLine(t, line, 255, &error));
    EXPECT_LT(Since(start), Ms(1000));
    EXPECT_TRUE(t.Cut);
    EXPECT_EQ(TextClose(t), DosOk);
}

TEST_F(FifoTest, NoWriterOpensAtOnceAndIsEmpty) {
    TextReader t;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(TextOpen(t, Path), DosOk);
    EXPECT_EQ(ReadLines(t), std::vector<std::string>{});
    EXPECT_FALSE(t.Cut);
    EXPECT_LT(Since(start), Ms(1000));
    EXPECT_EQ(TextClose(t), DosOk);
}

TEST(TextFile, OpenOfAMissingFile) {
    TempDir dir;
    TextReader t;
    EXPECT_EQ(TextOpen(t, dir.File("OSTRTEXT.DAT")), DosFileNotFound);
    EXPECT_EQ(TextClose(t), DosFileNotOpen);
}

}  // namespace
