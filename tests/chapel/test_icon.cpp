// The icon and the wish notes in wishlist.dat: reading, the rotation on a new note, declining,
// the length limit, and the file left whole when a write fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "garden_support.h"

namespace {

using namespace garden_test;

// The helpers turn one list of notes into its two forms: Lines gives the bytes expected in the
// file, Shown the indented text expected on the screen. Tests build the list once, change it as
// the scene should, and compare whole strings, so a missing, extra or misplaced line fails.
struct IconTest : SceneTest {
    std::string WishFile() const { return ModuleDir.File("wishlist.dat"); }

    // Replaces the whole file and ends every note with CR LF, the last one too.
    void WriteNotes(const std::vector<std::string>& notes) {
        std::string text;
        for (const std::string& note : notes) text += note + "\r\n";
        WriteWholeFile(WishFile(), text);
    }

    // Counts from 1, so "note 1" is the first line of the file and the first to be pushed out.
    static std::vector<std::string> Numbered(int count) {
        std::vector<std::string> notes;
        for (int i = 1; i <= count; ++i) notes.push_back("note " + std::to_string(i));
        return notes;
    }

    static std::string Lines(const std::vector<std::string>& notes) {
        std::string text;
        for (const std::string& note : notes) text += note + "\r\n";
        return text;
    }

