// Runs of bytes that go out at once must leave exactly what the same bytes sent one by one
// leave: the caller's bytes, the grid, the status line, the counters and the way a run ends.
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
        ComCounters = ComStats{};
        BodyDone = false;
        Outcome o;
        o.Exit = RunBody(body);
        o.Finished = BodyDone;
        o.Pending = ComTransmitPending();
        o.Writes = ComCounters.WriteCalls;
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
        EXPECT_EQ(runs.Exit, bytes.Exit) << c.Name;
        EXPECT_EQ(runs.Finished, bytes.Finished) << c.Name;
        EXPECT_EQ(runs.Sent, bytes.Sent) << c.Name;
        EXPECT_TRUE(runs.Grid == bytes.Grid) << c.Name;
        EXPECT_EQ(runs.CursorX, bytes.CursorX) << c.Name;
        EXPECT_EQ(runs.CursorY, bytes.CursorY) << c.Name;
        EXPECT_EQ(runs.PollCount, bytes.PollCount) << c.Name;
        EXPECT_EQ(runs.Countdown, bytes.Countdown) << c.Name;
        EXPECT_EQ(runs.TimeLeft, bytes.TimeLeft) << c.Name;
        EXPECT_EQ(runs.Pending, bytes.Pending) << c.Name;
        EXPECT_EQ(runs.Writes, bytes.Writes) << c.Name;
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

}  // namespace
