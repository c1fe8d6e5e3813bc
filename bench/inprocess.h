// The scripted whole visit, shared by its benchmark and the callgrind count of main.
#pragma once

#include <cstddef>

// Runs the visit in-process, as the day's first or after another player's; false when it did
// not run to its end.
bool RunScriptedVisit(bool firstOfDay, double* cpuMs, size_t* bytesSent);

// A running remote door on the in-memory line, on the real clock so each poll reads it.
void StartRemoteDoor();
