// The end of a run: the minutes written back, the forced exits and the kick, and how the
// shutdown behaves in the exit chain when something goes wrong on the way out.
#include <unistd.h>

#include "door/test_host_fixture.h"

namespace {

// Raised by the procedure below the door in the exit chain, so a test can tell whether the chain
// went on after the door's own hook. Running lowers it, as it outlives each run.
bool OuterExitRan = false;
void OuterExit() {
    OuterExitRan = true;
}

// A running door on node 1 for player 1 with `seconds` allowed, its exit procedure installed
// over OuterExit as start-up would, and the drop file read.
struct ShutdownTest : HostDirFixture {
    // Sets up by hand what start-up would leave. The drop file gets whole minutes, so 600 seconds
    // are stored as 10, and it must be written before ReadDropFile reads it back.
    void Running(bool local, int32_t seconds) {
        StartDoorForTest(local, seconds);
        OuterExitRan = false;
        ExitChain.ExitProc = OuterExit;
        // OuterExit has to be saved before the next line puts the door's hook in its place, or the
        // shutdown would have nothing to restore.
        DoorSession.SavedExitProc = ExitChain.ExitProc;
        ExitChain.ExitProc = DoorExitHook;
        DoorSession.DoorExitInstalled = true;
        DoorSession.HostDirectory = Host.Path;
        DoorSession.HostRecordPath = PlayerPath();
        DoorSession.DropFilePath = Host.File("INFO.1");
        WriteWholeFile(DoorSession.DropFilePath, MakeDropFile(1, seconds / 60, local ? 0 : 1));
        ReadDropFile();
    }
    // The stored record expected after a forced exit: memory with the two bytes cleared.
    static HostRecord Cleared(HostRecord r) {
        r.EmergencyClearA = 0;
        r.EmergencyClearB = 0;
        return r;
    }
};

TEST_F(ShutdownTest, MinutesWrittenBackAreTheWholeMinutesLeft) {
    struct Case {
        int64_t ElapsedMs;
        int32_t AddedSeconds;  // the operator's F7 (positive) or F8 (negative)
        const char* Line5;
    };
    // The limit is 600 s. After 185 s, 415 s are left, which is 6 whole minutes. Adding 120 s
    // would make 8 and removing them 4, yet 6 is expected: the operator's changes don't reach the
    // drop file. With 541 s gone, 59 s round down to 0, and an overrun of 100 s also gives 0, not
    // a negative number.
    const Case cases[] = {
        {185000, 0, "6"}, {185000, 120, "6"}, {185000, -120, "6"}, {541000, 0, "0"},
        {540000, 0, "1"}, {0, 0, "10"},       {700000, 0, "0"},    {599000, 0, "0"},
    };
    for (const Case& c : cases) {
        Running(true, 600);
        ClockAdvance(c.ElapsedMs);
        if (c.AddedSeconds > 0) AddTime(c.AddedSeconds);
        if (c.AddedSeconds < 0) RemoveTime(-c.AddedSeconds);
        ASSERT_EQ(RunWhole(DoorShutdown), 0);
        EXPECT_EQ(DropLines()[4], c.Line5) << c.ElapsedMs << " " << c.AddedSeconds;
        EXPECT_EQ(DropLines().size(), 14u);
    }
}

TEST_F(ShutdownTest, ForcedExitsClearTheTwoBytesAndWriteTheDropFile) {
    struct Case {
        void (*Exit)();
        const char* Message;
    };
    const Case cases[] = {{TimeLimitExit, "(*** Time limit exceeded ***)"},
                          {CarrierLostExit, "Carrier Dropped, returning TO BBS."},
                          {KeyboardTimeoutExit, "Keyboard Timeout!"}};
    for (const Case& c : cases) {
        Running(false, 600);
        // The case before left its own gold and cleared bytes on disk. Without fresh records, an
        // exit that saved nothing could still pass.
        WritePlayerFile(PlayerPath(), Records);
        StderrCapture console;
        int64_t start = MillisSinceMidnight();
        int code = RunWhole([&] {
            LoadHostRecord();
            // These two values exist only in memory, so finding them in the file proves that the
            // loaded record was written out.
            HostPlayerRecord.Gold = 777;
            HostPlayerRecord.Bytes129[3] = 0x42;
            c.Exit();
        });
        EXPECT_EQ(code, 0);
        // A forced exit lets at least a second pass before the run ends. At most 599 s of the 600
        // are then left, hence the 9 minutes expected below.
        EXPECT_GE(MillisSinceMidnight() - start, 1000);
        HostRecord want = Records[1];
        want.Gold = 777;
        want.Bytes129[3] = 0x42;
        EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), 1)), RecordBytes(Cleared(want)));
        EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), 0)), RecordBytes(Records[0]));
        EXPECT_FALSE(DoorSession.HostRecordLoaded);
        EXPECT_EQ(console.Text(), std::string("\n") + c.Message + "\n\n");
        // The message goes to the local console only; the caller's line never carries it.
        EXPECT_EQ(MemoryLineSent().find(c.Message), std::string::npos);
        EXPECT_EQ(DropLines()[4], "9");
        EXPECT_FALSE(Door.ComPort.Open);
        EXPECT_TRUE(OuterExitRan);
        EXPECT_EQ(ExitChain.ExitProc, nullptr);
    }
}

