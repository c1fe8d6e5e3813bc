// The start-up sequence: the time allowed, plain or ANSI output, the port, the credit panel
// and how start-up ends when the drop file or the port is wrong.
#include <unistd.h>

#include <regex>

#include "door/test_host_fixture.h"

namespace {

// Runs the door's start-up against a temporary host directory and checks what it leaves in the
// door state, on the screen, on the in-memory line and in the host's files. Start writes the drop
// file and hands a body to RunBody. The usual body, StartAndKeep, copies the globals as soon as
// DoorStart returns, because the end of the run changes them again. Tests of a normal start read
// those copies, while tests of an early end check that Started stayed false and look at the live
// state and the files. A test that runs several cases calls Fresh before each further start.
const std::string TopBorder = "\xDA" + std::string(33, '\xC4') + "\xBF";
const std::string BottomBorder = "\xC0" + std::string(33, '\xC4') + "\xD9";

// In code page 437, 0xB3 is the vertical box line, which joins the corners and lines of the two
// borders. A text of 33 characters gives 35 cells, as wide as a border.
std::string Framed(const std::string& text) {
    return "\xB3" + text + "\xB3";
}

// Door state and screen right after DoorStart returned.
DoorState AfterStart;
// Copies are needed because the run goes on to its shutdown before RunBody returns: the port, for
// example, is open in AfterStart but closed in Door by the time a test looks.
SessionState SessionAfterStart;
ScreenState ScreenAfterStart;
// Set last in StartAndKeep, so true means that DoorStart returned and the three copies are valid.
bool Started = false;

// RunBody takes a plain function without arguments, so the results leave through the globals
// above.
void StartAndKeep() {
    DoorStart();
    AfterStart = Door;
    SessionAfterStart = DoorSession;
    ScreenAfterStart = Screen;
    Started = true;
}

// Rows and columns count from 1 here and from 0 in Cells, so column 22 of row 1 is Cells[0][21].
// Columns 22 to 56 are the 35 cells of the panel with its frame.
std::string PanelCells(const ScreenState& s, int row) {
    std::string text;
    for (int x = 22; x <= 56; ++x) text += static_cast<char>(s.Cells[row - 1][x - 1].Ch);
    return text;
}

struct StartupTest : HostDirFixture {
    void SetUp() override {
        HostDirFixture::SetUp();
        Started = false;
        Door.ModuleName = "Chapel of St Ostrel";
        Door.ModuleVersion = "1.3";
    }
    // Back to the state at program start between the cases of one test.
    void Fresh() {
        // Has to come first, since the arguments and the module name set below must outlast it.
        // The player file is written again because an earlier run may have changed its records;
        // the drop file is left to Start.
        ResetAll();
        ScreensAtWaits().clear();
        Started = false;
        DoorSession.Args = {"/opt/door/ostrel", "1", Host.Path};
        Door.ModuleName = "Chapel of St Ostrel";
        WritePlayerFile(PlayerPath(), Records);
    }
    // Writes INFO.1, which fits the node number "1" in the arguments; a test for another node has
    // to write its own file. The result is 0 for an early end too, so it can't replace the check
    // of Started.
    int Start(const std::string& drop, void (*body)() = StartAndKeep) {
        WriteWholeFile(Host.File("INFO.1"), drop);
        Timing.BeforeWaitHook = CaptureScreenAtWait;
        return RunBody(body);
    }
};

TEST(CreditLines, AreThirtyThreeCharactersEach) {
    // The frame leaves exactly 33 cells inside, so a longer or shorter line would shift the right
    // border.
    for (const char* line : CreditLines) EXPECT_EQ(std::string(line).size(), 33u) << line;
}

TEST_F(StartupTest, PanelRowsOnTheLocalScreen) {
    ASSERT_EQ(Start(MakeDropFile(1, 30, 0)), 0);
    ASSERT_TRUE(Started);
    EXPECT_EQ(PanelCells(ScreenAfterStart, 1), TopBorder);
    EXPECT_EQ(PanelCells(ScreenAfterStart, 2), Framed("         Compiled using          "));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PanelCells(ScreenAfterStart, 3 + i), Framed(CreditLines[i]));
    EXPECT_EQ(PanelCells(ScreenAfterStart, 6), BottomBorder);
    EXPECT_EQ(PanelCells(ScreenAfterStart, 7), std::string(35, ' '));
    EXPECT_EQ(ScreenAfterStart.Cells[0][21].Attr, 0x40);  // black on red
    // Columns 21 and 57, the cells on either side of the frame, must stay blank.
    EXPECT_EQ(ScreenAfterStart.Cells[0][20].Ch, ' ');
    EXPECT_EQ(ScreenAfterStart.Cells[0][56].Ch, ' ');
    EXPECT_EQ(ScreenAfterStart.TextAttr, 0x0F);  // bright white on black afterwards
    // Row 25 is kept out of the text window for the status line.
    EXPECT_EQ(ScreenAfterStart.WinTop, 1);
    EXPECT_EQ(ScreenAfterStart.WinBottom, 24);
    EXPECT_EQ(ScreenAfterStart.WinRight, 80);
}

