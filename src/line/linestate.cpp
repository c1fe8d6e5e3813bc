// The line engine's state lives in one struct, which LineInit sets as the program starts it.
#include "line/line.h"

DoorState Door;

void LineInit() {
    DoorState fresh;
    fresh.ModuleName = std::move(Door.ModuleName);
    fresh.ModuleVersion = std::move(Door.ModuleVersion);
    Door = std::move(fresh);
    AnsiInit(DoorAnsiHooks);
    ScreenInit();
    ConsoleInit();
    ComInit();
}
