// The cursor put back at the end. A DOS node's multitasker services have no Linux counterpart:
// the idle call is the input wait's sleep in poll() (input.cpp).
#include "door/door.h"

void RestoreCursor() {
    ConsoleShowCursor();
}
