// ostrel.log: one line for every way a visit ends, the daily reset's line, and a log that
// cannot be written leaving the visit exactly as it would have been.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/harness.h"
#include "support/testclock.h"
#include "test_input_fixture.h"

namespace {

struct EndCase {
    const char* Name;
    void (*Arrange)(Visit& v);
    int Exit;
    const char* Line;  // after the date and time
};

void Players(Visit& v) {
    WritePlayerFile(v.HostDir.File("PLAYER.DAT"),
                    {MakeHostRecord("Ann", 3, 10), MakeHostRecord("Sir \"Bob\"\x07", 4, 20)});
}

void Drop(Visit& v, int minutes, int port = 1) {
    Players(v);
    WriteWholeFile(v.HostDir.File("INFO.1"), MakeDropFile(1, minutes, port));
}

// The caller's keys one a second, so every wait reads the next.
void Type(const std::string& keys) {
    const int64_t now = MillisSinceMidnight();
    for (size_t i = 0; i < keys.size(); ++i)
        MemoryLineFeedAt(now + 1000 * int64_t(i + 1), keys.substr(i, 1));
}

const EndCase Ends[] = {
    {"left the chapel",
     [](Visit& v) {
         Drop(v, 30);
         RandomScript({0});
         Type("Y L          ");
     },
     0, "node 1 player 1 \"Sir 'Bob'?\" minutes 30 -> 29: left the chapel, exit 0"},
    {"N at the enter prompt",
     [](Visit& v) {
         Drop(v, 30);
         Type("N");
     },
     0, "node 1 player 1 \"Sir 'Bob'?\" minutes 30 -> 29: left at the door, exit 0"},
    {"kick",
     [](Visit& v) {
         Drop(v, 30);
         KeyboardFeed(ExtendedKey(68));
     },
     0, "node 1 player 1 \"Sir 'Bob'?\" minutes 30 -> 29: kicked by the operator, exit 0"},
    {"keyboard timeout", [](Visit& v) { Drop(v, 30); }, 0,
     "node 1 player 1 \"Sir 'Bob'?\" minutes 30 -> 26: keyboard timeout, exit 0"},
    {"time limit", [](Visit& v) { Drop(v, 2); }, 0,
     "node 1 player 1 \"Sir 'Bob'?\" minutes 2 -> 0: time limit, exit 0"},
    {"carrier lost",
     [](Visit& v) {
         Drop(v, 30);
         MemoryLineHangUpAfter(300);
     },
     0, "node 1 player 1 \"Sir 'Bob'?\" minutes 30 -> 29: carrier lost, exit 0"},
    // Gone before the first pause, and no pause is taken after a hang-up: the test clock
    // stands still, no minute is used.
    {"hang-up signal",
     [](Visit& v) {
         Drop(v, 30);
         HangupSignalled = 1;
     },
     0, "node 1 player 1 \"Sir 'Bob'?\" minutes 30 -> 30: hang-up signal, exit 0"},
    {"runtime error",
     [](Visit& v) { WriteWholeFile(v.HostDir.File("INFO.1"), MakeDropFile(1, 30, 1)); }, 2,
     "node 1 player 1 \"Gawain\" minutes 30 -> 29: runtime error 2, exit 2"},
    {"no drop file", [](Visit& v) { Players(v); }, 0, "node 1: drop file not read, exit 0"},
    {"bad port", [](Visit& v) { Drop(v, 30, 9); }, 0,
     "node 1 player 1 \"Gawain\" minutes 30 -> 30: bad port in the drop file, exit 0"},
    {"drop file not writable at the end",
     [](Visit& v) {
         Drop(v, 30);
         Type("N");
         // The daily file is created and saved first: the drop file's is the third rename.
         FaultArm(FileOp::Rename, 3, DosWriteFailed);
     },
     0,
     "node 1 player 1 \"Sir 'Bob'?\" minutes 30 -> -: left at the door, drop file not written "
     "back, exit 0"},
};

std::string LogOf(const Visit& v) {
    return ReadWholeFile(v.ModuleDir.File("ostrel.log"));
}

TEST(VisitLog, OneLinePerVisitSaysHowItEnded) {
    for (const EndCase& c : Ends) {
        Visit v;
        WriteWholeFile(v.ModuleDir.File("ostrtime.dat"), "2008\r\n");  // no daily reset
        c.Arrange(v);
        EXPECT_EQ(v.Run(), c.Exit) << c.Name;
        const std::string log = LogOf(v);
        EXPECT_EQ(log, "1995-03-10 " + log.substr(11, 8) + " " + c.Line + "\n") << c.Name;
        EXPECT_EQ(log.substr(11, 4), "12:0") << c.Name << ": " << log;
    }
}

TEST(VisitLog, CommandLinesThatStartNoVisitAreLoggedToo) {
    const std::vector<std::string> argvs[] = {{"ostrel"}, {"ostrel", "one", "host"}};
    for (const std::vector<std::string>& args : argvs) {
        Visit v;
        DoorSession.Args = args;
        DoorSession.Args[0] = v.ModuleDir.File("ostrel");
        EXPECT_EQ(RunModule(), 0);
        const std::string log = LogOf(v);
        const std::string node = args.size() > 1 ? args[1] : "-";
        EXPECT_EQ(log.substr(20), "node " + node + ": bad command line, exit 0\n") << log;
    }
}

// Bytes a terminal acts on, from the command line or the host's files, are written as '?',
// so `cat ostrel.log` shows the line as it is: C0 controls, DEL and the C1 range.
TEST(VisitLog, NoControlByteReachesTheLog) {
    Visit v;
    DoorSession.Args = {v.ModuleDir.File("ostrel"),
                        "1\x1b[2J\x7f\x9b"
                        "5n\x85",
                        "host"};
    EXPECT_EQ(RunModule(), 0);
    EXPECT_EQ(LogOf(v).substr(20), "node 1?[2J??5n?: bad command line, exit 0\n");
}

TEST(VisitLog, TheDailyResetHasItsOwnLine) {
    Visit v;
    Drop(v, 30);
    Type("N");
    EXPECT_EQ(v.Run(), 0);
    const std::string log = LogOf(v);
    const size_t end = log.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(log.substr(20, end - 20), "node 1: daily reset");
    EXPECT_NE(log.find(": left at the door, exit 0\n", end), std::string::npos) << log;
}

// The stamp is the wall clock's when the line is written, also after the wall clock was set
// (here thirteen hours on, past midnight), as the sysop compares it with the system's logs.
TEST(VisitLog, TheStampIsTheWallClocksAfterAStep) {
    TempDir dir;
    UseTestClock(DosDate{1995, 3, 10}, 12 * 3600 * 1000);
    ClockInit();
    (void)MillisSinceMidnight();  // the run's clock starts here
    const std::string directory = DoorSession.ProgramDirectory, node = DoorSession.NodeText;
    DoorSession.ProgramDirectory = dir.Path;
    DoorSession.NodeText = "4";
    ClockStepWall(13 * 3600 * 1000);
    LogDailyReset();
    UseRealClock();
    DoorSession.ProgramDirectory = directory;
    DoorSession.NodeText = node;
    EXPECT_EQ(ReadWholeFile(dir.File("ostrel.log")), "1995-03-11 01:00:00 node 4: daily reset\n");
}

TEST(VisitLog, LinesAreAppended) {
    Visit v;
    WriteWholeFile(v.ModuleDir.File("ostrel.log"), "an older line\n");
    Drop(v, 30);
    Type("N");
    EXPECT_EQ(v.Run(), 0);
    EXPECT_EQ(LogOf(v).substr(0, 14), "an older line\n");
    EXPECT_NE(LogOf(v).find("left at the door"), std::string::npos);
}

// A log in the way changes nothing: a directory, which even root cannot append to, or a FIFO a
// sysop fed to a logger that has gone. Should the FIFO's open wait for a reader, one comes
// after five seconds, so the fault shows as a failure rather than a hang.
TEST(VisitLog, ALogThatCannotBeWrittenChangesNothing) {
    enum Blocker { None, Directory, FifoWithoutReader };
    std::string sent[3], host[3], drop[3], daily[3];
    for (Blocker blocker : {None, Directory, FifoWithoutReader}) {
        SCOPED_TRACE(int(blocker));
        Visit v;
        const std::string log = v.ModuleDir.File("ostrel.log");
        if (blocker == Directory) {
            ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
        }
        if (blocker == FifoWithoutReader) {
            ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
        }
        std::promise<void> done;
        std::atomic<bool> readerNeeded{false};
        std::thread reader([&, finished = done.get_future()] {
            if (blocker != FifoWithoutReader ||
                finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
                return;
            readerNeeded = true;
            const int fd = open(log.c_str(), O_RDONLY | O_NONBLOCK);
            finished.wait();  // open until the visit has written its line
            if (fd >= 0) close(fd);
        });
        Drop(v, 30);
        RandomScript({0});
        Type("Y L          ");
        EXPECT_EQ(v.Run(), 0);
        done.set_value();
        reader.join();
        EXPECT_FALSE(readerNeeded) << "the visit waited for a reader of its log";
        sent[blocker] = v.Sent();
        host[blocker] = ReadWholeFile(v.HostDir.File("PLAYER.DAT"));
        drop[blocker] = ReadWholeFile(v.HostDir.File("INFO.1"));
        daily[blocker] = ReadWholeFile(v.ModuleDir.File("osplayer.dat"));
    }
    for (int blocker : {Directory, FifoWithoutReader}) {
        EXPECT_EQ(sent[blocker], sent[None]) << blocker;
        EXPECT_EQ(host[blocker], host[None]) << blocker;
        EXPECT_EQ(drop[blocker], drop[None]) << blocker;
        EXPECT_EQ(daily[blocker], daily[None]) << blocker;
    }
}

}  // namespace
