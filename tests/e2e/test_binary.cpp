// The real program as a BBS starts it, over the FOSSIL line (a pipe pair or a socket pair) and
// the serial driver (a pty): the start-up stops and their exit codes, a whole visit, and the
// ends of a run when the caller hangs up or the BBS sends a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "e2e/program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int Player = 1;
constexpr int Players = 3;

// The line as the host wrote it; line 3 is in a form the program writes back as "RIP NO", so a
// rewritten file can be told from the original.
std::vector<std::string> HostDropLines(LineKind kind) {
    return {std::to_string(Player),
            "3",
            "rip no",
            "FAIRY NO",
            "30",
            "Gawain",
            "John",
            "Smith",
            "1",
            "14400",
            "38400",
            kind == LineKind::Pty ? "INTERNAL" : "FOSSIL",
            "REGISTERED",
            "CLEAN MODE OFF"};
}

// Level 3 with 300 gold in all: the poor box gives 1,200 on the way out.
std::vector<HostRecord> HostPlayers() {
    std::vector<HostRecord> records;
    for (int i = 0; i < Players; ++i)
        records.push_back(MakeHostRecord("Knight" + std::to_string(i), 3, 100));
    return records;
}

struct Node {
    ProgramDirs Dirs;
    LineKind Kind;
    ProgramRun Run;
    std::string PlayerFile;  // PLAYER.DAT as written before the run

    explicit Node(LineKind kind, std::vector<std::string> drop = {}) : Kind(kind) {
        WritePlayerFile(Dirs.Host("PLAYER.DAT"), HostPlayers());
        PlayerFile = ReadWholeFile(Dirs.Host("PLAYER.DAT"));
        WriteWholeFile(Dirs.Host("INFO.1"), DropText(drop.empty() ? HostDropLines(kind) : drop));
    }

    void Start(const std::vector<std::string>& params) {
        std::vector<std::string> argv{Dirs.Program()};
        argv.insert(argv.end(), params.begin(), params.end());
        StartProgram(Run, Kind, argv, {"OSTREL_SEED=" + std::to_string(QuietSeed())});
    }
    void StartNode1() { Start({"1", Dirs.HostDir.Path}); }

    std::string Errors() const {
        std::string text = Run.Errors();
        std::erase(text, '\r');
        return text;
    }
};

// The drop file as the program writes it back: line 3 in its canonical form, line 5 the minutes
// left, which is one of `minutes`.
void ExpectDropRewritten(const Node& n, const std::vector<std::string>& before,
                         std::initializer_list<const char*> minutes) {
    bool clean = false;
    std::vector<std::string> lines = CrLfLines(ReadWholeFile(n.Dirs.Host("INFO.1")), clean);
    EXPECT_TRUE(clean) << "every line ends in CR LF";
    ASSERT_EQ(lines.size(), 14u);
    std::vector<std::string> expected = before;
    expected[2] = "RIP NO";
    bool known = false;
    for (const char* m : minutes) known = known || lines[4] == m;
    EXPECT_TRUE(known) << "minutes written back: " << lines[4];
    expected[4] = lines[4];
    EXPECT_EQ(lines, expected);
}

// The player saved as gone: bytes 155 and 170 of the record are 0 and nothing else changed.
void ExpectSavedNotOnline(const Node& n) {
    std::vector<HostRecord> expected = HostPlayers();
    expected[Player].EmergencyClearA = 0;
    expected[Player].EmergencyClearB = 0;
    std::string bytes(Players * sizeof(HostRecord), '\0');
    std::memcpy(bytes.data(), expected.data(), bytes.size());
    const std::string saved = ReadWholeFile(n.Dirs.Host("PLAYER.DAT"));
    ASSERT_EQ(saved.size(), bytes.size());
    EXPECT_EQ(saved[Player * HostRecordSize + 155], 0);
    EXPECT_EQ(saved[Player * HostRecordSize + 170], 0);
    EXPECT_EQ(saved, bytes) << "no other byte changes";
}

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
    Node n(kind, drop);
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
// A whole visit: in, straight out, and the poor box on the way.

const std::vector<Answer> PlainVisit = {
    {"enter the chapel?", "Y"}, {"MORE", " "}, {"<More>", " "}, {"What is your wish", "L"}};

class WholeVisit : public ::testing::TestWithParam<LineKind> {};

TEST_P(WholeVisit, SavesTheRecordAndRewritesTheDropFile) {
    Node n(GetParam());
    n.StartNode1();
    ASSERT_TRUE(AnswerUntilExit(n.Run, PlainVisit, 30s)) << n.Run.Sent;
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
    if (n.Run.Slave >= 0) {
        // The terminal line is left as the host had it; only the hang-up on close stays off.
        termios after{};
        ASSERT_EQ(tcgetattr(n.Run.Slave, &after), 0);
        const termios& before = n.Run.SlaveBefore;
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag & ~tcflag_t(HUPCL), before.c_cflag & ~tcflag_t(HUPCL));
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, WholeVisit,
                         ::testing::Values(LineKind::Pipes, LineKind::Pty, LineKind::PtyStdio),
                         [](const auto& info) { return std::string(LineName(info.param)); });