TEST_F(ShutdownTest, ForcedExitBeforeTheLoadSavesTheHostsOwnRecord) {
    Running(false, 600);
    // Junk in memory stands for a record never loaded. The exit must read the stored record before
    // it clears the two bytes, or this filling would end up in the player's file.
    std::memset(&HostPlayerRecord, 0x11, sizeof HostPlayerRecord);
    EXPECT_EQ(RunWhole(CarrierLostExit), 0);
    EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), 1)), RecordBytes(Cleared(Records[1])));
    EXPECT_EQ(DropLines()[4], "9");
}

TEST_F(ShutdownTest, KickSavesTheRecordWithTheTwoBytesUnchanged) {
    Running(false, 600);
    int code = RunWhole([] {
        LoadHostRecord();
        HostPlayerRecord.Charm = 99;
        KickToHost();
    });
    EXPECT_EQ(code, 0);
    HostRecord want = Records[1];
    want.Charm = 99;
    EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), 1)), RecordBytes(want));
    // The literal values show that the stored bytes were not zero to begin with; otherwise the
    // comparison above could not tell kept from cleared.
    EXPECT_EQ(ReadPlayerRecord(PlayerPath(), 1).EmergencyClearA, 5);
    EXPECT_EQ(ReadPlayerRecord(PlayerPath(), 1).EmergencyClearB, 1);
    EXPECT_NE(MemoryLineSent().find("\r\nReturning TO BBS, please stAND-by....\r\n"),
              std::string::npos);
    // Unlike the forced exits, the kick uses up no second before the minutes are worked out, so
    // all 10 remain.
    EXPECT_EQ(DropLines()[4], "10");
}

TEST_F(ShutdownTest, EndBeforeTheLoadLeavesPlayerFileAlone) {
    Running(true, 600);
    const std::string before = ReadWholeFile(PlayerPath());
    EXPECT_EQ(RunWhole([] { Halt(0); }), 0);
    EXPECT_EQ(ReadWholeFile(PlayerPath()), before);
    EXPECT_EQ(DropLines()[4], "10");
    EXPECT_TRUE(OuterExitRan);
}

TEST_F(ShutdownTest, DropFileThatCannotBeWrittenEndsTheShutdownThere) {
    Running(false, 600);
    const std::string before = ReadWholeFile(Host.File("INFO.1"));
    StderrCapture console;
    // Armed only after Running and the read above have used the file, so the open that fails
    // belongs to the shutdown.
    FaultArm(FileOp::Open, 1, DosAccessDenied);
    // The run ends with 0 although 3 was asked for: the failed write replaces the exit code.
    EXPECT_EQ(RunWhole([] { Halt(3); }), 0);
    FaultClear();
    EXPECT_EQ(console.Text(), "The INFO.* file was ** NOT ** found!!!\n");
    EXPECT_EQ(ReadWholeFile(Host.File("INFO.1")), before);
    EXPECT_TRUE(OuterExitRan);
    EXPECT_EQ(ExitChain.ExitProc, nullptr);
}

