// The end of every run: the orderly shutdown that hands the node back to the host, the door's
// exit procedure, the operator's kick and the three forced exits. The shutdown runs at most
// once a run, whichever way the run ends.
#include "door/door.h"

namespace {

[[noreturn]] void ForcedExit(VisitEnd end, const char* message) {
    NoteVisitEnd(end);
    EmergencySave();
    Door.HostRecordLoaded = false;
    ConsoleMessageLn("");
    ConsoleMessageLn(message);
    ConsoleMessageLn("");
    Delay(1000);
    Halt(0);
}

}  // namespace

void DoorShutdown() {
    if (Door.ShutdownDone) return;
    Door.ShutdownDone = true;

    int32_t left = TimerRemaining(Door.MinutesTimer);
    Door.Drop.MinutesLeft = left > 0 ? left / 60 : 0;
    if (Door.HostRecordLoaded) SaveHostRecord();
    // Never replace the host's file with values that were not read from it.
    if (Door.DropFileRead) WriteDropFile();
    ConsoleScreenLn("De-initializing Async Handler!");
    if (!Door.LocalMode && Door.ComPort.Open) {
        ComFlush(Door.ComPort, false, true);
        ComRestoreState(Door.ComPort, Door.ComSave);
        ComClose(Door.ComPort);
    }
    RestoreCursor();
    if (Door.DoorExitInstalled) {
        ExitProc = Door.SavedExitProc;
        Door.DoorExitInstalled = false;
    }
    LocalForeground(7);
    ScreenWindow(1, 1, ScreenColumns, ScreenRows);
    ScreenClear();
    ConsolePresent();
    ConsoleRestore();
}

void DoorExitHook() {
    ExitProc = Door.SavedExitProc;
    Door.DoorExitInstalled = false;
    DoorShutdown();
}

void KickToHost() {
    NoteVisitEnd(VisitEnd::Kicked);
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
