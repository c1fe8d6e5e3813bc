// The visit: start-up, the enter prompt, the chapel hall and the end sequence, and the
// program's entry. Every end after the host record is loaded passes the module's exit
// procedure, which writes the daily record back before the door shuts down.
#include <cstring>
#include <string>

#include "chapel/game.h"
#include "frame/frame.h"

namespace {

// Puts back what it displaced first, so a fault while saving still lets the chain go on.
void ModuleExitProc() {
    ExitChain.ExitProc = Frame.SavedExitProc;
    try {
        SaveDailyRecord();
    } catch (...) {
        DropLockQuietly();
        throw;
    }
    DropLockQuietly();
}

void ReportMissingRecord() {
    PrintLn("Something is wrong, I cannot find everything I need in my files!");
    ConsoleMessageLn("PLEASE ERASE OSPLAYER.DAT and TEMPLIST.DAT from:");
    ConsoleMessageLn(DoorSession.ProgramDirectory);
    PauseForMore();
}

[[noreturn]] void EndAfterHall() {
    NoteVisitEnd(VisitEnd::LeftChapel);
    ClearScreen();
    SaveDailyRecord();
    DoorShutdown();
    Halt(0);
}

void ModuleEntry() {
    Door.ModuleName = std::string(ModuleNameText).substr(0, 60);
    Door.ModuleVersion = std::string(ModuleVersionText).substr(0, 10);
    DoorStart();
    Frame.LockWaitHook = WatchLockWait;
    LoadHostRecord();
    Frame.SavedExitProc = ExitChain.ExitProc;
    ExitChain.ExitProc = ModuleExitProc;
    ClearScreen();
    RandomSeedFromClock();
    ShowTextSection("LOGO");
    Delay(1000);
    ClearScreen();
    CheckNewDay();
    if (!FileExists(DailyFilePath())) {
        PrintLn("Creating player file...");
        Delay(500);
        EnsureDailyFile();
    }
    if (!LoadDailyRecord()) ReportMissingRecord();
    ShowTextSection("CHAPEL");
    for (;;) {
        Frame.EnterKey = GetKey();
        if (Frame.EnterKey == 'Y' || Frame.EnterKey == 'y') {
            ClearScreen();
            ChapelHall();
            EndAfterHall();
        }
        if (Frame.EnterKey == 'N' || Frame.EnterKey == 'n') {
            NoteVisitEnd(VisitEnd::LeftAtDoor);
            ClearScreen();
            Halt(0);
        }
    }
}

}  // namespace

void ProgramInit() {
    PlatformSettingsInit();
    ComSettingsInit();
    PlatformInit();
    Door = DoorState{};
    DoorInit();
    FrameInit();
}

int OstrelMain(int argc, char** argv) {
    ProgramInit();
    if (ShowProgramInfo(argc, argv)) return 0;
    if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) return SetupCheck(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--watch") == 0)
        return WatchCommand(std::vector<std::string>(argv, argv + argc));
    DoorSession.Args.assign(argv, argv + argc);
    InstallSignalHandlers();
    return RunModule();
}

int RunModule() {
    const int code = RunProgram(ModuleEntry);
    // Here and not in the shutdown, which a file error may cut short: a watcher sees the end's
    // report too, and no end but a kill leaves the console's socket behind.
    WithdrawOperatorConsole();
    LogVisit(code);
    return code;
}
