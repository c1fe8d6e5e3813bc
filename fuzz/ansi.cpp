// The local ANSI interpreter fed any bytes: the grid's cursor and window stay on the screen,
// whatever sequences, parameters or cut sequences come.
#include "fuzz.h"
#include "support/harness.h"

namespace {

const uint8_t* Bytes = nullptr;
size_t Count = 0;

void FeedAll() {
    for (size_t i = 0; i < Count; ++i) AnsiPutByte(Bytes[i]);
}

bool OnScreen() {
    return Screen.CursorX >= 1 && Screen.CursorX <= ScreenColumns && Screen.CursorY >= 1 &&
           Screen.CursorY <= ScreenRows && Screen.WinLeft >= 1 && Screen.WinTop >= 1 &&
           Screen.WinRight <= ScreenColumns && Screen.WinBottom <= ScreenRows &&
           Screen.WinLeft <= Screen.WinRight && Screen.WinTop <= Screen.WinBottom;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size) {
    Bytes = data;
    Count = size;
    FuzzStartDoor("");  // a cursor report goes back over the in-memory line
    AnsiInit(DoorAnsiHooks);
    int code = RunProgram(FeedAll);
    FuzzCheck(code == 0, "the interpreter ended the run");
    FuzzCheck(OnScreen(), "cursor or window off the screen");
    return 0;
}
