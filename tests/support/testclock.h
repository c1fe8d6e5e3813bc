// The test clock: a stand-in for the clock operations of the OS layer. Time stands still but
// for pauses, waits on no descriptor, ClockAdvance and ClockStepWall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

void UseTestClock(DosDate date, int64_t millisSinceMidnight);
void ClockAdvance(int64_t ms);   // crosses midnight into the next day when it must
void ClockStepWall(int64_t ms);  // sets the wall clock forward (or back): timers go on
void UseRealClock();             // puts back the clock operations it displaced

// Each pause the run made on the test clock since UseTestClock (a Delay is one), and how many
// bytes the in-memory line had taken when it began.
struct TestPause {
    int Ms;
    size_t SentBefore;
};
const std::vector<TestPause>& TestClockPauses();
