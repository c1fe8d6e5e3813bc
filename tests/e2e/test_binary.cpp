// The real program as a BBS starts it, over the FOSSIL line (a pipe pair) and the serial driver
// (a pty): the start-up stops and their exit codes, whole visits, and host files in DOS case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "e2e/door_node.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Start-up stops, on each driver.

enum class DropAfter { Unchanged, Rewritten, Absent };
enum class PlayerAfter { Unchanged, Missing, NotOnline };

struct StopCase {
    const char* Name;
    const char* NodeParam;  // parameter 1
    bool HostParam;         // parameter 2 given
    int DropPlayer;         // line 1 of the drop file
    int DropMinutes;        // line 5
    int DropPort;           // line 9
    bool RemovePlayerFile;
    int Code;
    const char* Message;  // on standard error; "" for nothing at all, nullptr for no error
    DropAfter Drop;
    const char* MinutesBack;  // line 5 written back: "" for 29 or 30
    PlayerAfter Players;
    bool PanelSent;  // the line was opened and the credit panel went out
};

const char Usage[] =
    "**** One or more of the required param strings are missing!!!! ****\n"
    "Make sure the following lines are in your 3RDPARTY.DAT file.\n"
    "Proper usage for this file is :\n"
    "Chapel of St Ostrel * C:\\LORDs\\Directory\n";
const char NoDropFile[] = "The INFO.* file was ** NOT ** found!!!";

using D = DropAfter;
using P = PlayerAfter;
// clang-format off
const StopCase StopCases[] = {
    // name              node   host  player   min port  no file  code  message
    {"TooFewParameters", "1",   false, Player,  30, 1,   false,   0,    Usage,
        D::Unchanged, "", P::Unchanged, false},
    {"NodeNotANumber",   "one", true,  Player,  30, 1,   false,   0,    "",
        D::Unchanged, "", P::Unchanged, false},
    {"NoDropFile",       "7",   true,  Player,  30, 1,   false,   0,    NoDropFile,
        D::Absent, "", P::Unchanged, false},
    {"Port9",            "1",   true,  Player,  30, 9,   false,   0,    nullptr,
        D::Rewritten, "", P::Unchanged, false},
    {"NoPlayerFile",     "1",   true,  Player,  30, 1,   true,    2,    "Runtime error 2",
        D::Rewritten, "", P::Missing, true},
    {"RecordPastTheEnd", "1",   true,  Players, 30, 1,   false,   100,  "Runtime error 100",
        D::Rewritten, "", P::Unchanged, true},
    {"NoTimeLeft",       "1",   true,  Player,  0,  1,   false,   0,    "(*** Time limit exceeded ***)",
        D::Rewritten, "0", P::NotOnline, false},
};
// clang-format on

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.Name;
}

class StartupStop : public ::testing::TestWithParam<std::tuple<LineKind, StopCase>> {};

TEST_P(StartupStop, ExitCodeMessageAndFiles) {
    const auto& [kind, c] = GetParam();
    std::vector<std::string> drop = HostDropLines(kind);
    drop[0] = std::to_string(c.DropPlayer);
    drop[4] = std::to_string(c.DropMinutes);
    drop[8] = std::to_string(c.DropPort);
    DoorNode n(kind, drop);
    if (c.RemovePlayerFile) fs::remove(n.Dirs.Host("PLAYER.DAT"));
    const std::string dropBefore = ReadWholeFile(n.Dirs.Host("INFO.1"));
    std::vector<std::string> params{c.NodeParam};
    if (c.HostParam) params.push_back(n.Dirs.HostDir.Path);
    n.Start(params);
    ASSERT_TRUE(n.Run.WaitExit(10s)) << "still running";
    EXPECT_EQ(n.Run.ExitCode(), c.Code);

    const std::string errors = n.Errors();
    if (c.Message == nullptr) {
        EXPECT_EQ(errors.find("Runtime error"), std::string::npos) << errors;
    } else if (*c.Message == '\0') {
        EXPECT_EQ(errors, "");
    } else {
        EXPECT_NE(errors.find(c.Message), std::string::npos) << errors;
    }
    // Local-only messages never reach the caller.
    for (const char* local : {"Runtime error", "INFO.*", "Time limit", "3RDPARTY"})
        EXPECT_EQ(n.Run.Sent.find(local), std::string::npos) << local;
    if (c.PanelSent) {
        EXPECT_NE(n.Run.Sent.find("Compiled using"), std::string::npos);
    } else if (c.Drop != DropAfter::Rewritten) {
        EXPECT_EQ(n.Run.Sent, "");
    }

    switch (c.Drop) {
        case DropAfter::Unchanged:
            EXPECT_EQ(ReadWholeFile(n.Dirs.Host("INFO.1")), dropBefore);
            break;
        case DropAfter::Rewritten:
            if (*c.MinutesBack == '\0')
                ExpectDropRewritten(n, drop, {"29", "30"});
            else
                ExpectDropRewritten(n, drop, {c.MinutesBack});
            break;
        case DropAfter::Absent:
            EXPECT_FALSE(fs::exists(n.Dirs.Host("INFO.7")));
            EXPECT_EQ(ReadWholeFile(n.Dirs.Host("INFO.1")), dropBefore);
            break;
    }
    switch (c.Players) {
        case PlayerAfter::Unchanged:
            EXPECT_EQ(ReadWholeFile(n.Dirs.Host("PLAYER.DAT")), n.PlayerFile) << "byte for byte";
            break;
        case PlayerAfter::Missing:
            EXPECT_FALSE(fs::exists(n.Dirs.Host("PLAYER.DAT"))) << "PLAYER.DAT is never created";
            break;
        case PlayerAfter::NotOnline:
            ExpectSavedNotOnline(n);
            break;
    }
    EXPECT_FALSE(fs::exists(n.Dirs.ModuleDir.File("wait")));
}