// A host directory copied from DOS names its files in lower or mixed case: they are found, and
// the rewritten ones keep their names.
TEST(DosNames, HostFilesKeepTheirNames) {
    Node n(LineKind::Pipes);
    fs::rename(n.Dirs.Host("PLAYER.DAT"), n.Dirs.Host("player.dat"));
    fs::rename(n.Dirs.Host("INFO.1"), n.Dirs.Host("Info.1"));
    n.StartNode1();
    ASSERT_TRUE(AnswerUntilExit(n.Run, PlainVisit, 30s)) << n.Run.Sent;
    EXPECT_EQ(n.Run.ExitCode(), 0) << n.Errors();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(n.Dirs.HostDir.Path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Info.1", "player.dat"}));
    EXPECT_EQ(ReadPlayerRecord(n.Dirs.Host("player.dat"), Player).Gold, 1300);
    bool clean = false;
    std::vector<std::string> lines = CrLfLines(ReadWholeFile(n.Dirs.Host("Info.1")), clean);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[2], "RIP NO") << "rewritten";
}

// ---------------------------------------------------------------------------------------------
// The caller gone in the middle of a scene: the line closed, or the BBS's signals.

struct GoneCase {
    const char* Name;
    LineKind Kind;
    int Signal;  // 0: the caller closes the line
    int Then;    // a second signal while the first end is under way, or 0
};

const GoneCase GoneCases[] = {
    {"PipesClosed", LineKind::Pipes, 0, 0},
    {"SocketClosed", LineKind::Socket, 0, 0},
    {"SerialPtyClosed", LineKind::Pty, 0, 0},
    {"StdioPtyClosed", LineKind::PtyStdio, 0, 0},
    {"Hangup", LineKind::Pipes, SIGHUP, 0},
    {"Terminate", LineKind::Socket, SIGTERM, 0},
    // As BBS packages do: SIGHUP, then SIGTERM while the first is being dealt with.
    {"HangupThenTerminate", LineKind::Pipes, SIGHUP, SIGTERM},
};

void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.Name;
}

class CallerGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(CallerGone, SavesThePlayerAsNoLongerOnline) {
    const GoneCase& c = GetParam();
    Node n(c.Kind);
    n.StartNode1();
    size_t at = n.Run.WaitFor("enter the chapel?", 0, 15s);
    ASSERT_NE(at, std::string::npos) << n.Run.Sent;
    n.Run.Type("Y");
    // The hall's opening scene, waiting at its pause.
    ASSERT_NE(n.Run.WaitFor("MORE", at, 10s), std::string::npos) << n.Run.Sent;
    const auto gone = std::chrono::steady_clock::now();
    if (c.Signal == 0)
        n.Run.HangUp();
    else
        kill(n.Run.Pid, c.Signal);
    if (c.Then != 0) {
        n.Run.Pump(300);
        if (n.Run.Running()) kill(n.Run.Pid, c.Then);
    }
    ASSERT_TRUE(n.Run.WaitExit(10s)) << "still running";
    // The BBS sends SIGKILL a few seconds after its SIGHUP.
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 3s);
    EXPECT_EQ(n.Run.ExitCode(), 0);
    EXPECT_NE(n.Errors().find("Carrier Dropped, returning TO BBS."), std::string::npos)
        << n.Errors();

    ExpectSavedNotOnline(n);
    ExpectDropRewritten(n, HostDropLines(c.Kind), {"29", "30"});
    const std::string daily = ReadWholeFile(n.Dirs.ModuleDir.File("osplayer.dat"));
    ASSERT_EQ(daily.size(), 4350u);
    EXPECT_EQ(daily[29 * Player + 23], 1) << "the player had entered the hall";
    EXPECT_FALSE(fs::exists(n.Dirs.ModuleDir.File("wait")));
}

INSTANTIATE_TEST_SUITE_P(Ends, CallerGone, ::testing::ValuesIn(GoneCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A caller whose line takes nothing more: the program blocks with output pending, and a hang-up
// must still end it at once, the stuck output discarded.
TEST(StuckLine, HangupEndsARunThatCannotSend) {
    Node n(LineKind::Pipes);
    n.Run.PipeSize = 4096;
    n.StartNode1();
    std::this_thread::sleep_for(2500ms);  // nothing is read: the line fills and stays full
    ASSERT_EQ(waitpid(n.Run.Pid, &n.Run.Status, WNOHANG), 0) << "waiting for room on the line";
    const auto gone = std::chrono::steady_clock::now();
    kill(n.Run.Pid, SIGHUP);
    while (std::chrono::steady_clock::now() - gone < 10s &&
           waitpid(n.Run.Pid, &n.Run.Status, WNOHANG) != n.Run.Pid)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(n.Run.Running()) << "still running";
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 3s);
    EXPECT_EQ(n.Run.ExitCode(), 0);
    ExpectSavedNotOnline(n);
    ExpectDropRewritten(n, HostDropLines(LineKind::Pipes), {"29", "30"});
    EXPECT_FALSE(fs::exists(n.Dirs.ModuleDir.File("wait")));
}

}  // namespace
