// The cursor put back at the end. A DOS node's multitasker services have no Linux counterpart:
// the idle call is the input wait's sleep in poll() (input.cpp).
#include "line/line.h"

void RestoreCursor() {
    ConsoleShowCursor();
}
