// The command line and the drop file: the number grammar, directories, what is read from
// INFO.<node> (whatever its bytes) and what is written back.
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "door/test_host_fixture.h"

namespace {

// A refused text is listed with Value 0, because ParseWholeNumber must store 0 when it returns
// false.
struct NumberCase {
    const char* Text;
    bool Ok;
    int32_t Value;
};

TEST(WholeNumber, Grammar) {
    // The accepted form is leading blanks, at most one sign, then decimal digits or $ and hex
    // digits, with nothing after them. Hex fills the 32 bits as a pattern, so $FFFFFFFF is -1 and
    // -$FFFFFFFF negates that to 1. Range goes by value and not by digit count: $00000000FF is
    // 255, while $100000000 needs a 33rd bit and is refused.
    const NumberCase cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"   42", true, 42},
        {"+7", true, 7},
        {"-7", true, -7},
        {"  -15", true, -15},
        {"03", true, 3},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"$1F", true, 31},
        {"$1f", true, 31},
        {"$7FFFFFFF", true, INT32_MAX},
        {"$80000000", true, INT32_MIN},
        {"$FFFFFFFF", true, -1},
        {"$00000000FF", true, 255},
        {"$100000000", false, 0},
        {"-$10", true, -16},
        {"-$FFFFFFFF", true, 1},
        {"", false, 0},
        {"   ", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"-$", false, 0},
        {"42 ", false, 0},
        {"4 2", false, 0},
        {"- 4", false, 0},
        {"+-4", false, 0},
        {"12a", false, 0},
        {"$G", false, 0},
        {"0x10", false, 0},
        {"\t5", false, 0},
        {"5\r", false, 0},
    };
    for (const NumberCase& c : cases) {
        // No row expects 12345, so a parser that left its output alone on failure would be caught
        // here.
        int32_t value = 12345;
        EXPECT_EQ(ParseWholeNumber(c.Text, value), c.Ok) << '"' << c.Text << '"';
        EXPECT_EQ(value, c.Value) << '"' << c.Text << '"';
    }
}

