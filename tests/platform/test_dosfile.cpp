// DOS files on Linux: names found in any case, the DOS error numbers of failures, the limits
// of a full disk, and the fault hook that the file layer's error paths are tested with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/harness.h"

namespace {

// Runs the DOS file calls against real files in a temporary directory and compares the DOS error
// numbers, resolved names and contents they give. The tests built on this fixture share one
// directory and one open file, f. The armed fault is state outside the fixture, so it is cleared
// before and after every test here. Tests that lower a process limit or change the working
// directory do so in a forked child, whose exit code carries the verdict back. The last test goes
// through RunProgram, where a failed checked call ends the run and its DOS number becomes the exit
// code.
class DosFileTest : public ::testing::Test {
   protected:
    void SetUp() override { FaultClear(); }
    void TearDown() override {
        // Clear the fault before closing: a test that stopped at a failed ASSERT may leave one
        // armed, and it could hit this close.
        FaultClear();
        if (f.Fd >= 0) FileClose(f);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted to compare with a fixed list.
        // The order is by byte, capitals before small letters.
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
    DosFile f;
};

TEST_F(DosFileTest, OpenFindsAFileInAnotherCase) {
    WriteWholeFile(dir.File("player.dat"), "abc");
    ASSERT_EQ(FileOpen(f, dir.File("PLAYER.DAT"), FileMode::Read), DosOk);
    // Path holds the name found on disk, not the spelling that was asked for.
    EXPECT_EQ(f.Path, dir.File("player.dat"));
    char buf[3];
    ASSERT_EQ(FileRead(f, buf, 3), DosOk);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_TRUE(FileExistsOnDisk(dir.File("Player.Dat")));
    EXPECT_EQ(ResolvePath(dir.File("PLAYER.DAT")), dir.File("player.dat"));
}

TEST_F(DosFileTest, ExactNameWinsOverAnotherCase) {
    WriteWholeFile(dir.File("info.1"), "lower");
    WriteWholeFile(dir.File("INFO.1"), "upper");
    EXPECT_EQ(ResolvePath(dir.File("INFO.1")), dir.File("INFO.1"));
    EXPECT_EQ(ResolvePath(dir.File("info.1")), dir.File("info.1"));
    // Neither spelling as written: the smallest match, whatever the directory order.
    EXPECT_EQ(ResolvePath(dir.File("Info.1")), dir.File("INFO.1"));
}

TEST_F(DosFileTest, RewriteKeepsTheNameOnDisk) {
    // The old contents are longer than the new ones, so a Create that did not truncate would show
    // as a leftover tail.
    WriteWholeFile(dir.File("Info.1"), "old contents that are long");
    ASSERT_EQ(FileOpen(f, dir.File("INFO.1"), FileMode::Create), DosOk);
    ASSERT_EQ(FileWrite(f, "new", 3), DosOk);
    ASSERT_EQ(FileClose(f), DosOk);
    EXPECT_EQ(Names(), std::vector<std::string>{"Info.1"});
    EXPECT_EQ(ReadWholeFile(dir.File("Info.1")), "new");
}

TEST_F(DosFileTest, CreateOfAMissingNameUsesTheExactName) {
    ASSERT_EQ(FileOpen(f, dir.File("osplayer.dat"), FileMode::Create), DosOk);
    ASSERT_EQ(FileClose(f), DosOk);
    ASSERT_EQ(FileOpen(f, dir.File("OSTRTIME.DAT"), FileMode::Create), DosOk);
    ASSERT_EQ(FileClose(f), DosOk);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Names(), (std::vector<std::string>{"OSTRTIME.DAT", "osplayer.dat"}));
    struct stat st;
    ASSERT_EQ(stat(dir.File("osplayer.dat").c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the expected mode is 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(DosFileTest, DeleteAndRenameFindOtherCases) {
    WriteWholeFile(dir.File("WAIT"), "");
    EXPECT_EQ(FileDelete(dir.File("wait")), DosOk);
    EXPECT_FALSE(FileExistsOnDisk(dir.File("WAIT")));
    WriteWholeFile(dir.File("TEMPLIST.DAT"), "new");
    WriteWholeFile(dir.File("OSPlayer.dat"), "old");
    // Both names differ in case from the files on disk. The target exists, so its contents are
    // replaced while its own spelling, OSPlayer.dat, stays.
    ASSERT_EQ(FileRename(dir.File("templist.dat"), dir.File("osplayer.dat")), DosOk);
    EXPECT_EQ(Names(), std::vector<std::string>{"OSPlayer.dat"});
    EXPECT_EQ(ReadWholeFile(dir.File("OSPlayer.dat")), "new");
}

TEST_F(DosFileTest, DirectoryIsNoFile) {
    std::filesystem::create_directory(dir.File("Sub"));
    EXPECT_FALSE(FileExistsOnDisk(dir.File("sub")));
    EXPECT_EQ(FileOpen(f, dir.File("SUB"), FileMode::Read), DosAccessDenied);
    // A refused open must leave no descriptor behind; -1 marks the file as closed.
    EXPECT_EQ(f.Fd, -1);
}

// A path below the temporary directory and the one error that open, delete and rename must all
// give for it.
struct MissingCase {
    const char* Name;
    int Expected;
};

TEST_F(DosFileTest, MissingFilesAndDirectoriesGiveTheirNumbers) {
    const MissingCase cases[] = {
        {"nothere.dat", DosFileNotFound},
        {"nodir/nothere.dat", DosPathNotFound},
        {"nodir/deeper/x", DosPathNotFound},
    };
    // Linux reports ENOENT both for a missing file and for a missing directory on the way to it.
    // DOS has a number for each, so errno alone can't tell these cases apart.
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FileOpen(f, dir.File(c.Name), FileMode::Read), c.Expected);
        EXPECT_EQ(FileOpen(f, dir.File(c.Name), FileMode::ReadWrite), c.Expected);
        EXPECT_EQ(FileDelete(dir.File(c.Name)), c.Expected);
        // The target's directory exists, so the error can only come from the source name.
        EXPECT_EQ(FileRename(dir.File(c.Name), dir.File("to")), c.Expected);
        EXPECT_FALSE(FileExistsOnDisk(dir.File(c.Name)));
    }
    // Creating needs the directory, not the file.
    EXPECT_EQ(FileOpen(f, dir.File("nodir/new.dat"), FileMode::Create), DosPathNotFound);
}

TEST_F(DosFileTest, ReadPastTheEndAndClosedFiles) {
    WriteWholeFile(dir.File("short.dat"), "12345");
    ASSERT_EQ(FileOpen(f, dir.File("short.dat"), FileMode::ReadWrite), DosOk);
    char buf[8];
    // FileRead wants the full count: 8 bytes asked of a 5-byte file is an error, where
    // FileReadSome below succeeds with fewer.
    EXPECT_EQ(FileRead(f, buf, 8), DosReadPastEnd);
    // An explicit seek makes the next result independent of where the short read left the
    // position. From offset 3 of "12345" two bytes remain, "45".
    ASSERT_EQ(FileSeek(f, 3), DosOk);
    size_t got = 0;
    ASSERT_EQ(FileReadSome(f, buf, 8, &got), DosOk);
    EXPECT_EQ(std::string(buf, got), "45");
    // At the end of the file FileReadSome still succeeds; a count of 0 is the only sign of the
    // end.
    ASSERT_EQ(FileReadSome(f, buf, 8, &got), DosOk);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(FileClose(f), DosOk);
    EXPECT_EQ(FileClose(f), DosFileNotOpen);
    EXPECT_EQ(FileRead(f, buf, 1), DosFileNotOpen);
    EXPECT_EQ(FileWrite(f, buf, 1), DosFileNotOpen);
    EXPECT_EQ(FileSeek(f, 0), DosFileNotOpen);
    EXPECT_EQ(FileSync(f), DosFileNotOpen);
}

TEST_F(DosFileTest, WriteToAFileOpenedForReadingIsDenied) {
    WriteWholeFile(dir.File("ro.dat"), "x");
    ASSERT_EQ(FileOpen(f, dir.File("ro.dat"), FileMode::Read), DosOk);
    EXPECT_EQ(FileWrite(f, "y", 1), DosAccessDenied);
    EXPECT_EQ(ReadWholeFile(dir.File("ro.dat")), "x");
}

TEST(DosErrorMapping, ErrnoValuesGoToTheNearestDosNumber) {
    const std::pair<int, int> cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},   {EACCES, 5},
        {EPERM, 5},    {EROFS, 5},   {EISDIR, 5}, {ENOSPC, 101}, {EFBIG, 101},
        {EDQUOT, 101}, {EBADF, 103}, {EEXIST, 5}, {0, 0},
    };
    for (auto [err, dos] : cases) EXPECT_EQ(DosErrorFromErrno(err), dos) << "errno " << err;
}

