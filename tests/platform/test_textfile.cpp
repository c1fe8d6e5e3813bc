// Text files: lines written with CR LF, read back up to CR LF or a bare LF, long lines cut,
// and the bytes in between left exactly as they are.
#include <gtest/gtest.h>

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

TEST(TextFile, OpenOfAMissingFile) {
    TempDir dir;
    TextReader t;
    EXPECT_EQ(TextOpen(t, dir.File("OSTRTEXT.DAT")), DosFileNotFound);
    // A failed open leaves the reader closed, so closing it reports DosFileNotOpen and not
    // success.
    EXPECT_EQ(TextClose(t), DosFileNotOpen);
}

}  // namespace
