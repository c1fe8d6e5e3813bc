// The frame's state for one run: the player's daily record and who holds what. Kept in one
// struct so a test can put it back as at program start.
#include "frame/frame.h"

FrameState Frame;

void FrameReset() {
    Frame = FrameState{};
}