    // Three blanks go in front of each note. An empty note still gives a line holding just those
    // blanks.
    static std::string Shown(const std::vector<std::string>& notes) {
        std::string text;
        for (const std::string& note : notes) text += "   " + note + "\r\n";
        return text;
    }
};

const std::string Header =
    "\r\n\r\nSome notes are hard to read, but you find these attached to the icon:\r\n\r\n\r\n";
// The signature as it is stored, with its colour codes. On the screen the codes turn into colours,
// so the same note reads "[Gawain] " there.
const std::string Gawain = "`2[`0Gawain`2]`3 ";

TEST_F(IconTest, TheIconShowsANoteSignedByTheReaderAndEnterGoesBack) {
    ASSERT_TRUE(Run(VisitIcon, " \r"));
    std::string seen = Seen();
    EXPECT_NE(seen.find("The Chapel of St Ostrel - the Icon"), std::string::npos);
    EXPECT_NE(seen.find("One note reads:\r\n"), std::string::npos);
    EXPECT_NE(seen.find("I feel so lonely, my soul is empty! Thanks in advance from Gawain.\r\n"),
              std::string::npos);
    EXPECT_NE(seen.find("(R)ead the notes\r\n(L)eave a note\r\n(G)o back\r\n\r\nThe Icon\r\n"
                        "[R,L,G,?] \r\n\r\nWhat is your wish, Gawain? \r\r\n"),
              std::string::npos);
}

TEST_F(IconTest, MenuRepeatsOnStrayKeysAndLeavesOnG) {
    // The blank answers the pause on the way to the icon. The prompt then shows at first, after x
    // and after ?, while the entries show only at first and after ?.
    ASSERT_TRUE(Run(VisitIcon, " x?g"));
    std::string seen = Seen();
    EXPECT_NE(seen.find("What is your wish, Gawain? x\r\n\r\nThe Icon"), std::string::npos);
    EXPECT_EQ(CountOf(seen, "[R,L,G,?] "), 3);
    EXPECT_EQ(CountOf(seen, "(G)o back"), 2);
}

TEST_F(IconTest, AShortFileReadsAsEmptyNotesAfterItsLines) {
    WriteNotes({"first", "second", "third"});
    ASSERT_TRUE(Run(ReadWishes, " "));
    std::vector<std::string> shown = {"first", "second", "third"};
    // Growing the list fills it with empty strings: three notes and twelve blank lines make up the
    // fifteen.
    shown.resize(15);
    EXPECT_NE(Seen().find(Header + Shown(shown) + "\r\n<MORE> "), std::string::npos);
}

TEST_F(IconTest, ReadingKeepsFifteenLinesAndAcceptsBareLineFeeds) {
    std::vector<std::string> notes = Numbered(17);
    // The bare line feed splits this note in two, so 17 notes make 18 lines in the file. The first
    // fifteen are note 1, the two halves, and notes 3 to 14, which is why note 15 must not appear.
    notes[1] = "bare\nlf";
    WriteNotes(notes);
    ASSERT_TRUE(Run(ReadWishes, " "));
    std::vector<std::string> shown = {"note 1", "bare", "lf"};
    for (int i = 3; i <= 14; ++i) shown.push_back("note " + std::to_string(i));
    EXPECT_NE(Seen().find(Header + Shown(shown) + "\r\n<MORE> "), std::string::npos);
    EXPECT_EQ(Seen().find("note 15"), std::string::npos);
}

TEST_F(IconTest, LongLinesAreCutTo255AndLinesPastFifteenDropped) {
    std::vector<std::string> notes = Numbered(17);
    notes[1] = std::string(300, 'a');
    // The explicit length matches the 15 bytes of the literal. They must come back unchanged,
    // since control bytes and colour codes in notes already in the file are not altered.
    notes[2] = std::string("\x01\xff`@ any bytes\x7f", 15);
    WriteNotes(notes);
    ASSERT_TRUE(Run(LeaveWish, "x\ry "));
    // Only the first fifteen lines are read, and the oldest of them goes. That leaves notes 2 to
    // 15, fourteen lines, to which the new one is added.
    std::vector<std::string> expected(notes.begin() + 1, notes.begin() + 15);
    expected[0].resize(255);
    expected.push_back(Gawain + "x");
    EXPECT_EQ(ReadWholeFile(WishFile()), Lines(expected));
}

TEST_F(IconTest, ANewNotePushesOutTheOldest) {
    WriteNotes(Numbered(15));
    // The keys are the wish, Enter to end it, y to confirm and a blank for the pause after the
    // notes are shown again.
    ASSERT_TRUE(Run(LeaveWish, "hello there\ry "));
    std::vector<std::string> expected = Numbered(15);
    expected.erase(expected.begin());
    expected.push_back(Gawain + "hello there");
    EXPECT_EQ(ReadWholeFile(WishFile()), Lines(expected));
    std::string seen = Seen();
    EXPECT_NE(seen.find("Enter your wish. (Max 55 characters)\r\n\r\n> hello there\r\n\r\n"
                        "You wrote: \r\n\r\n[Gawain] hello there\r\n\r\n"
                        "Leave this note here? (Y/n)\r\n"),
              std::string::npos);
    std::vector<std::string> shown = expected;
    // The file holds colour codes in the signature, but the screen text is compared without them.
    shown.back() = "[Gawain] hello there";
    EXPECT_NE(seen.find(Header + Shown(shown) + "\r\n<MORE> "), std::string::npos);
    EXPECT_FALSE(Frame.LockHeld);
    // The file named wait is the lock between nodes. If it stayed behind, other nodes would find
    // the notes locked.
    EXPECT_FALSE(FileExistsOnDisk(ModuleDir.File("wait")));
}

TEST_F(IconTest, AThreeLineFileBecomesFifteenLines) {
    WriteNotes({"one", "two", "three"});
    // The second Enter answers the question and counts as yes.
    ASSERT_TRUE(Run(LeaveWish, "wish\r\r "));
    std::vector<std::string> expected = {"two", "three"};
    expected.resize(14);
    expected.push_back(Gawain + "wish");
    EXPECT_EQ(ReadWholeFile(WishFile()), Lines(expected));
}

TEST_F(IconTest, AnEmptyFileTakesTheFirstNote) {
    WriteWholeFile(WishFile(), "");
    // A colour code typed in the wish is stored as typed. The fourteen lines ahead of it are
    // blank.
    ASSERT_TRUE(Run(LeaveWish, "`4red\rY "));
    std::vector<std::string> expected(14);
    expected.push_back(Gawain + "`4red");
    EXPECT_EQ(ReadWholeFile(WishFile()), Lines(expected));
}

TEST_F(IconTest, DecliningOrAnEmptyWishLeavesTheFileAlone) {
    // The mix of line ends and the short length are deliberate: a rewrite would give fifteen lines
    // ending in CR LF, so even saving the same notes again would show.
    const std::string before = "note 1\r\nnote 2\n";
    struct {
        // In the last case both letters are rubbed out before Enter, which counts as an empty
        // wish: no question and no reply.
        const char* Keys;
        bool Asked;
    } const cases[] = {{"hello\rn", true}, {"hello\rN", true}, {"\r", false}, {"ab\b\b\r", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Keys);
        WriteWholeFile(WishFile(), before);
        MemoryLineClearSent();
        // The list of pauses grows over all the cases, so its length is noted here and only what
        // is added after it is checked.
        const size_t pausesBefore = TestClockPauses().size();
        ASSERT_TRUE(Run(LeaveWish, c.Keys));
        EXPECT_EQ(ReadWholeFile(WishFile()), before);
        EXPECT_EQ(Seen().find("Leave this note here?") != std::string::npos, c.Asked);
        EXPECT_EQ(Seen().find("Okay. Be that way.\r\n") != std::string::npos, c.Asked);
        // A declined note is answered with two seconds' pause after the reply, and nothing else.
        std::vector<TestPause> pauses(TestClockPauses().begin() + long(pausesBefore),
                                      TestClockPauses().end());
        ASSERT_EQ(pauses.size(), c.Asked ? 1u : 0u);
        if (c.Asked) {
            EXPECT_EQ(pauses[0].Ms, 2000);
            // SentBefore cuts the sent bytes at the moment the pause began, which shows that the
            // reply went out first and the player can read it during the wait.
            EXPECT_TRUE(Plain(MemoryLineSent().substr(0, pauses[0].SentBefore))
                            .ends_with("Okay. Be that way.\r\n"));
        }
    }
}

TEST_F(IconTest, AWishIsCutToTheAnnouncedLength) {
    WriteNotes(Numbered(15));
    std::string wish;
    // Sixty characters are typed. The first 55 must be stored and a run of 56 must be absent, so a
    // limit that is one off fails either way.
    for (int i = 0; i < 6; ++i) wish += "0123456789";
    ASSERT_TRUE(Run(LeaveWish, wish + "\ry "));
    std::string stored = ReadWholeFile(WishFile());
    EXPECT_NE(stored.find("\r\n" + Gawain + wish.substr(0, 55) + "\r\n"), std::string::npos);
    EXPECT_EQ(stored.find(wish.substr(0, 56)), std::string::npos);
}

TEST_F(IconTest, ALongestNameAndWishAreStoredWhole) {
    // The name has its length in byte 0 and its characters from byte 1 on, without a closing zero.
    HostPlayerRecord.Name[0] = 20;
    memcpy(HostPlayerRecord.Name + 1, "TwentyCharacterName!", 20);
    WriteNotes(Numbered(15));
    std::string wish(55, 'w');
    ASSERT_TRUE(Run(LeaveWish, wish + "\ry "));
    EXPECT_NE(ReadWholeFile(WishFile()).find("`2[`0TwentyCharacterName!`2]`3 " + wish + "\r\n"),
              std::string::npos);
}

// A damaged length byte runs the name on into the record's later bytes; those and a tab typed
// in the wish must still give one line, so the file keeps its fifteen.
TEST_F(IconTest, ControlBytesInTheNameOrWishBecomeBlanks) {
    struct {
        const char* Label;
        std::string Name;  // the bytes the length byte covers
        std::string Keys;
        std::string Note;
    } const cases[] = {
        {"LF and NUL in a long name",
         std::string("Ga\nwa\0in\r\x1a\x7f~", 12) + std::string(48, '\0'), "hi\ry ",
         "`2[`0Ga wa in  \x7f~" + std::string(48, ' ') + "`2]`3 hi"},
        {"a tab in the wish", "Gawain", "a\tb\ry ", Gawain + "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        HostPlayerRecord.Name[0] = static_cast<uint8_t>(c.Name.size());
        // The copy goes through the record's own address because 60 bytes run past the name into
        // the fields after it. Offset 1 skips the length byte.
        std::memcpy(reinterpret_cast<uint8_t*>(&HostPlayerRecord) + 1, c.Name.data(),
                    c.Name.size());
        WriteNotes(Numbered(15));
        MemoryLineClearSent();
        ASSERT_TRUE(Run(LeaveWish, c.Keys));
        std::vector<std::string> expected = Numbered(15);
        expected.erase(expected.begin());
        expected.push_back(c.Note);
        EXPECT_EQ(ReadWholeFile(WishFile()), Lines(expected));
        EXPECT_NE(Seen().find("You wrote: \r\n\r\n[Ga"), std::string::npos);
    }
}

TEST_F(IconTest, ALinkedFileIsWrittenWhereItLives) {
    TempDir shared;
    WriteWholeFile(shared.File("wishes.txt"), Lines(Numbered(15)));
    std::filesystem::create_symlink(shared.File("wishes.txt"), WishFile());
    ASSERT_TRUE(Run(LeaveWish, "linked\ry "));
    // Renaming a new file onto the link would replace the link with a plain file and leave the
    // shared notes as they were. The write must go to the target instead.
    EXPECT_TRUE(std::filesystem::is_symlink(WishFile()));
    EXPECT_NE(ReadWholeFile(shared.File("wishes.txt")).find(Gawain + "linked\r\n"),
              std::string::npos);
}

// Both scenes give up before they read a key, which is why no keys are fed. The last check makes
// sure that neither of them creates the file.
TEST_F(IconTest, AMissingFileIsAFatalError) {
    EXPECT_FALSE(Run(ReadWishes, ""));
    EXPECT_EQ(ExitCode, 2);
    EXPECT_FALSE(Run(LeaveWish, ""));
    EXPECT_EQ(ExitCode, 2);
    EXPECT_FALSE(FileExistsOnDisk(WishFile()));
}

TEST_F(IconTest, AFailedWriteLeavesTheNotesAndTheLockAsTheyWere) {
    // The lock's first write is its holder's process id.
    struct {
        // Nth counts calls of that one operation. The write fault has to hit the second write,
        // because a failure of the first would test the taking of the lock and not the saving of
        // the notes.
        FileOp Op;
        int Nth;
        int Error;
    } const faults[] = {{FileOp::Write, 2, DosWriteFailed}, {FileOp::Rename, 1, DosAccessDenied}};
    for (const auto& f : faults) {
        SCOPED_TRACE(f.Error);
        WriteNotes(Numbered(15));
        const std::string before = ReadWholeFile(WishFile());
        MemoryLineClearSent();
        MemoryLineFeed("hello\ry ");
        // Armed only after the notes have been set up, so that the writes of the setup are not
        // counted. It is cleared before the checks and before the next case writes its own notes.
        FaultArm(f.Op, f.Nth, f.Error);
        EXPECT_FALSE(Run(LeaveWish, ""));
        FaultClear();
        EXPECT_EQ(ExitCode, f.Error);
        EXPECT_EQ(ReadWholeFile(WishFile()), before);
        EXPECT_FALSE(Frame.LockHeld);
        EXPECT_FALSE(FileExistsOnDisk(ModuleDir.File("wait")));
        // Listing the whole directory also catches a half-written temporary file. The order of the
        // entries is unspecified, so they are sorted before the comparison.
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(ModuleDir.Path)) {
            left.push_back(e.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"OSTRTEXT.DAT", "wishlist.dat"}));
    }
}

