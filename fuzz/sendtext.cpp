// The colour-code walk of the output, column code included, for a remote caller with ANSI:
// any text sent with Print and PrintLn must leave the local cursor on the screen, and every
// end of the run must be an orderly one.
#include "fuzz.h"
#include "support/harness.h"

namespace {

std::string Text;

void SendBoth() {
    SendText(Text);
    PrintLn(Text);
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size) {
    Text.assign(reinterpret_cast<const char*>(data), size);
    FuzzStartDoor(std::string(64, '\r'));  // answers for the paging prompts
    int code = RunProgram(SendBoth);
    FuzzCheck(code == 0, "sending text ended the run with an error");
    FuzzCheck(Screen.CursorX >= 1 && Screen.CursorX <= ScreenColumns, "cursor column off screen");
    FuzzCheck(Screen.CursorY >= 1 && Screen.CursorY <= ScreenRows, "cursor row off screen");
    return 0;
}
