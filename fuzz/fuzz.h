// What every fuzz target shares: the one entry each target file defines, and the scratch
// files and door state the in-process targets run against. The same entry serves libFuzzer
// and the replay test of the kept inputs, so a finding stays a plain regression test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Runs one input through the target's surface; always returns 0. A broken property aborts.
int FuzzOne(const uint8_t* data, size_t size);

// A scratch directory of this process (ends with '/'), removed when the process ends.
const std::string& FuzzScratchDir();
// Replaces scratch file `name` with the bytes; returns its path.
std::string FuzzWriteScratch(const std::string& name, const uint8_t* data, size_t size);
// The door of a remote caller on the in-memory line, ANSI on, the program directory the
// scratch directory, the player "Gawain" loaded from a scratch PLAYER.DAT, and `keys` already
// typed by the caller (for paging prompts).
void FuzzStartDoor(const std::string& keys);
// Stops the process with `what` when a property does not hold, so libFuzzer keeps the input.
void FuzzCheck(bool holds, const char* what);
