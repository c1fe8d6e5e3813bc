// Whole visits in-process: the first run of a day, a player without a daily record, the enter
// prompt, and what every way out leaves in the daily file, the host file and the drop file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "frame_bytes.h"
#include "support/harness.h"

namespace {

// Every file the run opens for writing, through a wrap of the OS layer's open.
std::vector<std::string> OpenedForWriting;
int (*RealOpen)(const char*, int, int) = nullptr;
int RecordingOpen(const char* path, int flags, int mode) {
    if ((flags & O_ACCMODE) != O_RDONLY) OpenedForWriting.push_back(path);
    return RealOpen(path, flags, mode);
}
struct RecordWrites {
    RecordWrites() {
        OpenedForWriting.clear();
        RealOpen = Os.Open;
        Os.Open = RecordingOpen;
    }
    ~RecordWrites() { Os.Open = RealOpen; }
};

bool Written(const std::string& path) {
    return std::find(OpenedForWriting.begin(), OpenedForWriting.end(), path) !=
           OpenedForWriting.end();
}

// Positions of `parts` in `text`, each searched after the one before; npos when missing.
bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
        at = text.find(p, at);
        if (at == std::string::npos) return false;
        // The search goes on behind the match, so a text listed twice must also appear twice.
        at += p.size();
    }
    return true;
}

class EntryVisit : public ::testing::Test {
   protected:
    Visit V;
    std::vector<HostRecord> Players;
    void SetUp() override {
        // The loop includes 150, which makes 151 host players for 150 daily records: player 150 is
        // known to the host but has no daily record.
        for (int i = 0; i <= 150; ++i) {
            Players.push_back(MakeHostRecord("Player" + std::to_string(i), 10, 1500));
        }
        WritePlayerFile(V.HostDir.File("PLAYER.DAT"), Players);
    }
    void Prepare(int player) {
        WriteWholeFile(V.HostDir.File("INFO.1"), MakeDropFile(player, 30, 1));
    }
    std::string Daily() const { return ReadWholeFile(V.ModuleDir.File("osplayer.dat")); }
};

TEST_F(EntryVisit, FirstRunOfTheDayResetsCreatesAndFindsTheRecord) {
    Prepare(3);
    MemoryLineFeed("N");
    EXPECT_EQ(V.Run(), 0);
    const std::string sent = V.Sent();
    EXPECT_TRUE(InOrder(sent, {"S A I N T", "Maintenance mode engaged...\r\n",
                               "Creating player file...\r\n", "Do you want to enter the chapel?"}));
    EXPECT_EQ(sent.find("Something is wrong"), std::string::npos);
    const std::string daily = Daily();
    ASSERT_EQ(daily.size(), 4350u);
    EXPECT_EQ(daily.substr(1073, 29),
              std::string("\x06NoName\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x25\0\0\0\0\0\0n", 29));
    EXPECT_EQ(daily.substr(3 * 29, 29), RecordBytes("Player3", 3, NoFlags, 'n'));
    EXPECT_EQ(ReadWholeFile(V.ModuleDir.File("ostrtime.dat")), "2008\r\n1995-03-10\r\n");
    EXPECT_FALSE(FileExists(V.ModuleDir.File("wait")));
}

TEST_F(EntryVisit, SecondRunOfTheDayShowsNoMaintenance) {
    Prepare(3);
    // 2008 is the stamp of the day on which the visit runs, so no reset takes place and the file
    // prepared below survives.
    WriteWholeFile(V.ModuleDir.File("ostrtime.dat"), "2008\r\n");
    std::string daily(4350, '\0');
    for (int k = 0; k < 150; ++k) {
        daily.replace(29 * k, 29, RecordBytes("NoName", static_cast<uint16_t>(k), NoFlags, 'n'));
    }
    // This slot already has the player's own name, so the save writes back the same 29 bytes and
    // the whole file can be compared with what was prepared.
    daily.replace(29 * 3, 29, RecordBytes("Player3", 3, std::string("\1\1\0\0\0", 5), 'w'));
    WriteWholeFile(V.ModuleDir.File("osplayer.dat"), daily);
    MemoryLineFeed("n");
    EXPECT_EQ(V.Run(), 0);
    EXPECT_EQ(V.Sent().find("Maintenance"), std::string::npos);
    EXPECT_EQ(V.Sent().find("Creating"), std::string::npos);
    EXPECT_EQ(Daily(), daily);  // this day's flags still count
}

