// The operator's kick and the three forced exits: each hands the end to the session's step,
// tells the local console (the kick tells the caller too) and ends the run.
#include "line/line.h"

namespace {

[[noreturn]] void ForcedExit(VisitEnd end, const char* message) {
    if (Door.EndOfVisit != nullptr) Door.EndOfVisit(end);
    ConsoleMessageLn("");
    ConsoleMessageLn(message);
    ConsoleMessageLn("");
    Delay(1000);
    Halt(0);
}

}  // namespace

void KickToHost() {
    if (Door.EndOfVisit != nullptr) Door.EndOfVisit(VisitEnd::Kicked);
    PrintLn("");
    PrintLn("Returning TO BBS, please stAND-by....");
    Halt(0);
}

void TimeLimitExit() {
    ForcedExit(VisitEnd::TimeLimit, "(*** Time limit exceeded ***)");
}

void CarrierLostExit() {
    ForcedExit(HangupSignalled ? VisitEnd::HangupSignal : VisitEnd::CarrierLost,
               "Carrier Dropped, returning TO BBS.");
}

void KeyboardTimeoutExit() {
    ForcedExit(VisitEnd::KeyboardTimeout, "Keyboard Timeout!");
}