TEST_F(ShutdownTest, FileErrorWhileSavingStopsWithItsNumberAndTheChainGoesOn) {
    Running(true, 600);
    EXPECT_EQ(RunWhole([] {
                  LoadHostRecord();
                  // With the record loaded but its file gone, the save fails with 2, the DOS
                  // number for a file not found, which takes the place of Halt's 0. The save must
                  // not create the file anew.
                  std::remove(DoorSession.HostRecordPath.c_str());
                  Halt(0);
              }),
              2);
    EXPECT_EQ(ExitChain.RunErrorCode, 2);
    EXPECT_TRUE(OuterExitRan);
    EXPECT_FALSE(FileExistsOnDisk(PlayerPath()));
    EXPECT_EQ(ExitChain.ExitProc, nullptr);
}

TEST_F(ShutdownTest, DirectCallUnhooksAndRunsOnce) {
    Running(false, 600);
    EXPECT_EQ(RunWhole([this] {
                  LoadHostRecord();
                  DoorShutdown();
                  EXPECT_EQ(ExitChain.ExitProc, OuterExit);
                  EXPECT_FALSE(Door.ComPort.Open);
                  // A second shutdown would rewrite the drop file, so the marker survives only if
                  // the hook returns without doing its work again.
                  WriteWholeFile(Host.File("INFO.1"), "marker");
                  DoorExitHook();  // a second way in does nothing more
                  Halt(0);
              }),
              0);
    EXPECT_EQ(ReadWholeFile(Host.File("INFO.1")), "marker");
    EXPECT_TRUE(OuterExitRan);
}

TEST_F(ShutdownTest, StuckLineDoesNotHoldUpTheEnd) {
    Running(false, 600);
    // A room of 0 set here means that the line takes no bytes at all, so the text stays queued and
    // the shutdown must give up on it.
    MemoryLineSetRoom(0);
    EXPECT_EQ(RunWhole([] {
                  PrintLn("still waiting in the buffer");
                  Halt(0);
              }),
              0);
    EXPECT_EQ(MemoryLineSent().find("still waiting"), std::string::npos);
    EXPECT_FALSE(Door.ComPort.Open);
    EXPECT_EQ(DropLines()[4], "10");
}

TEST_F(ShutdownTest, WatchdogsFireWhileTheLineIsFull) {
    // With 60 s allowed the time limit runs out first; with 3600 s the keyboard timer does.
    const std::pair<int32_t, const char*> cases[] = {
        {60, "(*** Time limit exceeded ***)"},
        {3600, "Keyboard Timeout!"},
    };
    for (const auto& [seconds, message] : cases) {
        Running(false, seconds);
        WritePlayerFile(PlayerPath(), Records);
        MemoryLineSetRoom(0);
        Door.PagingEnabled = false;  // no <More> wait: the output alone must fill the line
        StderrCapture console;
        EXPECT_EQ(RunWhole([] {
                      // Each line is 70 characters plus CR and LF, 7200 bytes in all. Nothing
                      // drains, so the output ends up waiting for room, and the timers must be
                      // checked during that wait.
                      for (int i = 0; i < 100; ++i) PrintLn(std::string(70, 'x'));
                  }),
                  0);
        EXPECT_EQ(MemoryLineSent(), "");
        EXPECT_NE(console.Text().find(message), std::string::npos) << message;
        EXPECT_EQ(ReadPlayerRecord(PlayerPath(), 1).EmergencyClearB, 0);
    }
}

TEST_F(ShutdownTest, LocalEndLeavesAClearScreenInGreyOnBlack) {
    Running(true, 600);
    EXPECT_EQ(RunWhole([] {
                  // Yellow on blue differs from the final grey on black, so the checks below can't
                  // pass on colours left untouched.
                  SetColour(14, 1);
                  PrintLn("some text on the local screen");
                  Halt(0);
              }),
              0);
    for (int row = 1; row <= ScreenRows; ++row) EXPECT_EQ(ScreenRowText(row), std::string(80, ' '));
    EXPECT_EQ(Screen.TextAttr & 0x0F, 7);
    EXPECT_EQ(MemoryLineSent(), "");
}

}  // namespace
