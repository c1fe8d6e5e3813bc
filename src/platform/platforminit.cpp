// The platform's state as at the program's start, for the program's entry and the tests alike.
#include "platform/oslayer.h"
#include "platform/platform.h"

void PlatformInit() {
    ExitChainInit();
    KeyboardInit();
    RandomInit();
    SignalsInit();
    FaultClear();
    ClockInit();
    BeforeWaitHook = nullptr;
    FileRefusal.clear();
}
