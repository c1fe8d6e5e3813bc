// The bytes of a text share one reading of the clock, but only while no time can pass: after a
// bell's tone or a wait for the line inside the text, the polls of the next bytes see the time
// as it is, on row 25 as in the watchdogs.
#include "test_output_fixture.h"

namespace {

int StuckWrites = 0;  // write attempts the line still refuses

long StuckThenFree(const uint8_t* data, size_t n) {
    if (StuckWrites > 0) {
        --StuckWrites;
        return 0;
    }
    return MemoryLineDriver.WriteSome(data, n);
}

// The in-memory line, refusing StuckWrites attempts before it takes bytes again; each wait
// for it lets the test clock run.
ComDriver SometimesStuck = MemoryLineDriver;

class TextClock : public DoorOutputTest {
   protected:
    void TearDown() override {
        StuckWrites = 0;
        ComClose(Door.ComPort);
        ComSetup.Drivers = {&StdioLineDriver, &SerialLineDriver};
    }

    // Moves the test clock to `ms` before the time left shown on row 25 next changes.
    void JustBeforeTheNextSecond(int64_t ms) {
        Door.TimeLeftCountdown = 0;
        ShowTimeLeft();
        const std::string shown = Door.LastTimeLeftText;
        int64_t stepped = 0;
        while (Door.LastTimeLeftText == shown) {
            ClockAdvance(1);
            ++stepped;
            Door.TimeLeftCountdown = 0;
            ShowTimeLeft();
        }
        ASSERT_LT(stepped, 1100);
        // The change just seen came at this moment; the next one about a second later.
        ClockAdvance(1000 - ms - 60);
        Door.TimeLeftCountdown = 0;
        ShowTimeLeft();
        ASSERT_EQ(Door.LastTimeLeftText, FormatTimeLeft(TimerRemaining(Door.TimeLimitTimer)));
    }

    static std::string TimeLeftNow() { return FormatTimeLeft(TimerRemaining(Door.TimeLimitTimer)); }
};

const std::string Tail(400, 'x');

TEST_F(TextClock, ABellsToneInATextIsSeenByTheBytesAfterIt) {
    JustBeforeTheNextSecond(100);
    const std::string before = Door.LastTimeLeftText;
    const int64_t start = MillisSinceMidnight();
    Print("Hark!\a" + Tail);
    ASSERT_GT(MillisSinceMidnight() - start, 100) << "the tone paused";
    EXPECT_NE(Door.LastTimeLeftText, before);
    EXPECT_EQ(Door.LastTimeLeftText, TimeLeftNow());
}

TEST_F(TextClock, AWaitForTheLineInATextIsSeenByTheBytesAfterIt) {
    ComClose(Door.ComPort);
    SometimesStuck.WriteSome = StuckThenFree;
    ComSetup.Drivers = {&SometimesStuck, &SometimesStuck};
    ComSelectFossil();
    ComOpen(Door.ComPort, 0, ComReceiveSize, ComTransmitSize);
    ASSERT_EQ(Com.ComError, 0);
    JustBeforeTheNextSecond(300);
    const std::string before = Door.LastTimeLeftText;
    // More than the transmit buffer holds, on a line that refuses a while.
    const std::string text(ComTransmitSize + 400, 'y');
    StuckWrites = 5;
    const int64_t start = MillisSinceMidnight();
    Print(text);
    ASSERT_GT(MillisSinceMidnight() - start, 300) << "the text waited for the line";
    EXPECT_NE(Door.LastTimeLeftText, before);
    EXPECT_EQ(Door.LastTimeLeftText, TimeLeftNow());
    EXPECT_EQ(Sent(), text);
}

// Outside a text every byte reads the clock for itself.
TEST_F(TextClock, BytesOutsideATextReadTheClockEachTime) {
    JustBeforeTheNextSecond(50);
    const std::string before = Door.LastTimeLeftText;
    for (int i = 0; i < 20; ++i) PutChar('z');
    ClockAdvance(200);
    for (int i = 0; i < 20; ++i) PutChar('z');
    EXPECT_NE(Door.LastTimeLeftText, before);
    EXPECT_EQ(Door.LastTimeLeftText, TimeLeftNow());
}

}  // namespace
