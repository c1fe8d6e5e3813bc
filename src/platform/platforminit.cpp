// The platform's state as at the program's start, for the program's entry and the tests alike.
#include "platform/oslayer.h"
#include "platform/platform.h"
#include "platform/watch.h"

PlatformSettings PlatformSetup;

void PlatformSettingsInit() {
    PlatformSetup = PlatformSettings{};
}

void PlatformInit() {
    ExitChainInit();
    KeyboardInit();
    WatchInit();
    RandomInit();
    SignalsInit();
    FaultClear();
    ClockInit();
    FileLayerInit();
}