TEST_F(StartupTest, PanelGoesToTheCallerToo) {
    ASSERT_EQ(Start(MakeDropFile(1, 30, 1)), 0);
    const std::string& sent = MemoryLineSent();
    EXPECT_NE(sent.find(TopBorder), std::string::npos);
    EXPECT_NE(sent.find(Framed("         Compiled using          ")), std::string::npos);
    EXPECT_NE(sent.find(Framed(CreditLines[2])), std::string::npos);
    EXPECT_NE(sent.find(BottomBorder), std::string::npos);
    // Relies on the checks above: a missing bottom border would give npos, the largest value, and
    // pass this comparison.
    EXPECT_LT(sent.find(TopBorder), sent.find(BottomBorder));
}

TEST_F(StartupTest, PanelEndsWithAHalfSecondPause) {
    StartDoorForTest(true);
    // Read after the door has started, so that only the panel's own time is measured.
    int64_t start = MillisSinceMidnight();
    ASSERT_EQ(RunBody(ShowCreditPanel), 0);
    EXPECT_EQ(MillisSinceMidnight() - start, 500);
}

TEST_F(StartupTest, TimeAllowedIsCappedAtADay) {
    // Seconds allowed, and the ticks they make (a day at most).
    const int32_t cases[][3] = {
        {2000, 86400, TicksPerDay}, {1440, 86400, TicksPerDay}, {90, 5400, 98315}, {1, 60, 1092}};
    // Minutes become seconds and then ticks by 1675 / 92, rounded down: 90 minutes are 5400 s, and
    // 5400 x 1675 / 92 gives 98315. 2000 minutes would be 120000 s and are cut to 86400.
    for (const auto& [minutes, seconds, ticks] : cases) {
        Fresh();
        ASSERT_EQ(Start(MakeDropFile(1, minutes, 0)), 0) << minutes;
        Timer want;
        TimerSet(want, seconds);
        // Checks the table itself against TimerSet before the door's timers are compared with it.
        ASSERT_EQ(want.End - want.Start, ticks);
        EXPECT_EQ(AfterStart.TimeLimitTimer.End - AfterStart.TimeLimitTimer.Start, ticks);
        EXPECT_EQ(AfterStart.MinutesTimer.End - AfterStart.MinutesTimer.Start, ticks);
        // Restarted after the panel's pause.
        EXPECT_EQ(TimerRemaining(AfterStart.KeyboardTimer), 180);
        // The time limit already runs while the panel is shown, so the pause counts against the
        // caller's time but not against the keyboard timeout.
        EXPECT_LT(AfterStart.TimeLimitTimer.Start, AfterStart.KeyboardTimer.Start);
        EXPECT_EQ(AfterStart.TimeLeftCountdown, 10);
    }
}

TEST_F(StartupTest, GraphicsModeAndAnsi) {
    struct Case {
        int Port;
        int Graphics;
        uint8_t Mode;
        bool Ansi;
    };
    // ANSI follows the value as read, and only 1 turns it off. The stored mode is 3 for other
    // values, and also for a local 1, which therefore ends up as mode 3 with plain output.
    const Case cases[] = {{1, 0, 3, true},  {1, 2, 3, true},  {1, 7, 3, true}, {1, 3, 3, true},
                          {1, 1, 1, false}, {0, 1, 3, false}, {0, 0, 3, true}};
    for (const Case& c : cases) {
        Fresh();
        ASSERT_EQ(Start(MakeDropFile(1, 30, c.Port, c.Graphics)), 0);
        EXPECT_EQ(AfterStart.Drop.GraphicsMode, c.Mode) << c.Port << " " << c.Graphics;
        EXPECT_EQ(AfterStart.AnsiEnabled, c.Ansi) << c.Port << " " << c.Graphics;
        // The second line of the drop file holds the mode as settled, not as read: a file that
        // came with 7 ends with 3.
        EXPECT_EQ(DropLines()[1], std::to_string(c.Mode));
    }
}