// A slash is added unless the text is empty or already ends in a slash or a colon. Empty must stay
// empty: a slash there would turn a path relative to the current directory into one at the root.
TEST(Directory, Normalise) {
    const std::pair<const char*, const char*> cases[] = {
        {"/bbs/lord", "/bbs/lord/"},
        {"/bbs/lord/", "/bbs/lord/"},
        {"C:", "C:"},
        {"", ""},
        {"lord", "lord/"},
        {"/", "/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormaliseDirectory(in), out) << in;
}

// Door and DoorSession are globals, so they are reset before and after each test to keep one
// test's arguments and paths out of the next.
struct CommandLine : ::testing::Test {
    void SetUp() override {
        ResetAll();
        // The usage screen builds its fourth row from this name, so the text expected in
        // TooFewParametersShowTheUsage depends on it.
        Door.ModuleName = "Chapel of St Ostrel";
    }
    void TearDown() override { ResetAll(); }
};

TEST_F(CommandLine, NodesAndPaths) {
    struct Case {
        const char* Node;
        const char* Dir;
        // The number is held to 0..255, so 300 becomes 255 and -2 becomes 0. The drop file's name
        // keeps the node as it was typed, which is why 03 looks for INFO.03 and 300 for INFO.300.
        uint8_t Number;
        const char* DropPath;
        const char* PlayerPath;
    };
    const Case cases[] = {
        {"3", "/bbs/lord", 3, "/bbs/lord/INFO.3", "/bbs/lord/PLAYER.DAT"},
        {"0", "/bbs/lord/", 0, "/bbs/lord/INFO.0", "/bbs/lord/PLAYER.DAT"},
        {"03", "/bbs/lord", 3, "/bbs/lord/INFO.03", "/bbs/lord/PLAYER.DAT"},
        {"300", "/bbs/lord", 255, "/bbs/lord/INFO.300", "/bbs/lord/PLAYER.DAT"},
        {"-2", "/bbs/lord", 0, "/bbs/lord/INFO.-2", "/bbs/lord/PLAYER.DAT"},
        {"$10", "", 16, "INFO.$10", "PLAYER.DAT"},
    };
    for (const Case& c : cases) {
        // The program directory is taken from the first argument up to its last slash. The fourth
        // argument is surplus and must change nothing.
        DoorSession.Args = {"/opt/door/ostrel", c.Node, c.Dir, "ignored"};
        ASSERT_EQ(RunWhole(ReadCommandLine), 0) << c.Node;
        EXPECT_EQ(DoorSession.ProgramDirectory, "/opt/door/");
        EXPECT_EQ(DoorSession.NodeText, c.Node);
        EXPECT_EQ(Door.NodeNumber, c.Number) << c.Node;
        EXPECT_EQ(DoorSession.HostDirectory, NormaliseDirectory(c.Dir));
        EXPECT_EQ(DoorSession.DropFilePath, c.DropPath);
        EXPECT_EQ(DoorSession.HostRecordPath, c.PlayerPath);
    }
}

TEST_F(CommandLine, ProgramWithoutSlashUsesTheRunningProgramsDirectory) {
    DoorSession.Args = {"ostrel", "1", "/bbs/lord"};
    ASSERT_EQ(RunWhole(ReadCommandLine), 0);
    // On Linux this link names the running binary, here the test program itself, so the expected
    // directory holds wherever the tests are built.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // The + 1 keeps the slash, since file names are appended straight to the directory.
    EXPECT_EQ(DoorSession.ProgramDirectory, exe.substr(0, exe.rfind('/') + 1));
    EXPECT_EQ(DoorSession.ProgramDirectory.back(), '/');
}

TEST_F(CommandLine, TooFewParametersShowTheUsage) {
    // One argument leaves only the program's name, two leave the name and the node. The host
    // directory is missing in both, and that alone is enough for the usage screen.
    for (size_t count : {1u, 2u}) {
        ScreenInit();
        DoorSession.Args = {"/opt/door/ostrel", "1"};
        DoorSession.Args.resize(count);
        int64_t start = MillisSinceMidnight();
        // The result is 0 here too, just as for a good command line, so only the screen and the
        // pause show that the parameters were refused.
        EXPECT_EQ(RunWhole(ReadCommandLine), 0);
        EXPECT_EQ(MillisSinceMidnight() - start, 1500);
        const char* rows[5] = {
            "**** One or more of the required param strings are missing!!!! ****",
            "Make sure the following lines are in your 3RDPARTY.DAT file.",
            "Proper usage for this file is :", "Chapel of St Ostrel * C:\\LORDs\\Directory", ""};
        for (int row = 1; row <= 5; ++row) {
            std::string want = rows[row - 1];
            // A screen row comes back at its full 80 columns. The third text has 31 characters, so
            // 49 blanks are added before comparing; the empty fifth text stands for a wholly blank
            // row.
            EXPECT_EQ(ScreenRowText(row), want + std::string(80 - want.size(), ' '));
        }
        // The usage is meant for the local screen, so nothing may go out on the line.
        EXPECT_EQ(MemoryLineSent(), "");
    }
}

// Unlike missing parameters, a bad node gives neither text nor pause. A trailing blank is enough
// to refuse it, in line with the number grammar above.
TEST_F(CommandLine, NodeThatIsNotANumberEndsSilently) {
    for (const char* node : {"x", "", "1 ", "1.5"}) {
        ScreenInit();
        DoorSession.Args = {"/opt/door/ostrel", node, "/bbs/lord"};
        int64_t start = MillisSinceMidnight();
        EXPECT_EQ(RunWhole(ReadCommandLine), 0);
        EXPECT_EQ(MillisSinceMidnight(), start) << node;
        EXPECT_EQ(ScreenRowText(1), std::string(80, ' ')) << node;
        // The path is still empty, so the node has to be checked before any path is built from it.
        EXPECT_EQ(DoorSession.DropFilePath, "");
    }
}

// The drop file read and written back.
struct DropFileTest : HostDirFixture {
    // Replaces the INFO.1 that SetUp wrote and reads it through the path SetUp stored. A failed
    // ASSERT leaves only this helper, and the calling test carries on with its own checks.
    void Read(const std::string& bytes) {
        WriteWholeFile(Host.File("INFO.1"), bytes);
        ASSERT_EQ(RunWhole(ReadDropFile), 0);
    }
};

// The file has one line for each field, in the order checked below. The numbers all differ and the
// four flags are all set, so two swapped lines or a flag left at false would show up.
TEST_F(DropFileTest, EveryFieldRoundTrips) {
    Read(
        "12\r\n3\r\nRIP YES\r\nFAIRY YES\r\n30\r\nGawain the Bold\r\nJohn\r\nSmith\r\n2\r\n"
        "14400\r\n38400\r\nFOSSIL\r\nUNREGISTERED\r\nCLEAN MODE ON\r\n");
    const DropInfo& d = Door.Drop;
    EXPECT_TRUE(DoorSession.DropFileRead);
    EXPECT_EQ(d.PlayerNumber, 12);
    EXPECT_EQ(d.GraphicsMode, 3);
    EXPECT_TRUE(d.RipFlag);
    EXPECT_TRUE(d.FairyFlag);
    EXPECT_EQ(d.MinutesLeft, 30);
    EXPECT_EQ(d.Text6, "Gawain the Bold");
    EXPECT_EQ(d.Text7, "John");
    EXPECT_EQ(d.Text8, "Smith");
    EXPECT_EQ(d.CommPort, 2);
    EXPECT_EQ(d.Number10, 14400);
    EXPECT_EQ(d.Number11, 38400);
    EXPECT_TRUE(d.FossilFlag);
    EXPECT_EQ(d.Line13, "UNREGISTERED");
    EXPECT_TRUE(d.CleanModeFlag);

    // One changed field shows that the file is rebuilt from Door.Drop: the fifth line goes from 30
    // to 7 and the other 13 come back byte for byte.
    Door.Drop.MinutesLeft = 7;
    ASSERT_EQ(RunWhole(WriteDropFile), 0);
    EXPECT_EQ(ReadWholeFile(Host.File("INFO.1")),
              "12\r\n3\r\nRIP YES\r\nFAIRY YES\r\n7\r\nGawain the Bold\r\nJohn\r\nSmith\r\n2\r\n"
              "14400\r\n38400\r\nFOSSIL\r\nUNREGISTERED\r\nCLEAN MODE ON\r\n");
}

TEST_F(DropFileTest, HostsOwnFileReadsAndWritesBackTheSame) {
    // Here 4 is the player number and 25 the minutes, as CtrlZEndsTheFile confirms for the same
    // call.
    const std::string lord = MakeDropFile(4, 25, 1, 3, false);
    Read(lord);
    ASSERT_EQ(RunWhole(WriteDropFile), 0);
    EXPECT_EQ(ReadWholeFile(Host.File("INFO.1")), lord);
    EXPECT_FALSE(Door.Drop.FossilFlag);
}

// Bare line feeds are accepted as line ends. A line that is not there counts as empty, which makes
// a number 0 and a flag false, so five lines are enough.
TEST_F(DropFileTest, FiveLinesReadTheRestAsEmpty) {
    Read("5\n1\nRIP NO\nFAIRY NO\n15\n");
    const DropInfo& d = Door.Drop;
    EXPECT_EQ(d.PlayerNumber, 5);
    EXPECT_EQ(d.GraphicsMode, 1);
    EXPECT_EQ(d.MinutesLeft, 15);
    EXPECT_EQ(d.Text6, "");
    EXPECT_EQ(d.CommPort, 0);
    EXPECT_EQ(d.Number10, 0);
    EXPECT_FALSE(d.FossilFlag);
    EXPECT_FALSE(d.CleanModeFlag);
    ASSERT_EQ(RunWhole(WriteDropFile), 0);
    // Writing gives the full 14 lines with CR LF whatever came in. The fields that were absent
    // appear as empty text, 0, INTERNAL and CLEAN MODE OFF.
    EXPECT_EQ(ReadWholeFile(Host.File("INFO.1")),
              "5\r\n1\r\nRIP NO\r\nFAIRY NO\r\n15\r\n\r\n\r\n\r\n0\r\n0\r\n0\r\nINTERNAL\r\n\r\n"
              "CLEAN MODE OFF\r\n");
}

// A Ctrl-Z, which DOS editors put at the end of a text file, ends the file where it stands: the
// line it ends is read without it and nothing after it is read.
TEST_F(DropFileTest, CtrlZEndsTheFile) {
    std::string lord = MakeDropFile(4, 25, 1, 3, false);
    // The last line is switched to the word that sets its flag. Flags match only exactly, so a
    // Ctrl-Z left on the end of that line would make the flag read false.
    lord.replace(lord.find("CLEAN MODE OFF"), 14, "CLEAN MODE ON");
    // Dropping the final CR LF lets the Ctrl-Z follow the last word directly.
    const std::string noLastEnd = lord.substr(0, lord.size() - 2);
    // In the last case the minutes line is 2, Ctrl-Z, 5 and must read as 2, not 25. Its literal is
    // split after \x1a because a hex escape takes in every hex digit that follows, and the 5 would
    // become part of it.
    const struct {
        const char* Name;
        std::string Bytes;
        int32_t Minutes;
        bool Clean;
    } cases[] = {
        {"after the last line end", lord + "\x1a", 25, true},
        {"glued to the last line", noLastEnd + "\x1a", 25, true},
        {"glued to the last of five lines", "4\r\n3\r\nRIP NO\r\nFAIRY NO\r\n25\x1a", 25, false},
        {"with lines after it",
         "4\r\n3\r\nRIP NO\r\nFAIRY NO\r\n2\x1a"
         "5\r\nGawain\r\n",
         2, false},
    };
    for (const auto& c : cases) {
        Read(c.Bytes);
        EXPECT_EQ(Door.Drop.MinutesLeft, c.Minutes) << c.Name;
        EXPECT_EQ(Door.Drop.CleanModeFlag, c.Clean) << c.Name;
        // The two cases with Clean set use the complete host file, whose sixth line is Gawain. The
        // other two end within the fifth line, so the name must be empty.
        EXPECT_EQ(Door.Drop.Text6, c.Clean ? "Gawain" : "") << c.Name;
        EXPECT_EQ(Door.Drop.PlayerNumber, 4) << c.Name;
    }
}

// Each flag is true only for its whole word as written: case, blanks and a longer or shorter
// word all read false and are written back as the other word.
TEST_F(DropFileTest, FlagsMustMatchExactly) {
    struct FlagCase {
        size_t Line;  // 0-based
        const char* Word;
        const char* Other;  // written back when the flag is false
        // A pointer to member lets the one loop below test four different flags.
        bool DropInfo::*Flag;
    };
    const FlagCase flags[] = {
        {2, "RIP YES", "RIP NO", &DropInfo::RipFlag},
        {3, "FAIRY YES", "FAIRY NO", &DropInfo::FairyFlag},
        {11, "FOSSIL", "INTERNAL", &DropInfo::FossilFlag},
        {13, "CLEAN MODE ON", "CLEAN MODE OFF", &DropInfo::CleanModeFlag},
    };
    for (const FlagCase& f : flags) {
        const std::string word = f.Word;
        std::string lower = word;
        // The cast is needed because tolower is undefined for a negative char value other than
        // EOF.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The blank and tab rows show that no white space is trimmed from a flag line, though the
        // number grammar does skip leading blanks.
        const std::pair<std::string, bool> texts[] = {
            {word, true},         {lower, false},      {word + " ", false},
            {" " + word, false},  {word + "X", false}, {word.substr(0, word.size() - 1), false},
            {word + "\t", false},
        };
        for (const auto& [text, set] : texts) {
            SCOPED_TRACE("line " + std::to_string(f.Line + 1) + ": \"" + text + "\"");
            // All four flag lines start out false, as NO or as empty text, so only the line
            // replaced below can set a flag.
            std::vector<std::string> lines{"1", "3", "RIP NO", "FAIRY NO", "10", "", "",
                                           "",  "0", "0",      "0",        "",   "", ""};
            lines[f.Line] = text;
            std::string bytes;
            for (const std::string& l : lines) bytes += l + "\r\n";
            Read(bytes);
            EXPECT_EQ(Door.Drop.*f.Flag, set);
            // The same index serves for reading and for writing, so this also checks that a flag
            // returns to the line it came from.
            EXPECT_EQ(FormatDropFile(Door.Drop)[f.Line], set ? f.Word : f.Other);
        }
    }
}

TEST_F(DropFileTest, NumbersKeepTheirLowBitsAndBadOnesReadAsZero) {
    // The value is parsed as 32 bits first and then cut to the field: 65537 is 0x10001 and leaves
    // 1 in 16 bits, 259 is 0x103 and leaves 3 in 8 bits, $101 leaves 1. The 10 with a trailing
    // blank and 9999999999 fail to parse and give 0.
    Read("65537\r\n259\r\nRIP NO\r\nFAIRY NO\r\n10 \r\n\r\n\r\n\r\n$101\r\n-5\r\n9999999999\r\n");
    EXPECT_EQ(Door.Drop.PlayerNumber, 1);
    EXPECT_EQ(Door.Drop.GraphicsMode, 3);
    EXPECT_EQ(Door.Drop.MinutesLeft, 0);
    EXPECT_EQ(Door.Drop.CommPort, 1);
    EXPECT_EQ(Door.Drop.Number10, -5);
    EXPECT_EQ(Door.Drop.Number11, 0);
}

TEST_F(DropFileTest, LongLinesAreCutAndGarbageDoesNoHarm) {
    std::string huge(40000, 'A');
    // Text is cut at 255 characters but the line is still consumed to its end; otherwise the
    // remaining A's would land in Text7 in place of John. The last line has no line end and still
    // counts.
    Read("1\r\n3\r\nRIP NO\r\nFAIRY NO\r\n10\r\n" + huge + "\r\nJohn\r\n" + std::string(300, 'B'));
    EXPECT_EQ(Door.Drop.Text6, std::string(255, 'A'));
    EXPECT_EQ(Door.Drop.Text7, "John");
    EXPECT_EQ(Door.Drop.Text8, std::string(255, 'B'));
    EXPECT_EQ(Door.Drop.CommPort, 0);

    std::string garbage;
    // As 131 is odd, 256 steps in a row pass through each byte value once, in the same order on
    // each run. For i = 2 the result is 269 % 256 = 13, a carriage return.
    for (int i = 0; i < 60000; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
    Read(garbage);
    EXPECT_TRUE(DoorSession.DropFileRead);
    for (const std::string& line : FormatDropFile(Door.Drop)) EXPECT_LE(line.size(), 255u);

    // The length 9 has to be given, since a string built from the literal alone would stop at its
    // first zero byte and be empty.
    Read(std::string("\0\0\0\r\n\r\r\r\n", 9));
    EXPECT_EQ(Door.Drop.PlayerNumber, 0);
    Read("");
    EXPECT_EQ(Door.Drop.MinutesLeft, 0);
}

// A drop file is 14 short lines: one that runs past the reader's limit before its 14th line
// ends is not a drop file, whatever is in it; what follows a 14th line is never read.
TEST_F(DropFileTest, OversizedOrEndlessFileIsABadDropFile) {
    const std::string head = "1\r\n3\r\nRIP NO\r\nFAIRY NO\r\n10\r\n";
    // The head holds five lines and this adds nine, the last ending in CR LF, so the 14th line is
    // complete before any filler follows.
    const std::string fourteen =
        head + "\r\n\r\n\r\n0\r\n0\r\n0\r\nFOSSIL\r\n\r\nCLEAN MODE OFF\r\n";
    struct SizeCase {
        const char* Name;
        std::string Bytes;  // empty: a link to /dev/zero
        bool Read;
    };
    // In the last row the head, the A's and the CR LF add up to TextReadLimit - 1 bytes. That file
    // has only six lines, so it is accepted because it ends inside the limit, not because a 14th
    // line was reached.
    const SizeCase cases[] = {
        {"line past the limit", head + std::string(TextReadLimit, 'A') + "\r\nJohn\r\n", false},
        {"long lines past the limit",
         [&] {
             std::string lines = head;
             // Each line is far below the limit by itself. Nine of 8002 bytes make 72018, so it is
             // the total that passes the limit before the 14th line ends.
             for (int i = 0; i < 9; ++i) lines += std::string(8000, 'L') + "\r\n";
             return lines;
         }(),
         false},
        {"endless device", "", false},
        {"14 lines, then more than the limit", fourteen + std::string(2 * TextReadLimit, 'B'),
         true},
        {"just within the limit", head + std::string(TextReadLimit - head.size() - 3, 'A') + "\r\n",
         true},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScreenInit();
        DoorSession.DropFileRead = false;
        // The files to be accepted say 10 minutes, so 99 can survive only if nothing was parsed
        // into Door.Drop.
        Door.Drop.MinutesLeft = 99;
        // symlink fails if the name already exists, and the link made for the endless case must be
        // gone before the next case writes an ordinary file.
        std::remove(Host.File("INFO.1").c_str());
        if (c.Bytes.empty()) {
            // /dev/zero never ends and holds no line end, so only the reader's limit can stop the
            // read.
            ASSERT_EQ(symlink("/dev/zero", Host.File("INFO.1").c_str()), 0);
        } else {
            WriteWholeFile(Host.File("INFO.1"), c.Bytes);
        }
        EXPECT_EQ(RunWhole(ReadDropFile), 0);
        EXPECT_EQ(DoorSession.DropFileRead, c.Read);
        EXPECT_EQ(Door.Drop.MinutesLeft, c.Read ? 10 : 99);
        // The left side is true when the message is absent, which has to go together with a file
        // that was read.
        EXPECT_EQ(ScreenText().find("The INFO.* file was ** NOT ** found!!!") == std::string::npos,
                  c.Read);
    }
}

// A failed read also ends with 0, so DropFileRead is what tells it from a good one. The message
// stays up for 1500 ms and goes to the local screen only.
TEST_F(DropFileTest, MissingFileShowsTheFailureAndParsesNothing) {
    std::remove(Host.File("INFO.1").c_str());
    Door.Drop.MinutesLeft = 99;
    int64_t start = MillisSinceMidnight();
    EXPECT_EQ(RunWhole(ReadDropFile), 0);
    EXPECT_EQ(MillisSinceMidnight() - start, 1500);
    EXPECT_FALSE(DoorSession.DropFileRead);
    EXPECT_EQ(Door.Drop.MinutesLeft, 99);
    EXPECT_NE(ScreenText().find("The INFO.* file was ** NOT ** found!!!"), std::string::npos);
    EXPECT_EQ(MemoryLineSent(), "");
}

// Linux lets a directory be opened for reading and fails only the read itself, so a successful
// open does not prove there is a drop file.
TEST_F(DropFileTest, DirectoryInPlaceOfTheFileIsAFailure) {
    std::remove(Host.File("INFO.1").c_str());
    std::filesystem::create_directory(Host.File("INFO.1"));
    EXPECT_EQ(RunWhole(ReadDropFile), 0);
    EXPECT_FALSE(DoorSession.DropFileRead);
    EXPECT_NE(ScreenText().find("The INFO.* file was ** NOT ** found!!!"), std::string::npos);
}

TEST_F(DropFileTest, ReadFailureParsesNothing) {
    // The failure may come before or after the file is opened. Either way the earlier values in
    // Door.Drop must stay whole.
    for (FileOp op : {FileOp::Open, FileOp::Read}) {
        DoorSession.DropFileRead = false;
        Door.Drop.MinutesLeft = 99;
        FaultArm(op, 1, DosAccessDenied);
        EXPECT_EQ(RunWhole(ReadDropFile), 0);
        FaultClear();
        EXPECT_FALSE(DoorSession.DropFileRead);
        EXPECT_EQ(Door.Drop.MinutesLeft, 99);
    }
}

TEST_F(DropFileTest, WriteBackKeepsTheNameOnDisk) {
    // DropFilePath still says INFO.1, so both the read and the write have to find the file without
    // regard to case.
    std::rename(Host.File("INFO.1").c_str(), Host.File("info.1").c_str());
    ASSERT_EQ(RunWhole(ReadDropFile), 0);
    Door.Drop.MinutesLeft = 3;
    ASSERT_EQ(RunWhole(WriteDropFile), 0);
    EXPECT_EQ(SplitCrLf(ReadWholeFile(Host.File("info.1")))[4], "3");
    EXPECT_NE(access(Host.File("INFO.1").c_str(), F_OK), 0);
    // The two entries are PLAYER.DAT and info.1; a third would be a second drop file or a
    // leftover.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host.Path),
                            std::filesystem::directory_iterator()),
              2);
}

TEST_F(DropFileTest, FailedWriteBackLeavesTheHostsFileAsItWas) {
    const std::string before = ReadWholeFile(Host.File("INFO.1"));
    ASSERT_EQ(RunWhole(ReadDropFile), 0);
    Door.Drop.MinutesLeft = 3;
    // These are the steps of writing a separate file, syncing it and renaming it over the old one.
    // The host's file changes only at the rename, so a failure at any of the four must leave its
    // old bytes.
    for (FileOp op : {FileOp::Open, FileOp::Write, FileOp::Sync, FileOp::Rename}) {
        // Clears the message of the round before, so the one found below belongs to this failure.
        ScreenInit();
        FaultArm(op, 1, DosWriteFailed);
        int64_t start = MillisSinceMidnight();
        EXPECT_EQ(RunWhole(WriteDropFile), 0);
        FaultClear();
        EXPECT_EQ(MillisSinceMidnight() - start, 1500);
        EXPECT_NE(ScreenText().find("The INFO.* file was ** NOT ** found!!!"), std::string::npos);
        EXPECT_EQ(ReadWholeFile(Host.File("INFO.1")), before) << static_cast<int>(op);
        // No half-written file is left behind either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host.Path),
                                std::filesystem::directory_iterator()),
                  2);
    }
}