INSTANTIATE_TEST_SUITE_P(Lines, StartupStop,
                         ::testing::Combine(::testing::Values(LineKind::Pipes, LineKind::Pty),
                                            ::testing::ValuesIn(StopCases)),
                         [](const auto& info) {
                             return std::string(LineName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).Name;
                         });

// ---------------------------------------------------------------------------------------------
// Standard error that is the caller's line: the local-only messages stay off it.

struct LocalOnlyCase {
    const char* Name;
    bool RemovePlayerFile;
    int DropMinutes;
    int Code;
    const char* Message;  // what a separate standard error shows
    bool PanelSure;       // no watchdog can end the run before the credit panel is out
};

// With no time left the time limit fires at the first clock tick, which may come before the
// panel's text is out: only the message's absence from the line is certain then.
const LocalOnlyCase LocalOnlyCases[] = {
    {"NoPlayerFile", true, 30, 2, "Runtime error 2", true},
    {"NoTimeLeft", false, 0, 0, "(*** Time limit exceeded ***)", false},
};

void PrintTo(const LocalOnlyCase& c, std::ostream* os) {
    *os << c.Name;
}

class ErrorsOnTheLine : public ::testing::TestWithParam<std::tuple<LineKind, LocalOnlyCase>> {};

TEST_P(ErrorsOnTheLine, LocalOnlyMessagesStayOffTheLine) {
    const auto& [kind, c] = GetParam();
    for (const bool onLine : {false, true}) {
        SCOPED_TRACE(onLine ? "standard error on the line" : "standard error apart");
        std::vector<std::string> drop = HostDropLines(kind);
        drop[4] = std::to_string(c.DropMinutes);
        DoorNode n(kind, drop);
        if (c.RemovePlayerFile) fs::remove(n.Dirs.Host("PLAYER.DAT"));
        n.Run.ErrorsOnLine = onLine;
        n.StartNode1();
        ASSERT_TRUE(n.Run.WaitExit(10s)) << "still running";
        EXPECT_EQ(n.Run.ExitCode(), c.Code);
        if (c.PanelSure) {
            EXPECT_NE(n.Run.Sent.find("Compiled using"), std::string::npos)
                << "the line was opened";
        }
        EXPECT_EQ(n.Run.Sent.find(c.Message), std::string::npos) << n.Run.Sent;
        if (!onLine) {
            EXPECT_NE(n.Errors().find(c.Message), std::string::npos) << n.Errors();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ErrorsOnTheLine,
                         ::testing::Combine(::testing::Values(LineKind::Pipes, LineKind::Socket,
                                                              LineKind::Pty, LineKind::PtyStdio),
                                            ::testing::ValuesIn(LocalOnlyCases)),
                         [](const auto& info) {
                             return std::string(LineName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).Name;
                         });

// A serial device that cannot be opened or is no terminal stops the start with the message
// and exit code 0, after the drop file was read: the shutdown follows, the drop file is written
// back and the record is left untouched.
TEST(LineOpen, ADeviceThatCannotBeUsedStopsWithItsMessageAndCode0) {
    for (const char* device : {"/nonexistent/ttyQ9", "/dev/null", "/tmp"}) {
        SCOPED_TRACE(device);
        std::vector<std::string> drop = HostDropLines(LineKind::Pty);
        DoorNode n(LineKind::Pipes, drop);
        StartProgram(n.Run, LineKind::Pipes, {n.Dirs.Program(), "1", n.Dirs.HostDir.Path},
                     {std::string("OSTREL_COM1=") + device});
        ASSERT_TRUE(n.Run.WaitExit(10s)) << "still running";
        EXPECT_EQ(n.Run.ExitCode(), 0);
        EXPECT_EQ(n.Errors(), "\nAsync Structure was NOT initialized properly!\n");
        EXPECT_EQ(n.Run.Sent, "");
        ExpectDropRewritten(n, drop, {"29", "30"});
        EXPECT_EQ(ReadWholeFile(n.Dirs.Host("PLAYER.DAT")), n.PlayerFile);
    }
}

// A PLAYER.DAT the door's user may read but not write stops the run as it loads the record,
// with access denied, before anything is played: a visit that could not be saved is never
// begun. Run as an unprivileged user, as root may write anything.
TEST(HostRecord, APlayerFileTheDoorMayNotWriteStopsAtTheStart) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as another user";
    constexpr int Nobody = 65534;
    DoorNode n(LineKind::Pipes);
    for (const std::string& path : {n.Dirs.ModuleDir.Path, n.Dirs.HostDir.Path,
                                    n.Dirs.Host("INFO.1"), n.Dirs.ModuleDir.File("wishlist.dat")})
        ASSERT_EQ(chown(path.c_str(), Nobody, Nobody), 0) << path;
    ASSERT_EQ(chmod(n.Dirs.Host("PLAYER.DAT").c_str(), 0644), 0);  // root's, read by all
    n.Run.RunAsUid = Nobody;
    n.StartNode1();
    ASSERT_TRUE(n.Run.WaitExit(10s)) << "still running";
    EXPECT_EQ(n.Run.ExitCode(), 5);
    EXPECT_NE(n.Errors().find("Runtime error 5"), std::string::npos) << n.Errors();
    EXPECT_NE(n.Run.Sent.find("Compiled using"), std::string::npos);
    EXPECT_EQ(n.Run.Sent.find("enter the chapel"), std::string::npos) << "nothing played";
    EXPECT_EQ(ReadWholeFile(n.Dirs.Host("PLAYER.DAT")), n.PlayerFile);
    ExpectDropRewritten(n, HostDropLines(LineKind::Pipes), {"29", "30"});
}

// ---------------------------------------------------------------------------------------------
// A whole visit: in, straight out, and the poor box on the way.

class WholeVisit : public ::testing::TestWithParam<LineKind> {};

TEST_P(WholeVisit, SavesTheRecordAndRewritesTheDropFile) {
    DoorNode n(GetParam());
    n.StartNode1();
    ASSERT_TRUE(AnswerUntilExit(n.Run, PoorBoxVisit, 30s)) << n.Run.Sent;
    EXPECT_EQ(n.Run.ExitCode(), 0) << n.Errors();
    EXPECT_NE(n.Run.Sent.find("leaving the chapel..."), std::string::npos);

    std::vector<HostRecord> expected = HostPlayers();
    expected[Player].Gold = 1300;
    std::string bytes(Players * sizeof(HostRecord), '\0');
    std::memcpy(bytes.data(), expected.data(), bytes.size());
    EXPECT_EQ(ReadWholeFile(n.Dirs.Host("PLAYER.DAT")), bytes);
    ExpectDropRewritten(n, HostDropLines(GetParam()), {"29"});
    const std::string daily = ReadWholeFile(n.Dirs.ModuleDir.File("osplayer.dat"));
    ASSERT_EQ(daily.size(), 4350u);
    EXPECT_EQ(daily.substr(29 * Player, 29),
              std::string("\x07Knight1\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\x01\0\0\0\0n", 29));
    EXPECT_FALSE(fs::exists(n.Dirs.ModuleDir.File("wait")));
    if (n.Run.Slave >= 0) ExpectLineSettingsBack(n.Run);  // the terminal line as the host had it
}

INSTANTIATE_TEST_SUITE_P(Lines, WholeVisit,
                         ::testing::Values(LineKind::Pipes, LineKind::Pty, LineKind::PtyStdio),
                         [](const auto& info) { return std::string(LineName(info.param)); });

// A serial device whose host set it to hang up on close, or not: during the visit the setting
// is the host's, so a node killed there closes the line as the host meant; the close at the end
// keeps the caller on, and every other setting is put back.
class SerialHangUpOnClose : public ::testing::TestWithParam<bool> {};

TEST_P(SerialHangUpOnClose, AsTheHostHadItDuringTheVisit) {
    const bool hupcl = GetParam();
    DoorNode n(LineKind::Pty);
    n.Run.SlaveHupcl = hupcl ? 1 : 0;
    n.StartNode1();
    ASSERT_NE(n.Run.WaitFor("enter the chapel?", 0, 10s), std::string::npos) << n.Run.Sent;
    termios during{};
    ASSERT_EQ(tcgetattr(n.Run.Slave, &during), 0);
    EXPECT_EQ(during.c_lflag & ICANON, 0u) << "the program's raw mode is on";
    EXPECT_EQ((during.c_cflag & HUPCL) != 0, hupcl);
    ASSERT_TRUE(AnswerUntilExit(n.Run, PoorBoxVisit, 30s)) << n.Run.Sent;
    EXPECT_EQ(n.Run.ExitCode(), 0) << n.Errors();

    termios after{};
    ASSERT_EQ(tcgetattr(n.Run.Slave, &after), 0);
    const termios& before = n.Run.SlaveBefore;
    EXPECT_EQ((before.c_cflag & HUPCL) != 0, hupcl);
    EXPECT_EQ(after.c_cflag & HUPCL, 0u) << "the close must not hang up";
    EXPECT_EQ(after.c_cflag & ~tcflag_t(HUPCL), before.c_cflag & ~tcflag_t(HUPCL));
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

INSTANTIATE_TEST_SUITE_P(Host, SerialHangUpOnClose, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "HupclSet" : "HupclCleared");
});