// Another node at work while this player decides: `Rival` runs in every wait once the
// confirmation question has gone out.
void (*PlainWaitHook)() = nullptr;
// The wait hook is a plain function pointer and can carry no state, so the rival's action,
// directory and counter live in globals. SetUp resets the directory and the counter, and each test
// sets the action.
void (*Rival)() = nullptr;
std::string RivalDir;
int RivalWaits = 0;

// The usual hook runs first, so waiting works as in the other tests. Waits before the question are
// not counted, which makes RivalWaits 1 on the first wait after it.
void RivalAtWork() {
    PlainWaitHook();
    if (MemoryLineSent().find("Leave this note here?") == std::string::npos) return;
    ++RivalWaits;
    Rival();
}

// The hook is swapped only after the base SetUp and put back before the base TearDown. If it were
// left in place, the rival would go on acting in later tests.
struct RivalNodeTest : IconTest {
    void SetUp() override {
        IconTest::SetUp();
        WriteNotes(Numbered(15));
        RivalDir = ModuleDir.Path;
        RivalWaits = 0;
        PlainWaitHook = Timing.BeforeWaitHook;
        Timing.BeforeWaitHook = RivalAtWork;
    }
    void TearDown() override {
        Timing.BeforeWaitHook = PlainWaitHook;
        IconTest::TearDown();
    }
};

