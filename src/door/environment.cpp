// The multitasker services of a DOS node have no Linux counterpart: no environment is detected,
// and the idle call is the input wait's sleep in poll() (input.cpp).
#include "door/door.h"

void DetectEnvironment() {
    Door.UnderOs2 = false;
    Door.UnderDesqview = false;
    Door.UnderWindows = false;
    Door.UnderWindowsNt = false;
    Door.EnvironmentKind = 0;
}

void RestoreCursor() {
    ConsoleShowCursor();
}