// Limits are set in a child so the test runner keeps its own; the child's exit code is its
// verdict (0 for right).
int ExitOfChild(void (*body)(const std::string&), const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        // The body is expected to leave through _exit with its own verdict. Returning from it
        // gives 99, which counts as a failure.
        body(path);
        // _exit, not exit: the child is a copy of the test runner and must not run its exit
        // handlers or static destructors.
        _exit(99);
    }
    int status = 0;
    // A failed fork or wait, or a child killed by a signal, gives -1, which no exit code (0 to
    // 255) can equal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A file size limit stands in for a full disk.
void WriteBeyondLimit(const std::string& path) {
    // By default SIGXFSZ kills a process that writes past the limit. When it is ignored, the write
    // fails with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
        100, 100
    };
    setrlimit(RLIMIT_FSIZE, &lim);
    DosFile out;
    if (FileOpen(out, path, FileMode::Create) != DosOk) _exit(1);
    std::string block(80, 'a');
    // The first 80 bytes fit below the limit of 100. Of the next 80 only 20 do, and the other 60
    // are refused.
    if (FileWrite(out, block.data(), block.size()) != DosOk) _exit(2);
    // This one is cut short at the limit, then refused.
    _exit(FileWrite(out, block.data(), block.size()) == DosWriteFailed ? 0 : 3);
}

