// ostrel --check on door nodes set up right and wrong: the exit status, the problem named
// first, what it tells of the drop file and the lock, no file of either directory changed,
// and quick. Each case runs as the tests' user and, when that is root, as nobody too, for whom
// the permissions bite.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/door_node.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int Nobody = 65534;

struct CheckRun {
    int Exit = -1;
    std::string Out;
    milliseconds Took{0};
};

// Runs `ostrel --check NODE HOSTDIR` with its input at its end at once, as `uid` when >= 0;
// standard output and error in one stream, as the sysop reads them.
CheckRun RunCheck(const DoorNode& n, const std::string& node, int uid) {
    ProgramRun run;
    run.ErrorsOnLine = true;
    run.RunAsUid = uid;
    const auto start = steady_clock::now();
    StartProgram(run, LineKind::Pipes, {n.Dirs.Program(), "--check", node, n.Dirs.HostDir.Path});
    close(run.Keys);
    run.Keys = -1;
    CheckRun r;
    EXPECT_TRUE(run.WaitExit(seconds(10))) << "still running";
    r.Took = duration_cast<milliseconds>(steady_clock::now() - start);
    r.Exit = run.ExitCode();
    r.Out = run.Sent;
    return r;
}

// Every entry of a directory: its mode, size, change times and a hash of its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        std::string about = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                            std::to_string(st.st_mtim.tv_nsec) + " " +
                            std::to_string(st.st_mtim.tv_sec) + " " +
                            std::to_string(st.st_ctim.tv_nsec);
        if (S_ISREG(st.st_mode))
            about += " " + std::to_string(std::hash<std::string>{}(ReadWholeFile(e.path())));
        files[e.path().filename()] = about;
    }
    struct stat st;
    stat(dir.c_str(), &st);
    files["."] = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_nsec);
    return files;
}

// Runs of blanks as one: the report's columns are for the eye.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    }
    return out;
}

void SetDrop(DoorNode& n, int line, const std::string& text) {
    std::vector<std::string> lines = HostDropLines(LineKind::Pipes);
    lines[size_t(line - 1)] = text;
    WriteWholeFile(n.Dirs.Host("INFO.1"), DropText(lines));
}

struct CheckCase {
    const char* Name;
    std::function<void(DoorNode&)> Break;
    bool Permissions;     // only a user without root's powers is stopped by it
    const char* Says;     // shown in the report
    const char* Problem;  // the problem named first; nullptr: the visit can start
    const char* Node = "1";
};

