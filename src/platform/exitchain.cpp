// The exit-procedure slot and the program end. Halt unwinds with a private exception instead
// of calling exit(), so an end deep inside a scene or an exit procedure never returns there and
// a whole run can be driven in-process by tests. Any other exception that escapes (a failed
// allocation above all) is the run time's heap overflow, so the exit procedures still run.
#include <cstdio>
#include <exception>

#include "platform/platform.h"

ExitChainState ExitChain;

namespace {

struct HaltUnwind {};

constexpr int HeapOverflow = 203;

void EscapedException() {
    ExitChain.RunErrorCode = HeapOverflow;
    ExitChain.ExitCode = HeapOverflow;
}

void ReportRunError() {
    if (ExitChain.RunErrorCode == 0) return;
    if (!FileLayer.Refusal.empty()) ConsoleMessageLn(FileLayer.Refusal);
    char text[64];
    std::snprintf(text, sizeof text, "Runtime error %d", ExitChain.RunErrorCode);
    ConsoleMessageLn(text);
    ConsolePresent();
}

}  // namespace

void Halt(int code) {
    ExitChain.ExitCode = code;
    throw HaltUnwind{};
}

void RunError(int code) {
    ExitChain.RunErrorCode = code;
    Halt(code);
}

void ExitChainInit() {
    ExitChain = ExitChainState{};
}

int RunProgram(void (*entry)()) {
    ExitChain.ExitCode = 0;
    ExitChain.RunErrorCode = 0;
    FileLayer.Refusal.clear();
    try {
        entry();
    } catch (const HaltUnwind&) {
    } catch (const std::exception&) {
        EscapedException();
    }
    // Newest first: each procedure puts back the one it displaced before returning.
    while (ExitChain.ExitProc != nullptr) {
        ExitProcedure p = ExitChain.ExitProc;
        ExitChain.ExitProc = nullptr;
        try {
            p();
        } catch (const HaltUnwind&) {
        } catch (const std::exception&) {
            EscapedException();
        }
    }
    ReportRunError();
    return ExitChain.ExitCode;
}
