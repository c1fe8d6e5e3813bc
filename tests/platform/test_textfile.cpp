// Text files: lines written with CR LF, read back up to CR LF or a bare LF, long lines cut,
// and the bytes in between left exactly as they are; a reader takes only so many bytes, and
// opens nothing but a regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/harness.h"

namespace {

// Checks line reading and writing against exact bytes in a temporary directory. ReadAll turns a
// file into a list of lines, which the table of cases and the long-line test compare with the
// expected ones. The remaining tests call the reader or writer directly, to look at the bytes
// written and at the error codes of a failed read or open.
struct ReadCase {
    const char* Name;
    std::string Bytes;
    size_t MaxLen;
    std::vector<std::string> Lines;
};

// TextReadLine returns false both at the end of the file and on a failure, so the loop alone
// cannot tell them apart; callers must look at the code left in error.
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
        // Starts at a value that is not DosOk, so the check below proves that the reader set it,
        // even for the empty file.
        int error = -1;
        EXPECT_EQ(ReadAll(dir.File("t.txt"), c.MaxLen, &error), c.Lines);
        EXPECT_EQ(error, DosOk);
    }
}

TEST(TextFile, LinesLongerThanTheBuffer) {
    TempDir dir;
    std::string longLine(10000, 'x');
    // A different last character shows up a line that lost its end or was joined in the wrong
    // order.
    longLine[9999] = 'y';
    // The second long line has no line end, so it also covers a long line finished by the end of
    // the file.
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
    // An empty line adds just its CR LF, which is why two pairs follow "first"; the byte 0xB0 is
    // written unconverted.
    EXPECT_EQ(ReadWholeFile(dir.File("w.txt")), "first\r\n\r\n\xb0 last\r\n");
}

TEST(TextFile, ReadErrorIsReported) {
    TempDir dir;
    WriteWholeFile(dir.File("t.txt"), "one\r\ntwo\r\n");
    TextReader t;
    // The file was written as t.txt; opening it in capitals also checks that the lookup ignores
    // case.
    ASSERT_EQ(TextOpen(t, dir.File("T.TXT")), DosOk);
    // Armed only after the open has succeeded, so the error is met while reading the line.
    FaultArm(FileOp::Read, 1, DosReadPastEnd);
    std::string line = "stale";
    int error = 0;
    EXPECT_FALSE(TextReadLine(t, line, 255, &error));
    EXPECT_EQ(error, DosReadPastEnd);
    // Disarmed before the close, so that no fault setting is left for later tests.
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

// A file far past any text file's size (sparse, a megabyte of zeros) is taken only so far.
TEST(TextFile, HugeFileStopsAtTheDefaultLimit) {
    TempDir dir;
    const std::string path = dir.File("INFO.1");
    WriteWholeFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), 1 << 20), 0);
    TextReader t;
    ASSERT_EQ(TextOpen(t, path), DosOk);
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

// Nothing but a regular file is opened: a FIFO (with a writer that never ends or none at
// all), a device behind a link, a directory are each access denied at once, said so in
// FileLayer.Refusal, and never waited for.
TEST(TextFile, WhatIsNoRegularFileIsRefusedAtOnce) {
    using Ms = std::chrono::milliseconds;
    struct Source {
        const char* Name;
        void (*Make)(const std::string& path);
        const char* Kind;
    };
    const Source sources[] = {
        {"FIFO without a writer",
         [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
        {"FIFO with a writer",
         [](const std::string& p) {
             ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
             ASSERT_GE(open(p.c_str(), O_RDWR | O_NONBLOCK), 0);  // left open to the end
         },
         "a FIFO"},
        {"device behind a link",
         [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         "a character device"},
        {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
         "a directory"},
    };
    for (const Source& c : sources) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("INFO.1");
        c.Make(path);
        FileLayer.Refusal.clear();
        TextReader t;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TextOpen(t, path), DosAccessDenied);
        EXPECT_LT(std::chrono::steady_clock::now() - start, Ms(500));
        EXPECT_NE(FileLayer.Refusal.find(c.Kind), std::string::npos) << FileLayer.Refusal;
        EXPECT_EQ(TextClose(t), DosFileNotOpen);
    }
}

TEST(TextFile, OpenOfAMissingFile) {
    TempDir dir;
    TextReader t;
    EXPECT_EQ(TextOpen(t, dir.File("OSTRTEXT.DAT")), DosFileNotFound);
    // A failed open leaves the reader closed, so closing it reports DosFileNotOpen and not
    // success.
    EXPECT_EQ(TextClose(t), DosFileNotOpen);
}

}  // namespace