// A host directory copied from DOS names its files in lower or mixed case: they are found, and
// the rewritten ones keep their names.
TEST(DosNames, HostFilesKeepTheirNames) {
    DoorNode n(LineKind::Pipes);
    fs::rename(n.Dirs.Host("PLAYER.DAT"), n.Dirs.Host("player.dat"));
    fs::rename(n.Dirs.Host("INFO.1"), n.Dirs.Host("Info.1"));
    n.StartNode1();
    ASSERT_TRUE(AnswerUntilExit(n.Run, PoorBoxVisit, 30s)) << n.Run.Sent;
    EXPECT_EQ(n.Run.ExitCode(), 0) << n.Errors();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(n.Dirs.HostDir.Path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Info.1", "player.dat"}));
    EXPECT_EQ(int{ReadPlayerRecord(n.Dirs.Host("player.dat"), Player).Gold}, 1300);
    bool clean = false;
    std::vector<std::string> lines = CrLfLines(ReadWholeFile(n.Dirs.Host("Info.1")), clean);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[2], "RIP NO") << "rewritten";
}

// A BBS that finds the program through PATH starts it with a bare name: the module's files are
// still the ones beside the program, whatever the working directory.
TEST(ProgramPath, BareNameFindsTheModuleDirectory) {
    DoorNode n(LineKind::Pipes);
    const std::string command =
        "cd / && PATH=" + n.Dirs.ModuleDir.Path + " exec ostrel 1 " + n.Dirs.HostDir.Path;
    StartProgram(n.Run, LineKind::Pipes, {"/bin/sh", "-c", command},
                 {"OSTREL_SEED=" + std::to_string(QuietSeed())});
    ASSERT_TRUE(AnswerUntilExit(n.Run, PoorBoxVisit, 30s)) << n.Run.Sent;
    EXPECT_EQ(n.Run.ExitCode(), 0) << n.Errors();
    EXPECT_EQ(int{ReadPlayerRecord(n.Dirs.Host("PLAYER.DAT"), Player).Gold}, 1300);
    EXPECT_EQ(ReadWholeFile(n.Dirs.ModuleDir.File("osplayer.dat")).size(), 4350u);
    EXPECT_TRUE(fs::exists(n.Dirs.ModuleDir.File("ostrtime.dat")));
}

