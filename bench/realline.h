// Output over real lines (a pty, a pipe, a TCP socket) beside write(2) of the same bytes.
#pragma once

#include <string>

enum class RealLine { Pty, Pipe, Tcp };

// The door's output of the colour lines over a fresh line of `kind`, once, for a traced run
// (`ostrel_bench --pty-output`); returns the exit code.
int RealLineOutputOnce(RealLine kind);

// The path of the running benchmark program.
std::string BenchSelfPath();
