// The real program as a BBS starts it, over the FOSSIL line (a pipe pair or a socket pair) and
// the serial driver (a pty): the start-up stops and their exit codes, a whole visit, and the
// ends of a run when the caller hangs up or the BBS sends a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>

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
    ModuleHost Dirs;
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

// ---------------------------------------------------------------------------------------------
// Start-up stops, on each driver.

enum class DropAfter { Unchanged, Rewritten, Absent };

struct StopCase {
    const char* Name;
    std::vector<std::string> Params;  // "HOST" is replaced by the host directory
    int DropPlayer;                   // line 1 of the drop file
    int DropPort;                     // line 9
    bool RemovePlayerFile;
    int Code;
    const char* Message;  // on standard error ("" for none at all)
    DropAfter Drop;
    bool PanelSent;  // the line was opened and the credit panel went out
};

const char Usage[] =
    "**** One or more of the required param strings are missing!!!! ****\n"
    "Make sure the following lines are in your 3RDPARTY.DAT file.\n"
    "Proper usage for this file is :\n"
    "Chapel of St Ostrel * C:\\LORDs\\Directory\n";

const StopCase StopCases[] = {
    {"TooFewParameters", {"1"}, Player, 1, false, 0, Usage, DropAfter::Unchanged, false},
    {"NodeNotANumber", {"one", "HOST"}, Player, 1, false, 0, "", DropAfter::Unchanged, false},
    {"NoDropFile",
     {"7", "HOST"},
     Player,
     1,
     false,
     0,
     "The INFO.* file was ** NOT ** found!!!",
     DropAfter::Absent,
     false},
    {"Port9", {"1", "HOST"}, Player, 9, false, 0, nullptr, DropAfter::Rewritten, false},
    {"NoPlayerFile",
     {"1", "HOST"},
     Player,
     1,
     true,
     2,
     "Runtime error 2",
     DropAfter::Rewritten,
     true},
    {"RecordPastTheEnd",
     {"1", "HOST"},
     Players,
     1,
     false,
     100,
     "Runtime error 100",
     DropAfter::Rewritten,
     true},
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.Name;
}

class StartupStop : public ::testing::TestWithParam<std::tuple<LineKind, StopCase>> {};

TEST_P(StartupStop, ExitCodeMessageAndFiles) {
    const auto& [kind, c] = GetParam();
    std::vector<std::string> drop = HostDropLines(kind);
    drop[0] = std::to_string(c.DropPlayer);
    drop[8] = std::to_string(c.DropPort);
    Node n(kind, drop);
    if (c.RemovePlayerFile) fs::remove(n.Dirs.Host("PLAYER.DAT"));
    const std::string dropBefore = ReadWholeFile(n.Dirs.Host("INFO.1"));
    std::vector<std::string> params = c.Params;
    for (std::string& p : params)
        if (p == "HOST") p = n.Dirs.HostDir.Path;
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
    EXPECT_EQ(n.Run.Sent.find("Runtime error"), std::string::npos);
    EXPECT_EQ(n.Run.Sent.find("INFO.*"), std::string::npos);
    EXPECT_EQ(n.Run.Sent.find("Compiled using") != std::string::npos, c.PanelSent)
        << n.Run.Sent.size() << " bytes sent";
    if (!c.PanelSent) {
        EXPECT_EQ(n.Run.Sent, "");
    }

    switch (c.Drop) {
        case DropAfter::Unchanged:
            EXPECT_EQ(ReadWholeFile(n.Dirs.Host("INFO.1")), dropBefore);
            break;
        case DropAfter::Rewritten:
            ExpectDropRewritten(n, drop, {"29", "30"});
            break;
        case DropAfter::Absent:
            EXPECT_FALSE(fs::exists(n.Dirs.Host("INFO.7")));
            EXPECT_EQ(ReadWholeFile(n.Dirs.Host("INFO.1")), dropBefore);
            break;
    }
    if (c.RemovePlayerFile)
        EXPECT_FALSE(fs::exists(n.Dirs.Host("PLAYER.DAT"))) << "PLAYER.DAT is never created";
    else
        EXPECT_EQ(ReadWholeFile(n.Dirs.Host("PLAYER.DAT")), n.PlayerFile) << "byte for byte";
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
}

INSTANTIATE_TEST_SUITE_P(Lines, WholeVisit, ::testing::Values(LineKind::Pipes, LineKind::Pty),
                         [](const auto& info) { return std::string(LineName(info.param)); });

// ---------------------------------------------------------------------------------------------
// The caller gone in the middle of a scene: the line closed, or the BBS's signals.

struct GoneCase {
    const char* Name;
    LineKind Kind;
    int Signal;  // 0: the caller closes the line
};

const GoneCase GoneCases[] = {
    {"PipesClosed", LineKind::Pipes, 0},
    {"SocketClosed", LineKind::Socket, 0},
    {"Hangup", LineKind::Pipes, SIGHUP},
    {"Terminate", LineKind::Socket, SIGTERM},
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
    if (c.Signal == 0)
        n.Run.HangUp();
    else
        kill(n.Run.Pid, c.Signal);
    ASSERT_TRUE(n.Run.WaitExit(10s)) << "still running";
    EXPECT_EQ(n.Run.ExitCode(), 0);
    EXPECT_NE(n.Errors().find("Carrier Dropped, returning TO BBS."), std::string::npos)
        << n.Errors();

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
    ExpectDropRewritten(n, HostDropLines(c.Kind), {"29", "30"});
    const std::string daily = ReadWholeFile(n.Dirs.ModuleDir.File("osplayer.dat"));
    ASSERT_EQ(daily.size(), 4350u);
    EXPECT_EQ(daily[29 * Player + 23], 1) << "the player had entered the hall";
    EXPECT_FALSE(fs::exists(n.Dirs.ModuleDir.File("wait")));
}

INSTANTIATE_TEST_SUITE_P(Ends, CallerGone, ::testing::ValuesIn(GoneCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
