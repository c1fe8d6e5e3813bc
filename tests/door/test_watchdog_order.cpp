// Two watchdogs due at once: each place that polls them ends the visit with the exit its own
// order gives, the sending of a byte, the status-line turn, an attempt at the caller's line
// and the entry of a wait for a key alike.
#include "test_input_fixture.h"

namespace {

enum class Place { PutChar, StatusLine, RemoteRead, KeyEntry };

const char* PlaceName(Place place) {
    switch (place) {
        case Place::PutChar:
            return "PutChar";
        case Place::StatusLine:
            return "StatusLine";
        case Place::RemoteRead:
            return "RemoteRead";
        case Place::KeyEntry:
            return "KeyEntry";
    }
    return "?";
}

bool ReachedTheEnd = false;

void PollAt(Place place) {
    ReachedTheEnd = false;
    uint8_t key = 0;
    switch (place) {
        case Place::PutChar:
            PutChar('x');
            break;
        case Place::StatusLine:
            DrawStatusLine();
            break;
        case Place::RemoteRead:
            PollInput(key);
            break;
        case Place::KeyEntry:
            GetKey();
            break;
    }
    ReachedTheEnd = true;
}

struct PairCase {
    Place At;
    bool TimeUp, Silent, HungUp;  // the time limit, the keyboard timeout, the carrier
    VisitEnd Exit;
    const char* Message;
};

constexpr VisitEnd Keyboard = VisitEnd::KeyboardTimeout;
constexpr VisitEnd Time = VisitEnd::TimeLimit;
constexpr VisitEnd Carrier = VisitEnd::CarrierLost;

const PairCase Pairs[] = {
    // A byte sent: the keyboard timeout first, then the time limit, then the carrier.
    {Place::PutChar, true, true, false, Keyboard, KeyboardTimeoutText},
    {Place::PutChar, false, true, true, Keyboard, KeyboardTimeoutText},
    {Place::PutChar, true, false, true, Time, TimeLimitText},
    // The status-line turn polls the time limit, then the carrier, never the keyboard.
    {Place::StatusLine, true, true, false, Time, TimeLimitText},
    {Place::StatusLine, false, true, true, Carrier, CarrierText},
    {Place::StatusLine, true, false, true, Time, TimeLimitText},
    // An attempt at the line: its status-line turn first, the keyboard timeout last.
    {Place::RemoteRead, true, true, false, Time, TimeLimitText},
    {Place::RemoteRead, false, true, true, Carrier, CarrierText},
    {Place::RemoteRead, true, false, true, Time, TimeLimitText},
    // A wait's entry polls only the keyboard timeout; its first pass the rest.
    {Place::KeyEntry, true, true, false, Keyboard, KeyboardTimeoutText},
    {Place::KeyEntry, false, true, true, Keyboard, KeyboardTimeoutText},
    {Place::KeyEntry, true, false, true, Time, TimeLimitText},
};

std::string PairName(const PairCase& c) {
    std::string name = PlaceName(c.At);
    if (c.TimeUp) name += "TimeUp";
    if (c.Silent) name += "Silent";
    if (c.HungUp) name += "HungUp";
    return name;
}

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << PairName(c);
}

class WatchdogPairs : public DoorTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(WatchdogPairs, EndWithThePlacesExit) {
    const PairCase& c = GetParam();
    Start(false, 3600);
    static Place place;
    place = c.At;
    if (c.TimeUp) TimerSet(Door.TimeLimitTimer, 2);
    if (c.HungUp) MemoryLineHangUp();
    ClockAdvance(c.Silent ? 181 * 1000 : 3000);
    EXPECT_EQ(RunBody([] { PollAt(place); }), 0);
    EXPECT_FALSE(ReachedTheEnd);
    EXPECT_EQ(DoorSession.End, c.Exit);
    EXPECT_TRUE(ScreenShows(c.Message));
    for (const char* other : {KeyboardTimeoutText, TimeLimitText, CarrierText}) {
        if (other != c.Message) {
            EXPECT_FALSE(ScreenShows(other)) << other;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AtOnce, WatchdogPairs, ::testing::ValuesIn(Pairs),
                         [](const auto& info) { return PairName(info.param); });

}  // namespace