TEST_F(DropFileTest, WriteBackIntoAMissingDirectoryFails) {
    // The directory does not exist, and writing back must report that rather than create it.
    DoorSession.DropFilePath = Host.File("nowhere/INFO.1");
    EXPECT_EQ(RunWhole(WriteDropFile), 0);
    EXPECT_NE(ScreenText().find("The INFO.* file was ** NOT ** found!!!"), std::string::npos);
}

// A drop file the BBS keeps elsewhere and links into the host directory.
TEST_F(DropFileTest, LinkedDropFileIsRewrittenWhereItLives) {
    TempDir node;
    const std::string real = node.File("INFO.1");
    std::filesystem::rename(Host.File("INFO.1"), real);
    // A rename onto this name would replace the link with a plain file and leave the real one
    // stale, so the write has to follow the link first and rename in the directory it leads to.
    std::filesystem::create_symlink(real, Host.File("INFO.1"));

    ASSERT_EQ(RunWhole(ReadDropFile), 0);
    Door.Drop.MinutesLeft = 4;
    ASSERT_EQ(RunWhole(WriteDropFile), 0);

    EXPECT_TRUE(std::filesystem::is_symlink(Host.File("INFO.1")));
    EXPECT_EQ(SplitCrLf(ReadWholeFile(real))[4], "4");
    // No temporary file is left in either directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(node.Path),
                            std::filesystem::directory_iterator()),
              1);
    // PLAYER.DAT and the link itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host.Path),
                            std::filesystem::directory_iterator()),
              2);
}

}  // namespace