// Does what another node's save would do: cuts the first line off and adds a signed note at the
// end, so the count stays at fifteen. The file must contain a CR LF, since with none the cut would
// take just one byte.
void WriteRivalNote() {
    std::string text = ReadWholeFile(RivalDir + "wishlist.dat");
    WriteWholeFile(RivalDir + "wishlist.dat",
                   text.substr(text.find("\r\n") + 2) + "`2[`0Lancelot`2]`3 mine first\r\n");
}

void RivalLeavesANote() {
    // The hook runs on every wait, and this condition keeps the rival to a single note.
    if (RivalWaits == 1) WriteRivalNote();
}

TEST_F(RivalNodeTest, ANoteWrittenMeanwhileIsKept) {
    Rival = RivalLeavesANote;
    MemoryLineFeed("hello\r");
    // The answer comes five seconds after the wish, so there are waits between the question and
    // the reply in which the rival can write.
    MemoryLineFeedAt(MillisSinceMidnight() + 5000, "y ");
    ASSERT_TRUE(Run(LeaveWish, ""));
    ASSERT_GE(RivalWaits, 1);
    std::vector<std::string> expected = Numbered(15);
    // Two notes were added, so the two oldest are gone: notes 3 to 15, then Lancelot's, then the
    // player's. A scene that saved the list as it stood before the question would lose Lancelot's
    // note.
    expected.erase(expected.begin(), expected.begin() + 2);
    expected.push_back("`2[`0Lancelot`2]`3 mine first");
    expected.push_back(Gawain + "hello");
    EXPECT_EQ(ReadWholeFile(WishFile()), Lines(expected));
}

