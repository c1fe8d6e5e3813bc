// The door layer's state lives in one struct so that a test can put it back as at start.
#include "door/door.h"

DoorState Door;
HostRecord HostPlayerRecord;

void DoorReset() {
    Door = DoorState{};
    HostPlayerRecord = HostRecord{};
    AnsiReset();
}