TEST_F(EntryVisit, PlayerWithoutADailyRecordIsWarnedAndGoesOn) {
    Prepare(150);
    PlatformSetup.ConsoleStderrCopy = true;
    MemoryLineFeed(" N");
    testing::internal::CaptureStderr();
    EXPECT_EQ(V.Run(), 0);
    const std::string local = testing::internal::GetCapturedStderr();
    const std::string sent = V.Sent();
    EXPECT_TRUE(
        InOrder(sent, {"Creating player file...\r\n",
                       "Something is wrong, I cannot find everything I need in my files!", "MORE",
                       "\r\n\r\n", "The cobbled lane", "Do you want to enter the chapel?"}));
    EXPECT_EQ(sent.find("PLEASE ERASE"), std::string::npos);
    EXPECT_NE(
        local.find("PLEASE ERASE OSPLAYER.DAT and TEMPLIST.DAT from:\n" + V.ModuleDir.Path + "\n"),
        std::string::npos);
    EXPECT_EQ(Daily().size(), 4350u);
    EXPECT_EQ(Daily().find("Player150"), std::string::npos);
}

// Two runs that differ only in the keys before N: the extra keys change nothing at all.
TEST(EnterPrompt, IgnoresKeysOtherThanYesAndNo) {
    std::string sent[2], host[2], daily[2];
    // The second string has a letter, a carriage return, a digit, a space, an escape and a q
    // before the N. The escape \x1b ends at the q because q is not a hexadecimal digit.
    const char* keys[2] = {"N", "x\r7 \x1bqN"};
    for (int i = 0; i < 2; ++i) {
        Visit v;
        WritePlayerFile(v.HostDir.File("PLAYER.DAT"),
                        {MakeHostRecord("Ann", 3, 10), MakeHostRecord("Bob", 4, 20)});
        WriteWholeFile(v.HostDir.File("INFO.1"), MakeDropFile(1, 30, 1));
        MemoryLineFeed(keys[i]);
        EXPECT_EQ(v.Run(), 0);
        sent[i] = v.Sent();
        host[i] = ReadWholeFile(v.HostDir.File("PLAYER.DAT"));
        daily[i] = ReadWholeFile(v.ModuleDir.File("osplayer.dat"));
    }
    // Equal output means that the ignored keys are neither echoed nor answered with a repeated
    // prompt.
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_EQ(host[1], host[0]);
    EXPECT_EQ(daily[1], daily[0]);
}

TEST_F(EntryVisit, NoAtThePromptSavesEverythingAsAfterAVisit) {
    Prepare(7);
    MemoryLineFeed("N");
    {
        RecordWrites record;
        EXPECT_EQ(V.Run(), 0);
    }
    EXPECT_EQ(Daily().substr(7 * 29, 29), RecordBytes("Player7", 7, NoFlags, 'n'));
    EXPECT_TRUE(Written(V.HostDir.File("PLAYER.DAT")));
    EXPECT_TRUE(Written(V.HostDir.File("INFO.1")));
    EXPECT_EQ(ReadWholeFile(V.HostDir.File("PLAYER.DAT")),
              std::string(reinterpret_cast<const char*>(Players.data()),
                          Players.size() * sizeof(HostRecord)));
    EXPECT_TRUE(DoorSession.ShutdownDone);
    EXPECT_FALSE(FileExists(V.ModuleDir.File("wait")));
}

// The hang-up comes while the hall's opening text is being sent, after EnteredToday is set.
TEST_F(EntryVisit, CarrierLossInTheHallKeepsTheFlagsSetSoFar) {
    // A first visit that ends at the prompt measures how many bytes are sent up to the end of the
    // question. The second visit has the same player and files and sends the same text that far,
    // so the count places the hang-up without a fixed number that each change of text would upset.
    size_t toPrompt = 0;
    {
        Visit probe;
        WritePlayerFile(probe.HostDir.File("PLAYER.DAT"), Players);
        WriteWholeFile(probe.HostDir.File("INFO.1"), MakeDropFile(4, 30, 1));
        MemoryLineFeed("N");
        ASSERT_EQ(probe.Run(), 0);
        const std::string question = "Do you want to enter the chapel?";
        toPrompt = probe.Sent().find(question);
        ASSERT_NE(toPrompt, std::string::npos);
        toPrompt += question.size();
    }
    Visit v;
    WritePlayerFile(v.HostDir.File("PLAYER.DAT"), Players);
    WriteWholeFile(v.HostDir.File("INFO.1"), MakeDropFile(4, 30, 1));
    MemoryLineFeed("Y");
    // A hundred bytes past the question the answer has been taken and the hall's text is under
    // way.
    MemoryLineHangUpAfter(toPrompt + 100);
    // A lost carrier is an ordinary way out: the run ends with 0, not with an error code.
    EXPECT_EQ(v.Run(), 0);
    ASSERT_NE(v.Sent().find("Remembering"), std::string::npos);
    const std::string daily = ReadWholeFile(v.ModuleDir.File("osplayer.dat"));
    // The first flag, EnteredToday, has reached the disk although the caller was cut off, so
    // hanging up does not win back the day's visit.
    EXPECT_EQ(daily.substr(4 * 29, 29),
              RecordBytes("Player4", 4, std::string("\1\0\0\0\0", 5), 'n'));
    EXPECT_FALSE(FileExists(v.ModuleDir.File("wait")));
    const HostRecord saved = ReadPlayerRecord(v.HostDir.File("PLAYER.DAT"), 4);
    EXPECT_EQ(saved.EmergencyClearA, 0);
    EXPECT_EQ(saved.EmergencyClearB, 0);
}

