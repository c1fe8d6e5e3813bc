// The door layer's state lives in one struct, which DoorInit sets as the program starts it.
#include "door/door.h"

DoorState Door;
HostRecord HostPlayerRecord;

void DoorInit() {
    DoorState fresh;
    fresh.ModuleName = std::move(Door.ModuleName);
    fresh.ModuleVersion = std::move(Door.ModuleVersion);
    fresh.Args = std::move(Door.Args);
    Door = std::move(fresh);
    HostPlayerRecord = HostRecord{};
    AnsiInit(DoorAnsiHooks);
    ScreenInit();
    ConsoleInit();
    ComInit();
}
