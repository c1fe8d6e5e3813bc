// The session's state lives in one struct, which SessionInit sets as the program starts it.
#include "door/door.h"

SessionState DoorSession;
HostRecord HostPlayerRecord;

void SessionInit() {
    SessionState fresh;
    fresh.Args = std::move(DoorSession.Args);
    DoorSession = std::move(fresh);
    HostPlayerRecord = HostRecord{};
}

void DoorInit() {
    SessionInit();
    LineInit();
}
