// The frame's state for one run: the player's daily record and who holds what, in one struct
// that the program's start sets.
#include "frame/frame.h"

FrameState Frame;

void FrameInit() {
    Frame = FrameState{};
}

DailyRecord& PlayerDaily() {
    return Frame.Daily;
}