void OpenBeyondLimit(const std::string& path) {
    struct rlimit lim {
        16, 16
    };
    setrlimit(RLIMIT_NOFILE, &lim);
    // With a limit of 16, descriptors run from 0 to 15, so 20 opens must fail somewhere, however
    // many are already in use. The first failure decides the verdict.
    DosFile files[20];
    for (DosFile& g : files) {
        int e = FileOpen(g, path, FileMode::Read);
        if (e != DosOk) _exit(e == DosTooManyFiles ? 0 : 1);
    }
    _exit(2);
}

// A bare name is looked up in the working directory.
void OpenBareName(const std::string& dir) {
    // The working directory belongs to the whole process, so it is changed only in the child.
    if (chdir(dir.c_str()) != 0) _exit(1);
    DosFile g;
    if (FileOpen(g, "PLAYER.DAT", FileMode::Read) != DosOk) _exit(2);
    // The resolved path of a bare name must stay bare, with no directory put in front.
    _exit(g.Path == "player.dat" ? 0 : 3);
}

TEST_F(DosFileTest, BareNameInTheWorkingDirectory) {
    WriteWholeFile(dir.File("player.dat"), "x");
    EXPECT_EQ(ExitOfChild(OpenBareName, dir.Path), 0);
}

TEST_F(DosFileTest, WriteBeyondTheFileSizeLimitFails101) {
    std::string path = dir.File("limited.dat");
    EXPECT_EQ(ExitOfChild(WriteBeyondLimit, path), 0);
    // The bytes that fitted before the refusal stay in the file: 80 + 20 = 100.
    EXPECT_EQ(std::filesystem::file_size(path), 100u);
}

TEST_F(DosFileTest, TooManyOpenFilesFails4) {
    WriteWholeFile(dir.File("many.dat"), "x");
    EXPECT_EQ(ExitOfChild(OpenBeyondLimit, dir.File("many.dat")), 0);
}

TEST_F(DosFileTest, ReopenLetsGoOfTheFirstFile) {
    WriteWholeFile(dir.File("one.dat"), "1");
    WriteWholeFile(dir.File("two.dat"), "2");
    ASSERT_EQ(FileOpen(f, dir.File("one.dat"), FileMode::Read), DosOk);
    int first = f.Fd;
    ASSERT_EQ(FileOpen(f, dir.File("two.dat"), FileMode::Read), DosOk);
    EXPECT_EQ(f.Path, dir.File("two.dat"));
    EXPECT_EQ(f.Fd, first);  // open takes the lowest free descriptor: the first was closed
    char c = 0;
    ASSERT_EQ(FileRead(f, &c, 1), DosOk);
    EXPECT_EQ(c, '2');
}

