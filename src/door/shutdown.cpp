// The end of every run: the orderly shutdown that hands the node back to the host, the door's
// exit procedure, and the session's step at the end of a visit that the line engine ends. The
// shutdown runs at most once a run, whichever way the run ends.
#include "door/door.h"

void DoorShutdown() {
    if (DoorSession.ShutdownDone) return;
    DoorSession.ShutdownDone = true;

    int32_t left = TimerRemaining(Door.MinutesTimer);
    Door.Drop.MinutesLeft = left > 0 ? left / 60 : 0;
    if (DoorSession.HostRecordLoaded) SaveHostRecord();
    // Never replace the host's file with values that were not read from it.
    if (DoorSession.DropFileRead) WriteDropFile();
    ConsoleScreenLn("De-initializing Async Handler!");
    if (!Door.LocalMode && Door.ComPort.Open) {
        ComFlush(Door.ComPort, false, true);
        ComRestoreState(Door.ComPort, DoorSession.ComSave);
        ComClose(Door.ComPort);
    }
    RestoreCursor();
    if (DoorSession.DoorExitInstalled) {
        ExitChain.ExitProc = DoorSession.SavedExitProc;
        DoorSession.DoorExitInstalled = false;
    }
    LocalForeground(7);
    ScreenWindow(1, 1, ScreenColumns, ScreenRows);
    ScreenClear();
    ConsolePresent();
    ConsoleRestore();
}

void DoorExitHook() {
    ExitChain.ExitProc = DoorSession.SavedExitProc;
    DoorSession.DoorExitInstalled = false;
    DoorShutdown();
}

void SessionEndOfVisit(VisitEnd end) {
    NoteVisitEnd(end);
    if (end == VisitEnd::Kicked) return;
    // A forced exit: the player is saved as gone at once, and not again at shutdown.
    EmergencySave();
    DoorSession.HostRecordLoaded = false;
}