TEST_F(StartupTest, PlainOutputSendsNoColour) {
    const std::string blackOnRed = "\x1b[0;30;41m";
    ASSERT_EQ(Start(MakeDropFile(1, 30, 1, 3)), 0);
    // Shows that the sequence is sent with ANSI on, so that its absence below means something.
    EXPECT_NE(MemoryLineSent().find(blackOnRed), std::string::npos);
    Fresh();
    ASSERT_EQ(Start(MakeDropFile(1, 30, 1, 1)), 0);
    EXPECT_EQ(MemoryLineSent().find(blackOnRed), std::string::npos);
    // Matches every colour sequence, whatever its numbers, but no other escape sequence.
    EXPECT_FALSE(std::regex_search(MemoryLineSent(), std::regex("\x1b\\[[0-9;]*m")));
    EXPECT_NE(MemoryLineSent().find(TopBorder), std::string::npos);
}

TEST_F(StartupTest, PortAndDriver) {
    struct Case {
        int Port;
        bool Fossil;
        bool Local;
        uint8_t Index;
        const char* Label;
        uint8_t Method;
    };
    // The index is the port number less one, so port 8 gives 7; the local port 0 shares index 0
    // with port 1. The method follows the driver, 3 for Fossil and 1 for UART.
    const Case cases[] = {{0, true, true, 0, "Fossil", 3},
                          {1, true, false, 0, "Fossil", 3},
                          {2, false, false, 1, "UART", 1},
                          {8, false, false, 7, "UART", 1}};
    for (const Case& c : cases) {
        Fresh();
        ASSERT_EQ(Start(MakeDropFile(1, 30, c.Port, 3, c.Fossil)), 0);
        EXPECT_EQ(AfterStart.LocalMode, c.Local) << c.Port;
        EXPECT_EQ(SessionAfterStart.PortIndex, c.Index) << c.Port;
        EXPECT_EQ(AfterStart.DriverLabel, c.Label) << c.Port;
        EXPECT_EQ(SessionAfterStart.CommMethod, c.Method) << c.Port;
        EXPECT_EQ(AfterStart.ComPort.Open, !c.Local) << c.Port;
        if (!c.Local) {
            // A modem hangs up when DTR drops, so closing the port must leave the caller connected
            // for the host.
            EXPECT_FALSE(AfterStart.ComPort.DropDtrOnClose);
        }
        EXPECT_EQ(MemoryLineSent().empty(), c.Local) << c.Port;
        // Closed at the end.
        EXPECT_FALSE(Door.ComPort.Open);
    }
}

TEST_F(StartupTest, PortNineEndsSilentlyAfterTheDropFileWasRead) {
    ASSERT_EQ(Start(MakeDropFile(1, 30, 9)), 0);
    EXPECT_FALSE(Started);
    EXPECT_EQ(MemoryLineSent(), "");
    EXPECT_FALSE(Door.ComPort.Open);
    EXPECT_TRUE(DoorSession.DropFileRead);
    // The shutdown still runs although DoorStart never returned to the body.
    EXPECT_TRUE(DoorSession.ShutdownDone);
    std::vector<std::string> lines = DropLines();
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[8], "9");
    EXPECT_EQ(lines[4], "30");
    EXPECT_EQ(ScreensAtWaits().find("Async"), std::string::npos);
}

TEST_F(StartupTest, NodeZeroShowsAsOne) {
    DoorSession.Args[1] = "0";
    // Start isn't used here because it would write INFO.1, while argument "0" makes the door look
    // for INFO.0.
    WriteWholeFile(Host.File("INFO.0"), MakeDropFile(2, 30, 0));
    Timing.BeforeWaitHook = CaptureScreenAtWait;
    ASSERT_EQ(RunBody(StartAndKeep), 0);
    EXPECT_EQ(AfterStart.NodeNumber, 1);
    EXPECT_EQ(SessionAfterStart.NodeText, "0");
    EXPECT_EQ(AfterStart.Drop.PlayerNumber, 2);
}

TEST_F(StartupTest, NoTimeLeftEndsWhileThePanelIsSent) {
    const int port = 1;
    // INT32_MIN is here because 60 times that value doesn't fit in 32 bits; the outcome must be
    // the same as for -1.
    for (int minutes : {-1, -100000, INT32_MIN}) {
        Fresh();
        // A new capture for each case, since the text is compared as a whole.
        StderrCapture console;
        ASSERT_EQ(Start(MakeDropFile(1, minutes, port)), 0);
        EXPECT_FALSE(Started);
        EXPECT_EQ(MemoryLineSent().find(BottomBorder), std::string::npos) << minutes;
        EXPECT_EQ(console.Text(), "\n(*** Time limit exceeded ***)\n\n");
        HostRecord stored = ReadPlayerRecord(PlayerPath(), 1);
        EXPECT_EQ(stored.EmergencyClearA, 0);
        EXPECT_EQ(stored.EmergencyClearB, 0);
        EXPECT_EQ(int{stored.Gold}, int{Records[1].Gold});
        // The negative time goes back to the host as 0.
        EXPECT_EQ(DropLines()[4], "0");
    }
}