// Settings of the caller's line misspelt where the BBS starts LORD: the visit log names them and
// the visit goes on without them, the line's bytes as they are.
TEST(MisspeltSettings, AreLoggedAndTheVisitGoesOnWithout) {
    DoorNode n(LineKind::Pipes);
    StartProgram(n.Run, LineKind::Pipes, {n.Dirs.Program(), "1", n.Dirs.HostDir.Path},
                 {"OSTREL_SEED=" + std::to_string(QuietSeed()), "OSTREL_TELNET=on",
                  "OSTREL_CHARSET=utf-16"});
    ASSERT_TRUE(AnswerUntilExit(n.Run, PoorBoxVisit, 30s)) << n.Run.Sent;
    EXPECT_EQ(n.Run.ExitCode(), 0) << n.Errors();
    EXPECT_EQ(int{ReadPlayerRecord(n.Dirs.Host("PLAYER.DAT"), Player).Gold}, 1300);
    EXPECT_EQ(n.Run.Sent.find('\xff'), std::string::npos) << "no telnet negotiation";
    EXPECT_NE(n.Run.Sent.find("\xda\xc4"), std::string::npos) << "the panel's box in CP437";
    const std::string log = ReadWholeFile(n.Dirs.ModuleDir.File("ostrel.log"));
    EXPECT_NE(log.find(": OSTREL_TELNET=\"on\" not understood (1 turns it on): off; "
                       "OSTREL_CHARSET=\"utf-16\" not understood (utf-8, auto or cp437): CP437\n"),
              std::string::npos)
        << log;
}

}  // namespace