TEST_F(EntryVisit, AbandonedLockFromADeadNodeDoesNotStopTheRun) {
    Prepare(2);
    WriteWholeFile(V.ModuleDir.File("wait"), "");  // left by an older version: no holder named
    ClockAdvance((AbandonedLockSeconds + 5) * 1000);
    MemoryLineFeed("N");
    EXPECT_EQ(V.Run(), 0);
    EXPECT_EQ(Daily().substr(2 * 29, 29), RecordBytes("Player2", 2, NoFlags, 'n'));
    EXPECT_FALSE(FileExists(V.ModuleDir.File("wait")));
}

TEST_F(EntryVisit, MissingSceneTextEndsWithRunError2AndSavesTheHostRecord) {
    Prepare(1);
    ASSERT_EQ(unlink(V.ModuleDir.File("OSTRTEXT.DAT").c_str()), 0);
    {
        RecordWrites record;
        EXPECT_EQ(V.Run(), 2);
    }
    EXPECT_EQ(ExitChain.RunErrorCode, 2);
    EXPECT_TRUE(Written(V.HostDir.File("PLAYER.DAT")));
    EXPECT_FALSE(FileExists(V.ModuleDir.File("osplayer.dat")));  // the load never ran
}

// The fixed pauses of a first visit of the day, each right after its text, measured on the test
// clock: the credit panel, the logo, the daily reset and the new player file.
TEST_F(EntryVisit, EachFixedPauseComesAfterItsTextAndLastsItsTime) {
    Prepare(3);
    MemoryLineFeed("N");
    EXPECT_EQ(V.Run(), 0);
    const std::string sent = V.Sent();
    struct Expected {
        int Ms;
        std::string After;  // what was sent last before the pause, ANSI taken out
    };
    const Expected expected[] = {
        {500, "\xC0" + std::string(33, '\xC4') + "\xD9\r\n\r\n"},
        {1000, "Version 1.3\r\n"},
        {500, "\fMaintenance mode engaged...\r\n"},
        {500, "\r\nCreating player file...\r\n"},
    };
    const std::vector<TestPause>& pauses = TestClockPauses();
    ASSERT_EQ(pauses.size(), std::size(expected));
    for (size_t i = 0; i < pauses.size(); ++i) {
        const std::string before = StripAnsi(sent.substr(0, pauses[i].SentBefore));
        EXPECT_EQ(pauses[i].Ms, expected[i].Ms) << expected[i].After;
        EXPECT_TRUE(before.ends_with(expected[i].After)) << expected[i].After;
    }
}

// Without OSTREL_SEED a visit's draws follow the moment it starts: of visits begun at eight
// moments of the day some meet a ceremony in the hall (an odd first draw) and some do not.
TEST(EntrySeed, VisitsAtDifferentMomentsDrawDifferently) {
    unsetenv("OSTREL_SEED");
    std::vector<bool> ceremony;
    for (int64_t ms : {1000, 3600123, 21600457, 36000789, 43200000, 50000321, 64800999, 80000001}) {
        Visit v;
        WritePlayerFile(v.HostDir.File("PLAYER.DAT"), {MakeHostRecord("Gawain", 5, 3000)});
        WriteWholeFile(v.HostDir.File("INFO.1"), MakeDropFile(0, 30, 1));
        UseTestClock(DosDate{1995, 3, 10}, ms);
        MemoryLineFeed("Y ");  // in, and past the hall's first pause; then the caller is silent
        v.Run();
        const std::string sent = v.Sent();
        ASSERT_NE(sent.find("Do you want to enter the chapel?"), std::string::npos) << ms;
        ceremony.push_back(sent.find("sound of a choir") != std::string::npos);
    }
    EXPECT_NE(std::count(ceremony.begin(), ceremony.end(), true), 0) << "never a ceremony";
    EXPECT_NE(std::count(ceremony.begin(), ceremony.end(), false), 0) << "always a ceremony";
}

}  // namespace
