// Runs of bytes that go out at once must leave exactly what the same bytes sent one by one
// leave: the caller's bytes, the grid, the status line, the counters and the way a run ends;
// for plain text against PutChar byte by byte, for colour codes, sequences, paging, bells and
// the status-line turn against the same output with every byte meeting its polls alone.
#include <cstring>

#include "test_output_fixture.h"

namespace {

struct Outcome {
    int Exit = -1;
    bool Finished = false;
    std::string Sent;
    std::string Grid;  // characters and attributes of every cell
    int CursorX = 0, CursorY = 0;
    int16_t PollCount = 0, Countdown = 0;
    std::string TimeLeft;
    size_t Pending = 0;
    uint64_t Writes = 0;
};

// Sent in runs or byte by byte, a text must leave the door in the same state.
void ExpectSameOutcome(const Outcome& runs, const Outcome& bytes, const char* name) {
    EXPECT_EQ(runs.Exit, bytes.Exit) << name;
    EXPECT_EQ(runs.Finished, bytes.Finished) << name;
    EXPECT_EQ(runs.Sent, bytes.Sent) << name;
    EXPECT_TRUE(runs.Grid == bytes.Grid) << name;
    EXPECT_EQ(runs.CursorX, bytes.CursorX) << name;
    EXPECT_EQ(runs.CursorY, bytes.CursorY) << name;
    EXPECT_EQ(runs.PollCount, bytes.PollCount) << name;
    EXPECT_EQ(runs.Countdown, bytes.Countdown) << name;
    EXPECT_EQ(runs.TimeLeft, bytes.TimeLeft) << name;
    EXPECT_EQ(runs.Pending, bytes.Pending) << name;
    EXPECT_EQ(runs.Writes, bytes.Writes) << name;
}

struct RunCase {
    const char* Name;
    int16_t PollCount;    // the status line's counter before the text
    size_t Room;          // bytes the line takes per write (0: unlimited)
    size_t HangUpAfter;   // the carrier drops once the line took this many bytes (0: never)
    bool RedrawPending;   // row 25 waits to be drawn
    int Texts;            // how many times the text goes out
    const char* Text;     // no backtick codes
    uint8_t Attr = 0x07;  // the local text attribute before the text
};

const RunCase* Current = nullptr;
bool BodyDone = false;

std::string Long(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}
const std::string Text250 = Long(250);

void ByRuns() {
    for (int i = 0; i < Current->Texts; ++i) Print(Current->Text);
    BodyDone = true;
}

void ByteByByte() {
    for (int i = 0; i < Current->Texts; ++i)
        for (const char* p = Current->Text; *p != '\0'; ++p) PutChar(static_cast<uint8_t>(*p));
    BodyDone = true;
}

class OutputRuns : public DoorOutputTest {
   protected:
    Outcome Play(void (*body)()) {
        StartRemote();
        Door.PollCount = Current->PollCount;
        LocalForeground(Current->Attr & 0x0F);
        LocalBackground(Current->Attr >> 4);
        Door.StatusRedrawPending = Current->RedrawPending;
        Door.ModuleName = "Chapel of St Ostrel";
        Door.ModuleVersion = "1.3";
        if (Current->Room != 0) MemoryLineSetRoom(Current->Room);
        if (Current->HangUpAfter != 0) MemoryLineHangUpAfter(Current->HangUpAfter);
        Com.Counters = ComStats{};
        BodyDone = false;
        Outcome o;
        o.Exit = RunBody(body);
        o.Finished = BodyDone;
        o.Pending = ComTransmitPending();
        o.Writes = Com.Counters.WriteCalls;
        o.Sent = MemoryLineSent();
        o.Grid.assign(reinterpret_cast<const char*>(Screen.Cells), sizeof Screen.Cells);
        o.CursorX = Screen.CursorX;
        o.CursorY = Screen.CursorY;
        o.PollCount = Door.PollCount;
        o.Countdown = Door.TimeLeftCountdown;
        o.TimeLeft = Door.LastTimeLeftText;
        return o;
    }
};

TEST_F(OutputRuns, LeaveWhatTheSameBytesOneByOneLeave) {
    const RunCase cases[] = {
        {"OneText", 0, 0, 0, false, 1, Text250.c_str()},
        {"FirstByteDrawsRow25", 0, 0, 0, true, 1, "Hello, Sir Galahad."},
        {"CounterWrapsAndDrawsInARun", 990, 0, 0, true, 1, Text250.c_str()},
        {"FullBuffersOnASlowLine", 0, 700, 0, false, 12, Text250.c_str()},
        {"HangUpInTheMiddle", 0, 300, 1000, false, 12, Text250.c_str()},
        {"ShortWordsAndSpaces", 5, 0, 0, false, 40, "a b  c, d; e! "},
        {"LinesThatScroll", 0, 0, 0, false, 40, "A line of the story.\r\n"},
        // A line feed clears the new row in black whatever the background.
        {"LinesOnABlueBackground", 0, 0, 0, false, 40, "Blue.\r\n", 0x1E},
        {"BareLineFeeds", 0, 0, 0, false, 30, "up\ndown\n\rback"},
    };
    for (const RunCase& c : cases) {
        Current = &c;
        const Outcome runs = Play(ByRuns);
        const Outcome bytes = Play(ByteByByte);
        ExpectSameOutcome(runs, bytes, c.Name);
    }
}

// The cases above must really end as they are meant to, or the comparison proves little.
TEST_F(OutputRuns, TheCasesEndAsIntended) {
    const RunCase hangUp{"HangUp", 0, 300, 1000, false, 12, Text250.c_str()};
    Current = &hangUp;
    Outcome o = Play(ByRuns);
    EXPECT_FALSE(o.Finished);
    EXPECT_EQ(o.Sent.size(), 1000u);
    EXPECT_TRUE(ScreenShows(CarrierText));

    const RunCase wrap{"Wrap", 990, 0, 0, true, 1, Text250.c_str()};
    Current = &wrap;
    o = Play(ByRuns);
    EXPECT_TRUE(o.Finished);
    // 990 counts on to 1000, the 11th byte wraps it to 0, the 12th draws row 25 at 1.
    EXPECT_EQ(o.PollCount, 239);
    EXPECT_TRUE(ScreenShows("Chapel of St Ostrel"));
}

// Output beyond plain text: the reference plays the same body with one byte per pass of polls.
struct CodedCase {
    const char* Name;
    void (*Body)();
    bool Local = false;
    uint8_t Graphics = GraphicsAnsi;
    int16_t PollCount = 0;
    size_t Room = 0;             // bytes the line takes per write (0: unlimited)
    size_t HangUpAfter = 0;      // the carrier drops once the line took this many bytes (0: never)
    int32_t LimitTicks = 65543;  // an hour
    int32_t KeyboardTicks = 3277;
    const char* Keys = "";  // the caller's bytes, for "<More>"
};

const CodedCase* Coded = nullptr;

struct CodedOutcome {
    Outcome Base;
    uint8_t LineCounter = 0, LastForeground = 0;
    int16_t Foreground = 0, Background = 0;
    uint8_t Attr = 0;
    int64_t Clock = 0;
};

void ColourCodes() {
    for (int i = 0; i < 20; ++i) Print("`2Hello `!Sir `@Galahad`%, `0welcome ``2 `b`x.");
}

void PromptAfterClear() {
    for (int i = 0; i < 30; ++i) {
        ClearScreen();
        Print("`2<`0Y`2/`0n`2>");
    }
}

void Sequences() {
    for (int i = 0; i < 25; ++i) {
        SetColour(14, 1);
        GotoXY(static_cast<int16_t>(1 + i * 3), static_cast<int16_t>(1 + i % 20));
        Print("x`$y");
        ClearToEol();
        SetBackground(12);
        SetForeground(3);
        SetForeground(3);
        Print("`230column`3`*`?");
    }
}

void PagedLines() {
    for (int i = 0; i < 60; ++i)
        PrintLn("`2A line `!of the `%story, number `@" + std::to_string(i));
}

// A bell takes its tone's pause unless one rang less than a second ago; the pause between
// texts lets every text's first bell ring. Texts start at 0, 1.2, 2.4 s...; 45 ticks (2.47 s)
// run out during the third text's tone.
void Bells() {
    for (int i = 0; i < 10; ++i) {
        Print("`2ding\a dong `3\a\a and on");
        Delay(1000);
    }
}

// The same tones just after control and high bytes, which go out together until a bell.
void BellsAfterControls() {
    for (int i = 0; i < 10; ++i) {
        Print("`2ding\r\n\a dong\xb1\x7f\a\b\a and on\r\n");
        Delay(1000);
    }
}

void CursorReports() {
    for (int i = 0; i < 120; ++i) Print("ab\x1b[6ncd\x1b[2;3Hef\x1b[1;33mgh\x1b[s\x1b[u");
}

void LongScene() {
    for (int i = 0; i < 30; ++i) {
        SetColour(15, 0);
        PrintLn("`%The hall of the chapel, `2its benches `3and `4the altar `5at `6the end.");
        Print("`0(`2E`0)nter the chapel, `0(`2L`0)eave: ");
    }
}

class CodedRuns : public OutputRuns {
   protected:
    CodedOutcome PlayCoded(size_t longestRun) {
        if (Coded->Local) {
            StartLocal();
        } else {
            StartRemote();
        }
        Door.Drop.GraphicsMode = Coded->Graphics;
        Door.AnsiEnabled = Coded->Graphics == GraphicsAnsi;
        Door.PollCount = Coded->PollCount;
        Door.StatusRedrawPending = true;
        Door.ModuleName = "Chapel of St Ostrel";
        Door.ModuleVersion = "1.3";
        Door.LongestRun = longestRun;
        TimerSetTicks(Door.TimeLimitTimer, Coded->LimitTicks);
        TimerSetTicks(Door.KeyboardTimer, Coded->KeyboardTicks);
        if (Coded->Room != 0) MemoryLineSetRoom(Coded->Room);
        if (Coded->HangUpAfter != 0) MemoryLineHangUpAfter(Coded->HangUpAfter);
        MemoryLineFeed(Coded->Keys);
        Com.Counters = ComStats{};
        BodyDone = false;
        CodedOutcome c;
        Outcome& o = c.Base;
        o.Exit = RunBody(Coded->Body);
        o.Finished = BodyDone;
        o.Pending = ComTransmitPending();
        o.Writes = Com.Counters.WriteCalls;
        ComDrain();  // what is still queued counts too
        o.Sent = MemoryLineSent();
        o.Grid.assign(reinterpret_cast<const char*>(Screen.Cells), sizeof Screen.Cells);
        o.CursorX = Screen.CursorX;
        o.CursorY = Screen.CursorY;
        o.PollCount = Door.PollCount;
        o.Countdown = Door.TimeLeftCountdown;
        o.TimeLeft = Door.LastTimeLeftText;
        c.LineCounter = Door.LineCounter;
        c.LastForeground = Door.LastForeground;
        c.Foreground = Door.CurrentForeground;
        c.Background = Door.CurrentBackground;
        c.Attr = Screen.TextAttr;
        c.Clock = MillisSinceMidnight();
        return c;
    }
};

void EndBody(void (*body)()) {
    body();
    BodyDone = true;
}

#define CODED_BODY(f) [] { EndBody(f); }

TEST_F(CodedRuns, LeaveWhatOnePollPerByteLeaves) {
    const std::string keys(40, ' ');
    const CodedCase cases[] = {
        {"ColourCodes", CODED_BODY(ColourCodes)},
        {"ColourCodesLocal", CODED_BODY(ColourCodes), true},
        {"ColourCodesPlainGraphics", CODED_BODY(ColourCodes), false, GraphicsPlain},
        {"PromptAfterClear", CODED_BODY(PromptAfterClear)},
        {"Sequences", CODED_BODY(Sequences)},
        {"SequencesLocal", CODED_BODY(Sequences), true},
        {"StatusTurnsInCodes", CODED_BODY(Sequences), false, GraphicsAnsi, 990},
        {"PagedLines", CODED_BODY(PagedLines), false, GraphicsAnsi, 0, 0, 0, 65543, 3277,
         keys.c_str()},
        {"PagedLinesLocal", CODED_BODY(PagedLines), true},
        {"BellsMoveTheTimeLeft", CODED_BODY(Bells)},
        {"BellsPlainGraphics", CODED_BODY(Bells), false, GraphicsPlain},
        {"TimeLimitInATone", CODED_BODY(Bells), false, GraphicsAnsi, 0, 0, 0, 45},
        {"TimeLimitInAPlainTone", CODED_BODY(Bells), false, GraphicsPlain, 0, 0, 0, 45},
        {"KeyboardTimeoutInATone", CODED_BODY(Bells), false, GraphicsAnsi, 0, 0, 0, 65543, 45},
        {"BellsAfterControls", CODED_BODY(BellsAfterControls)},
        {"TimeLimitInAToneAfterControls", CODED_BODY(BellsAfterControls), false, GraphicsAnsi, 0, 0,
         0, 45},
        {"CursorReports", CODED_BODY(CursorReports)},
        {"CursorReportsOnASlowLine", CODED_BODY(CursorReports), false, GraphicsAnsi, 0, 100},
        {"CursorReportsAndAHangUp", CODED_BODY(CursorReports), false, GraphicsAnsi, 0, 100, 2300},
        {"SlowLine", CODED_BODY(LongScene), false, GraphicsAnsi, 0, 700},
        {"HangUpInAScene", CODED_BODY(LongScene), false, GraphicsAnsi, 0, 300, 1500},
    };
    for (const CodedCase& c : cases) {
        Coded = &c;
        const CodedOutcome runs = PlayCoded(SIZE_MAX);
        const CodedOutcome bytes = PlayCoded(1);
        ExpectSameOutcome(runs.Base, bytes.Base, c.Name);
        EXPECT_EQ(runs.LineCounter, bytes.LineCounter) << c.Name;
        EXPECT_EQ(runs.LastForeground, bytes.LastForeground) << c.Name;
        EXPECT_EQ(runs.Foreground, bytes.Foreground) << c.Name;
        EXPECT_EQ(runs.Background, bytes.Background) << c.Name;
        EXPECT_EQ(runs.Attr, bytes.Attr) << c.Name;
        EXPECT_EQ(runs.Clock, bytes.Clock) << c.Name;
    }
}

// The coded cases reach what they are named for, or their comparison proves little.
TEST_F(CodedRuns, TheCasesReachWhatTheyAreNamedFor) {
    const std::string keys(40, ' ');
    const CodedCase paged{
        "Paged", CODED_BODY(PagedLines), false, GraphicsAnsi, 0, 0, 0, 65543, 3277, keys.c_str()};
    Coded = &paged;
    CodedOutcome o = PlayCoded(SIZE_MAX);
    EXPECT_TRUE(o.Base.Finished);
    EXPECT_NE(o.Base.Sent.find("<More>"), std::string::npos);

    const CodedCase bells{"Bells", CODED_BODY(Bells)};
    Coded = &bells;
    const int64_t before = MillisSinceMidnight();
    o = PlayCoded(SIZE_MAX);
    EXPECT_TRUE(o.Base.Finished);
    EXPECT_EQ(o.Clock, before + 10 * 1200);
    EXPECT_EQ(o.Base.TimeLeft, "    59:49");  // shown at the last bell, 11 s in

    const CodedCase limit{"Limit", CODED_BODY(Bells), false, GraphicsAnsi, 0, 0, 0, 45};
    Coded = &limit;
    o = PlayCoded(SIZE_MAX);
    EXPECT_FALSE(o.Base.Finished);
    EXPECT_TRUE(ScreenShows(TimeLimitText));
    // The limit ran out in the tone: the bytes after the bell stay unsent.
    EXPECT_EQ(StripAnsi(o.Base.Sent), "ding\a dong \a\a and onding\a dong \a\a and onding\a");

    const CodedCase reports{"Reports", CODED_BODY(CursorReports)};
    Coded = &reports;
    o = PlayCoded(SIZE_MAX);
    EXPECT_NE(o.Base.Sent.find("\x1b[1;3R"), std::string::npos);
}

}  // namespace