// A timer of length 0 expires only once the clock has moved past its end tick. The whole panel
// therefore still goes out, unlike with a negative time, and the pause after it uses up the limit.
TEST_F(StartupTest, ZeroMinutesEndBeforeAnythingAfterThePanel) {
    StderrCapture console;
    ASSERT_EQ(Start(MakeDropFile(1, 0, 1),
                    [] {
                        DoorStart();
                        PrintLn("after the panel");
                    }),
              0);
    EXPECT_EQ(MemoryLineSent().find("after the panel"), std::string::npos);
    EXPECT_NE(MemoryLineSent().find(BottomBorder), std::string::npos);
    EXPECT_NE(console.Text().find("(*** Time limit exceeded ***)"), std::string::npos);
    EXPECT_EQ(ReadPlayerRecord(PlayerPath(), 1).EmergencyClearB, 0);
}

TEST_F(StartupTest, MissingDropFileEndsWithoutWritingOne) {
    ASSERT_EQ(Start(MakeDropFile(1, 30, 0)), 0);
    std::remove(Host.File("INFO.1").c_str());
    Fresh();
    StderrCapture console;
    // Calls RunBody directly, because Start would put the drop file back.
    ASSERT_EQ(RunBody(StartAndKeep), 0);
    EXPECT_FALSE(Started);
    EXPECT_EQ(console.Text(), "The INFO.* file was ** NOT ** found!!!\n");
    EXPECT_NE(access(Host.File("INFO.1").c_str(), F_OK), 0);
    // Fresh has just written the records, so equal bytes mean that this run left the player alone.
    EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), 1)), RecordBytes(Records[1]));
}

TEST_F(StartupTest, UsageEndsBeforeAnyShutdown) {
    // Leaves the program name and the node but no host path, which is too few arguments to start.
    DoorSession.Args.resize(2);
    ASSERT_EQ(Start(MakeDropFile(1, 30, 0)), 0);
    EXPECT_FALSE(Started);
    EXPECT_FALSE(DoorSession.ShutdownDone);
    EXPECT_FALSE(DoorSession.DropFileRead);
    EXPECT_EQ(ReadWholeFile(Host.File("INFO.1")), MakeDropFile(1, 30, 0));
}

bool OuterExitRan = false;
void OuterExit() {
    OuterExitRan = true;
}

TEST_F(StartupTest, DoorExitHookSitsAboveTheTransportStep) {
    OuterExitRan = false;
    ExitChain.ExitProc = OuterExit;
    ASSERT_EQ(Start(MakeDropFile(1, 30, 1)), 0);
    EXPECT_EQ(SessionAfterStart.DoorExitInstalled, true);
    EXPECT_NE(SessionAfterStart.SavedExitProc, nullptr);
    // Hooks run in the reverse order of their installation: the door's first, then the
    // transport's, which it saved, and OuterExit last.
    EXPECT_NE(SessionAfterStart.SavedExitProc, OuterExit);  // the transport's step came in between
    EXPECT_TRUE(OuterExitRan);
    EXPECT_TRUE(DoorSession.ShutdownDone);
    EXPECT_EQ(ExitChain.ExitProc, nullptr);
}

TEST(VisitRun, WholeVisitThroughTheModuleEntry) {
    Visit visit;
    WritePlayerFile(visit.HostDir.File("PLAYER.DAT"),
                    {MakeHostRecord("Gawain", 3, 100), MakeHostRecord("Morgana", 7, 900)});
    WriteWholeFile(visit.HostDir.File("INFO.1"), MakeDropFile(1, 20, 1));
    // Queued before the run, so the key is already waiting when the visit first reads one.
    MemoryLineFeed("N");
    EXPECT_EQ(visit.Run(), 0);
    EXPECT_EQ(DoorSession.ProgramDirectory, visit.ModuleDir.Path);
    EXPECT_NE(visit.Sent().find(Framed("         Compiled using          ")), std::string::npos);
    // The visit's pauses used part of the first minute.
    EXPECT_EQ(SplitCrLf(ReadWholeFile(visit.HostDir.File("INFO.1")))[4], "19");
    // A visit that ran through leaves 1 here, where a start-up out of time leaves 0.
    EXPECT_EQ(ReadPlayerRecord(visit.HostDir.File("PLAYER.DAT"), 1).EmergencyClearB, 1);
    ResetAll();
}

}  // namespace
