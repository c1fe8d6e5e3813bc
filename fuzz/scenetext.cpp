// ShowTextSection on an OSTRTEXT.DAT of any bytes. The first byte picks the section asked for
// (one the game asks for, or one no file has); the rest is the file.
#include "fuzz.h"
#include "support/harness.h"

namespace {

const char* const Sections[] = {"LOGO", "CHAPEL", "HERBGARD", "END", "", "NOSUCH"};
const char* Section = "LOGO";

void ShowIt() {
    ShowTextSection(Section);
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Section = Sections[data[0] % (sizeof Sections / sizeof Sections[0])];
    FuzzStartDoor(std::string(64, '\r'));
    FuzzWriteScratch("OSTRTEXT.DAT", data + 1, size - 1);
    int code = RunProgram(ShowIt);
    FuzzCheck(code == 0, "showing a text section ended the run with an error");
    FuzzCheck(Screen.CursorY >= 1 && Screen.CursorY <= ScreenRows, "cursor row off screen");
    return 0;
}
