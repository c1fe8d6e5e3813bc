// The scripted whole visit, shared by its benchmark and the callgrind count of main.
#pragma once

#include <cstddef>

// Runs the visit in-process; false when it did not run to its end.
bool RunScriptedVisit(double* cpuMs, size_t* bytesSent);