const CheckCase CheckCases[] = {
    {"ReadyHost", [](DoorNode&) {}, false, "   3 RIP                RIP NO   <- read \"rip no\"",
     nullptr},
    {"NoDropFile", [](DoorNode& n) { fs::remove(n.Dirs.Host("INFO.1")); }, false, "INFO.1: absent",
     "the drop file cannot be read"},
    {"DropFileInOtherCase",
     [](DoorNode& n) { fs::rename(n.Dirs.Host("INFO.1"), n.Dirs.Host("info.1")); }, false,
     "/info.1: exists", nullptr},
    {"PlayerPastTheEnd", [](DoorNode& n) { SetDrop(n, 1, std::to_string(Players)); }, false,
     "player's record 3 of 3 records",
     "the player's record 3 is past the end of PLAYER.DAT: Runtime error 100"},
    {"ModuleDirectoryReadOnly", [](DoorNode& n) { chmod(n.Dirs.ModuleDir.Path.c_str(), 0555); },
     true, "directory, can be read, not written",
     "the module directory cannot be written (the lock and the daily files are made there)"},
    // The BBS's directory, the door's drop file: rewritten in place.
    {"DropFileInReadOnlyDirectory", [](DoorNode& n) { chmod(n.Dirs.HostDir.Path.c_str(), 0555); },
     true, "the directory takes no new file: the drop file is rewritten in place", nullptr},
    {"DropFileReadOnly", [](DoorNode& n) { chmod(n.Dirs.Host("INFO.1").c_str(), 0444); }, true,
     "INFO.1: exists, can be read, not written",
     "the drop file cannot be written back (it is read-only)"},
    {"DropFileAndDirectoryReadOnly",
     [](DoorNode& n) {
         chmod(n.Dirs.Host("INFO.1").c_str(), 0444);
         chmod(n.Dirs.HostDir.Path.c_str(), 0555);
     },
     true, "written back to", "the drop file cannot be written back (it is read-only)"},
    {"HostDirectoryClosed", [](DoorNode& n) { chmod(n.Dirs.HostDir.Path.c_str(), 0700); }, true,
     "INFO.1: cannot be looked at", "the drop file cannot be read"},
    {"PlayerFileReadOnly", [](DoorNode& n) { chmod(n.Dirs.Host("PLAYER.DAT").c_str(), 0444); },
     true, "PLAYER.DAT     exists, can be read, not written",
     "PLAYER.DAT must be readable and writable: Runtime error 5"},
    {"NoSceneText", [](DoorNode& n) { fs::remove(n.Dirs.ModuleDir.File("OSTRTEXT.DAT")); }, false,
     "OSTRTEXT.DAT   absent", "OSTRTEXT.DAT is missing: the visit stops with Runtime error 2"},
    {"NoWishFile", [](DoorNode& n) { fs::remove(n.Dirs.ModuleDir.File("wishlist.dat")); }, false,
     "wishlist.dat   absent", "wishlist.dat cannot be read: Runtime error 2 at the icon"},
    // A holder's process id and no kernel lock on the file: the holder died.
    {"StaleLock", [](DoorNode& n) { WriteWholeFile(n.Dirs.ModuleDir.File("wait"), "999999\n"); },
     false, "a node left the lock behind: the visit takes it over", nullptr},
    // The same of another user's node, in a sticky directory: not ours to remove, but usable.
    {"AnotherUsersStaleLock",
     [](DoorNode& n) {
         chmod(n.Dirs.ModuleDir.Path.c_str(), 01777);
         WriteWholeFile(n.Dirs.ModuleDir.File("wait"), "999999\n");
         lchown(n.Dirs.ModuleDir.File("wait").c_str(), 1502, 1502);
     },
     true, "a node of another user left the lock behind: the visit takes it over where it lies",
     nullptr},
    {"HeldLock", [](DoorNode& n) { WriteWholeFile(n.Dirs.ModuleDir.File("wait"), ""); }, false,
     "another node holds the lock: the visit waits", nullptr},
    {"BadPort", [](DoorNode& n) { SetDrop(n, 9, "9"); }, false, "Line: port 9",
     "the com port (line 9) is past 8"},
    {"NoMinutes", [](DoorNode& n) { SetDrop(n, 5, "soon"); }, false,
     "   5 minutes left       0                        <- read \"soon\", reads as 0",
     "no minutes left (line 5)"},
    {"EmptyHandle", [](DoorNode& n) { SetDrop(n, 6, ""); }, false,
     "   6 handle                                      <- empty", nullptr},
    {"LocalRun", [](DoorNode& n) { SetDrop(n, 9, "0"); }, false, "Line: local (port 0): no caller",
     nullptr},
    {"NodeNotANumber", [](DoorNode&) {}, false, "INFO.x: absent",
     "the node (parameter 1) is not a whole number", "x"},
    // Nothing but a regular file is a data file, and none is waited on.
    {"FifoAsTheDailyFile",
     [](DoorNode& n) { mkfifo(n.Dirs.ModuleDir.File("osplayer.dat").c_str(), 0666); }, false,
     "osplayer.dat   a FIFO", "osplayer.dat is a FIFO, not a regular file"},
    {"FifoAsTheDropFile",
     [](DoorNode& n) {
         fs::remove(n.Dirs.Host("INFO.1"));
         mkfifo(n.Dirs.Host("INFO.1").c_str(), 0666);
     },
     false, "INFO.1: a FIFO", "INFO.1 is a FIFO, not a regular file"},
    {"FifoAsThePlayerFile",
     [](DoorNode& n) {
         fs::remove(n.Dirs.Host("PLAYER.DAT"));
         mkfifo(n.Dirs.Host("PLAYER.DAT").c_str(), 0666);
     },
     false, "PLAYER.DAT     a FIFO", "PLAYER.DAT is a FIFO, not a regular file"},
    {"FifoAsTheLock", [](DoorNode& n) { mkfifo(n.Dirs.ModuleDir.File("wait").c_str(), 0666); },
     false, "wait (lock)    not a lock file", "no node can take the lock"},
    {"DeviceAsTheWishList",
     [](DoorNode& n) {
         fs::remove(n.Dirs.ModuleDir.File("wishlist.dat"));
         fs::create_symlink("/dev/zero", n.Dirs.ModuleDir.File("wishlist.dat"));
     },
     false, "a link to /dev/zero", "wishlist.dat is a character device, not a regular file"},
    // Another user's link: followed where only its owner (root) writes the directory, refused
    // once the directory is open to others, as it is for nobody.
    {"AnotherUsersLink",
     [](DoorNode& n) {
         const std::string link = n.Dirs.ModuleDir.File("templist.dat");
         fs::create_symlink(n.Dirs.Host("PLAYER.DAT"), link);
         lchown(link.c_str(), 1502, 1502);
     },
     true, "templist.dat   a link of another user in a directory others may write",
     "templist.dat is a link of another user in a directory others may write"},
    {"PlayerFileOfPartRecords",
     [](DoorNode& n) {
         const std::string path = n.Dirs.Host("PLAYER.DAT");
         WriteWholeFile(path, ReadWholeFile(path) + "torn");
     },
     false, "-- PLAYER.DAT is not a whole number of 236-byte records", nullptr},
    {"WishListReadOnly",
     [](DoorNode& n) { chmod(n.Dirs.ModuleDir.File("wishlist.dat").c_str(), 0444); }, true,
     "wishlist.dat   exists, can be read, not written",
     "wishlist.dat cannot be written: Runtime error 5 when a wish is left"},
    // The visit meets the missing record before the scene text.
    {"FirstProblemNamed",
     [](DoorNode& n) {
         SetDrop(n, 1, "7");
         fs::remove(n.Dirs.ModuleDir.File("OSTRTEXT.DAT"));
     },
     false, "OSTRTEXT.DAT is missing", "the player's record 7 is past the end"},
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.Name;
}