// The rival takes the lock before the answer comes and lets go of it only a second after,
// writing its note just before; only the lock's polls move the clock in that second.
int64_t AnswerAt = 0;

void RivalHoldsTheLock() {
    if (RivalWaits == 1) WriteWholeFile(RivalDir + "wait", "");
    // Nothing happens until a full second after the answer. Once the rival has removed the file,
    // its absence stops later waits from writing a second note.
    if (MillisSinceMidnight() < AnswerAt + 1000 || !FileExistsOnDisk(RivalDir + "wait")) return;
    // The note is written while the lock is still held. Removing the lock first would let the
    // player read the file before the rival's note is in it.
    WriteRivalNote();
    std::filesystem::remove(RivalDir + "wait");
}

TEST_F(RivalNodeTest, TheNoteWaitsForTheLock) {
    Rival = RivalHoldsTheLock;
    MemoryLineFeed("hello\r");
    AnswerAt = MillisSinceMidnight() + 500;
    MemoryLineFeedAt(AnswerAt, "y ");
    ASSERT_TRUE(Run(LeaveWish, ""));
    // With the answer due at AnswerAt, the clock can be a second past it only if the player's save
    // waited for the lock. The notes below then show that the file was read after the lock was
    // gained.
    EXPECT_GE(MillisSinceMidnight(), AnswerAt + 1000);
    std::vector<std::string> expected = Numbered(15);
    expected.erase(expected.begin(), expected.begin() + 2);
    expected.push_back("`2[`0Lancelot`2]`3 mine first");
    expected.push_back(Gawain + "hello");
    EXPECT_EQ(ReadWholeFile(WishFile()), Lines(expected));
    EXPECT_FALSE(Frame.LockHeld);
    EXPECT_FALSE(FileExistsOnDisk(ModuleDir.File("wait")));
}

}  // namespace