TEST_F(DosFileTest, FullDiskGives101) {
    // Writes to /dev/full fail with ENOSPC, so a full disk can be tested without filling one.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    f.Fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);  // FileOpen opens no device
    ASSERT_GE(f.Fd, 0);
    EXPECT_EQ(FileWrite(f, "data", 4), DosWriteFailed);
}

TEST_F(DosFileTest, FaultHitsTheChosenCallOnce) {
    WriteWholeFile(dir.File("a.dat"), "abcdef");
    // Counting starts when the fault is armed: the first read passes and the second fails.
    FaultArm(FileOp::Read, 2, DosReadPastEnd);
    ASSERT_EQ(FileOpen(f, dir.File("a.dat"), FileMode::Read), DosOk);  // opens are not counted
    char buf[2];
    EXPECT_EQ(FileRead(f, buf, 2), DosOk);
    EXPECT_EQ(FileRead(f, buf, 2), DosReadPastEnd);
    EXPECT_EQ(FileRead(f, buf, 2), DosOk);  // disarmed after firing
    EXPECT_EQ(std::string(buf, 2), "cd");   // the failed read consumed nothing
}

TEST_F(DosFileTest, FaultOnEachOperation) {
    struct Case {
        FileOp Op;
        int Error;
    };
    const Case cases[] = {{FileOp::Open, 5},
                          {FileOp::Write, 101},
                          {FileOp::Close, 101},
                          {FileOp::Delete, 5},
                          {FileOp::Rename, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Op));
        WriteWholeFile(dir.File("b.dat"), "old");
        // Each operation happens once in the sequence below, so a count of 1 picks exactly that
        // step.
        FaultArm(c.Op, 1, c.Error);
        int got = FileOpen(f, dir.File("b.dat"), FileMode::ReadWrite);
        // Every later step runs only while got is still DosOk, so got keeps the first error.
        if (got == DosOk) got = FileWrite(f, "new", 3);
        // The file is closed even after a failed write, or the descriptor would stay open into the
        // next case. The close's own error counts only if nothing failed earlier.
        if (f.Fd >= 0) {
            int closed = FileClose(f);
            if (got == DosOk) got = closed;
        }
        if (got == DosOk) got = FileRename(dir.File("b.dat"), dir.File("c.dat"));
        if (got == DosOk) got = FileDelete(dir.File("c.dat"));
        EXPECT_EQ(got, c.Error);
        EXPECT_EQ(f.Fd, -1);  // a failed close still lets go of the descriptor
        FaultClear();
        // Which name is left depends on the step that failed: b.dat up to the rename, c.dat after
        // it. Both deletes are tried and their results ignored.
        FileDelete(dir.File("b.dat"));
        FileDelete(dir.File("c.dat"));
    }
}

TEST_F(DosFileTest, AnyCountsEveryOperation) {
    FaultArm(FileOp::Any, 3, 101);
    ASSERT_EQ(FileOpen(f, dir.File("d.dat"), FileMode::Create), DosOk);
    ASSERT_EQ(FileWrite(f, "x", 1), DosOk);
    // Open is the first call and write the second, so the seek is the third and takes the fault.
    // The sync after it succeeds because the fault fires once.
    EXPECT_EQ(FileSeek(f, 0), DosWriteFailed);
    EXPECT_EQ(FileSync(f), DosOk);
}

void CheckedOpenOfMissingFile() {
    DosFile g;
    // The directory itself is missing, so the error is 3 (path not found) and not 2.
    CheckedOpen(g, "/nonexistent-dir-ostrel/x.dat", FileMode::Read);
}

void CheckedWriteWithFault() {
    // Static, so the directory outlives this call, which the failing write abandons.
    static TempDir d;
    DosFile g;
    CheckedOpen(g, d.File("w.dat"), FileMode::Create);
    FaultArm(FileOp::Write, 1, DosWriteFailed);
    CheckedWrite(g, "x", 1);
    ExitChain.ExitCode = 77;  // not reached
}

TEST(CheckedFiles, FailureBecomesTheRunErrorAndTheExitCode) {
    PlatformSetup.ConsoleStderrCopy = false;
    EXPECT_EQ(RunProgram(CheckedOpenOfMissingFile), 3);
    EXPECT_EQ(ExitChain.RunErrorCode, 3);
    EXPECT_EQ(RunProgram(CheckedWriteWithFault), 101);
    EXPECT_EQ(ExitChain.RunErrorCode, 101);
    // This test has no fixture to clear the fault for it.
    FaultClear();
}

}  // namespace