class SetupCheck : public ::testing::TestWithParam<CheckCase> {};

void Expect(const CheckCase& c, bool stopped, int uid) {
    DoorNode n(LineKind::Pipes);
    if (uid >= 0) {
        // Everything open to nobody, so that only the case's own change stops it.
        for (const std::string& dir : {n.Dirs.ModuleDir.Path, n.Dirs.HostDir.Path}) {
            chmod(dir.c_str(), 0777);
            for (const auto& e : fs::directory_iterator(dir)) chmod(e.path().c_str(), 0666);
        }
        chmod(n.Dirs.Program().c_str(), 0755);
    }
    c.Break(n);
    const auto moduleBefore = Snapshot(n.Dirs.ModuleDir.Path);
    const auto hostBefore = Snapshot(n.Dirs.HostDir.Path);
    CheckRun r = RunCheck(n, c.Node, uid);
    EXPECT_EQ(Snapshot(n.Dirs.ModuleDir.Path), moduleBefore) << "the module's files changed";
    EXPECT_EQ(Snapshot(n.Dirs.HostDir.Path), hostBefore) << "the host's files changed";
    // No pause of the start-up (the 500 ms lock wait or the 1.5 s failure screens), with room
    // for a sanitizer build's start on a loaded machine.
    EXPECT_LT(r.Took, milliseconds(400));
    // Root may do what the permissions forbid, and is told so.
    if (!c.Permissions || stopped) {
        EXPECT_NE(Squeezed(r.Out).find(Squeezed(c.Says)), std::string::npos) << r.Out;
    }
    const bool ready = c.Problem == nullptr || !stopped;
    EXPECT_EQ(r.Exit, ready ? 0 : 1) << r.Out;
    if (ready) {
        EXPECT_NE(r.Out.find("\nReady: a visit can start.\n"), std::string::npos) << r.Out;
    } else {
        EXPECT_NE(r.Out.find(std::string("\nNOT READY: ")), std::string::npos) << r.Out;
        const size_t at = r.Out.find("\nNOT READY: ");
        EXPECT_NE(r.Out.find(c.Problem, at), std::string::npos) << r.Out;
    }
    chmod(n.Dirs.ModuleDir.Path.c_str(), 0755);
    chmod(n.Dirs.HostDir.Path.c_str(), 0755);
}

