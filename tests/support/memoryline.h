// The in-memory line for tests: what the door sends is collected, what the caller types is
// queued (optionally from a moment of the test clock on), and the carrier can be dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/com.h"

extern const ComDriver MemoryLineDriver;

void MemoryLineReset();  // empty queues, carrier up, unlimited room
// Queue bytes from the caller, readable at once.
void MemoryLineFeed(const std::string& bytes);
// Queue bytes that become readable once the test clock reaches `millisSinceMidnight`.
void MemoryLineFeedAt(int64_t millisSinceMidnight, const std::string& bytes);
// Every byte the line has taken since the last reset or MemoryLineClearSent.
const std::string& MemoryLineSent();
void MemoryLineClearSent();
// Drop the carrier now, or once the line has taken `afterBytes` more bytes.
void MemoryLineHangUp();
void MemoryLineHangUpAfter(size_t afterBytes);
// The line takes at most this many bytes per write attempt (0 = none: a stuck line).
void MemoryLineSetRoom(size_t bytesPerWrite);
// The next received byte comes with a receive error.
void MemoryLineInjectReceiveError();
// Bytes still queued from the caller.
size_t MemoryLinePending();