TEST_P(SetupCheck, TellsWhatAVisitWouldFind) {
    const CheckCase& c = GetParam();
    const bool root = geteuid() == 0;
    Expect(c, !c.Permissions || !root, -1);
    if (root) {
        SCOPED_TRACE("as nobody");
        Expect(c, true, Nobody);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupCheck, ::testing::ValuesIn(CheckCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// What the check prints comes from its command line and the host's files: escape sequences in
// the node, the host directory's name or the drop file's handle are shown escaped, never sent
// to the sysop's terminal as they are.
TEST(SetupCheckEscapes, NothingReadReachesTheTerminalRaw) {
    DoorNode n(LineKind::Pipes);
    const std::string host = n.Dirs.HostDir.Path +
                             "host\x1b]0;title\x07\x9b"
                             "2J/";
    fs::create_directory(host);
    for (const char* name : {"PLAYER.DAT", "INFO.1"}) fs::copy_file(n.Dirs.Host(name), host + name);
    std::vector<std::string> lines = HostDropLines(LineKind::Pipes);
    lines[5] = "Sir \x1b[2J\x1b[31mRed\x7f\x85";
    WriteWholeFile(host + "INFO.1", DropText(lines));
    for (const std::string& node : {std::string("1"), std::string("1\x1b[2J\r")}) {
        SCOPED_TRACE(node == "1" ? "the host's files" : "the node");
        ProgramRun run;
        run.ErrorsOnLine = true;
        StartProgram(run, LineKind::Pipes, {n.Dirs.Program(), "--check", node, host});
        ASSERT_TRUE(run.WaitExit(seconds(10)));
        for (unsigned char c : run.Sent)
            EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127) || c > 159) << int(c) << "\n" << run.Sent;
        EXPECT_NE(
            run.Sent.find(node == "1" ? "Sir \\x1B[2J\\x1B[31mRed\\x7F\\x85" : "1\\x1B[2J\\x0D"),
            std::string::npos)
            << run.Sent;
        EXPECT_NE(run.Sent.find("host\\x1B]0;title\\x07\\x9B2J/"), std::string::npos) << run.Sent;
    }
}

// The caller's two settings as a visit would take them, a value not understood named as a
// problem; the check asks the caller's terminal nothing, not even with OSTREL_CHARSET=auto.
TEST(SetupCheckSettings, TellsTheCallersSettingsAndAsksNothing) {
    const struct {
        std::vector<std::string> Env;
        const char* Says;
    } cases[] = {
        {{}, "OSTREL_TELNET off (bytes as they are), OSTREL_CHARSET unset (CP437)"},
        {{"OSTREL_TELNET=1", "OSTREL_CHARSET=utf-8"},
         "OSTREL_TELNET on (telnet on the line), OSTREL_CHARSET utf-8"},
        {{"OSTREL_CHARSET=auto"}, "OSTREL_CHARSET auto (a cursor probe at start-up tells"},
        {{"OSTREL_CHARSET=cp437"}, "OSTREL_TELNET off (bytes as they are), OSTREL_CHARSET CP437\n"},
        // Misspelt, each is named as the problem and taken as unset.
        {{"OSTREL_TELNET=yes",
          "OSTREL_CHARSET=latin\x1b"
          "1"},
         "NOT READY: OSTREL_TELNET=\"yes\" not understood (1 turns it on): off; "
         "OSTREL_CHARSET=\"latin?1\" not understood (utf-8, auto or cp437): CP437\n"},
    };
    for (const auto& c : cases) {
        DoorNode n(LineKind::Pipes);
        ProgramRun run;
        run.ErrorsOnLine = true;
        StartProgram(run, LineKind::Pipes, {n.Dirs.Program(), "--check", "1", n.Dirs.HostDir.Path},
                     c.Env);
        ASSERT_TRUE(run.WaitExit(seconds(10))) << c.Says;
        EXPECT_NE(run.Sent.find(c.Says), std::string::npos) << run.Sent;
        EXPECT_EQ(run.Sent.find("\x1b[6n"), std::string::npos) << c.Says;
        EXPECT_EQ(run.Sent.find("not understood") != std::string::npos,
                  std::string(c.Says).find("not understood") != std::string::npos)
            << run.Sent;
    }
}

TEST(SetupCheckUsage, NeedsNodeAndHostDirectory) {
    DoorNode n(LineKind::Pipes);
    const std::string program = n.Dirs.Program();
    const std::string cmd = program + " --check 1 >/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
}

}  // namespace
