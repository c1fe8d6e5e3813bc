// The start-up sequence that turns the command line and the drop file into a running door,
// the boxed credit panel, and the choice of the operator's console: on Linux that console
// must never be the caller's line, so it is chosen only once the driver is known.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "door/door.h"
#include "platform/watch.h"

const char* const CreditLines[3] = {
    "     Ostrel Door Layer v1.0      ",
    "   Native Linux door services    ",
    "  (c) 2026 The Ostrel Developers ",
};

namespace {

constexpr int PanelColumn = 22;
constexpr int PanelInner = 33;

std::string Framed(uint8_t left, const std::string& inner, uint8_t right) {
    return std::string(1, static_cast<char>(left)) + inner +
           std::string(1, static_cast<char>(right));
}

std::string Border(uint8_t left, uint8_t right) {
    return Framed(left, std::string(PanelInner, static_cast<char>(196)), right);
}

// Seconds allowed from the drop file's minutes. Below a day in debt the allowance is expired
// all the same, so it is held there to keep the tick arithmetic in range.
int32_t SecondsAllowed(int32_t minutes) {
    if (minutes > TimeCapMinutes) minutes = TimeCapMinutes;
    if (minutes < -TimeCapMinutes) minutes = -TimeCapMinutes;
    return minutes * 60;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

bool FdIs(int fd, const struct stat& other) {
    struct stat st;
    return OsFstat(fd, st) == 0 && SameFile(st, other);
}

// The device the serial driver opens for the port.
// True when fd (a terminal) is the controlling terminal of this process.
bool IsControllingTerminal(int fd) {
    pid_t sid = 0;
    return isatty(fd) && ioctl(fd, TIOCGSID, &sid) == 0 && sid == getsid(0);
}

}  // namespace

void DoorBeforeWait() {
    ComDrain();
    ConsolePresent();
}

namespace {

void DoorLineFullWait() {
    // The wait is inside a byte's sending step.
    PollWatchdogs(BiosTicks(), PutCharWatchdogs);
    // A caller who takes nothing is when a sysop looks in: the screen as it stands, and a
    // watcher let in (its keys wait in the queue for the next wait for input).
    WatchPump();
    ConsolePresent();
}

}  // namespace

int ChooseOperatorTerminal() {
    if (Door.LocalMode || DoorSession.CommMethod != CommFossil) {
        bool isLine = false;
        struct stat device;
        if (!Door.LocalMode && OsStat(SerialLineDevice(DoorSession.PortIndex), device) == 0) {
            isLine = FdIs(0, device);
            if (FdIs(2, device)) PlatformSetup.ConsoleStderrCopy = false;
        }
        return isatty(0) && !isLine ? 0 : -1;
    }
    // The line is standard input/output; the operator is on the controlling terminal.
    struct stat in, out;
    bool haveIn = OsFstat(0, in) == 0;
    bool haveOut = OsFstat(1, out) == 0;
    if ((haveIn && FdIs(2, in)) || (haveOut && FdIs(2, out)))
        PlatformSetup.ConsoleStderrCopy = false;
    int tty = -1;
    if (!IsControllingTerminal(0) && !IsControllingTerminal(1))
        tty = OsOpen("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0) tty = -1;
    if (tty >= 0 && ((haveIn && FdIs(tty, in)) || (haveOut && FdIs(tty, out)))) {
        OsClose(tty);
        tty = -1;
    }
    return tty;
}

namespace {

void OpenOperatorConsole() {
    const ComDriver* line =
        DoorSession.CommMethod == CommUart ? ComSetup.Drivers.Uart : ComSetup.Drivers.Fossil;
    if (!line->OperatorConsole) return;
    ConsoleOpen(ChooseOperatorTerminal());
}

}  // namespace

void ShowCreditPanel() {
    ClearScreen();
    int16_t row = 1;
    SetColour(0, 4);
    PrintLn("");
    GotoXY(PanelColumn, row);
    PrintLn(Border(218, 191));
    const char* fixed[4] = {"         Compiled using          ", CreditLines[0], CreditLines[1],
                            CreditLines[2]};
    for (const char* line : fixed) {
        ++row;
        GotoXY(PanelColumn, row);
        PrintLn(Framed(179, line, 179));
    }
    ++row;
    GotoXY(PanelColumn, row);
    SetColour(0, 4);
    PrintLn(Border(192, 217));
    PrintLn("");
    SetColour(15, 0);
    Delay(500);
}

bool SettleLine() {
    DropInfo& drop = Door.Drop;
    DoorSession.CommMethod = drop.FossilFlag ? CommFossil : CommUart;
    if (drop.GraphicsMode == GraphicsPlain) {
        Door.AnsiEnabled = false;
    } else {
        drop.GraphicsMode = GraphicsAnsi;
        Door.AnsiEnabled = true;
    }
    if (drop.CommPort == 0) {
        Door.LocalMode = true;
    } else if (drop.CommPort <= 8) {
        DoorSession.PortIndex = static_cast<uint8_t>(drop.CommPort - 1);
    } else {
        return false;
    }
    return true;
}

namespace {

void ConnectDoorWaits() {
    Timing.BeforeWaitHook = DoorBeforeWait;
    Com.WaitHook = DoorLineFullWait;
    Door.EndOfVisit = SessionEndOfVisit;
}

void ArmTimeLimit(int32_t seconds) {
    TimerSet(Door.TimeLimitTimer, seconds);
    TimerSet(Door.MinutesTimer, seconds);
}

// The line from the drop file: SettleLine, then the driver (a bad port ends the run).
void ChooseLine() {
    const bool portGood = SettleLine();
    if (DoorSession.CommMethod == CommUart) {
        ComSelectUart();
        Door.DriverLabel = "UART";
    } else {
        ComSelectFossil();
        Door.DriverLabel = "Fossil";
    }
    if (!portGood) {
        NoteVisitEnd(VisitEnd::BadPort);
        Halt(0);
    }
}

// Opens the caller's line unless local (a failure ends the run); local runs are ANSI.
void OpenLine() {
    if (!Door.LocalMode) {
        ComSaveState(DoorSession.PortIndex, DoorSession.ComSave);
        ComOpen(Door.ComPort, DoorSession.PortIndex, ComReceiveSize, ComTransmitSize);
        // Closing must leave the caller connected for the host game.
        if (Door.ComPort.DropDtrOnClose) Door.ComPort.DropDtrOnClose = false;
        if (Com.ComError != 0) {
            ConsoleMessageLn("");
            ConsoleMessageLn("Async Structure was NOT initialized properly!");
            NoteVisitEnd(VisitEnd::LineNotOpened);
            Halt(0);
        }
    }
    if (Door.LocalMode) Door.Drop.GraphicsMode = GraphicsAnsi;
}

// After the panel: node 0 becomes 1, the keyboard timer restarts, the time left is paced.
void ArmWatchdogs() {
    if (Door.NodeNumber == 0) Door.NodeNumber = 1;
    TimerSet(Door.KeyboardTimer, KeyboardTimeoutSeconds);
    Door.TimeLeftCountdown = TimeLeftReload;
}

}  // namespace

void StartDoorLine(const DoorStartSteps& steps) {
    ConnectDoorWaits();
    const int32_t seconds = steps.Setup();
    ArmTimeLimit(seconds);
    ChooseLine();
    OpenOperatorConsole();
    OpenLine();
    if (steps.Greet) steps.Greet();
    ArmWatchdogs();
}

namespace {

// The program's setup: the command line and the drop file, the door's exit procedure between.
int32_t ReadDoorSetup() {
    ReadCommandLine();
    TimerSet(Door.KeyboardTimer, KeyboardTimeoutSeconds);
    ScreenClear();
    ScreenWindow(1, 1, ScreenColumns, ScreenRows - 1);

    DoorSession.SavedExitProc = ExitChain.ExitProc;
    ExitChain.ExitProc = DoorExitHook;
    DoorSession.DoorExitInstalled = true;

    LocalForeground(7);
    LocalBackground(0);
    ReadDropFile();
    DoorSession.MinutesAtEntry = Door.Drop.MinutesLeft;
    return SecondsAllowed(Door.Drop.MinutesLeft);
}

void GreetCaller() {
    if (!Door.LocalMode) {
        LogVisitNote(LineSettingsNotUnderstood());
        LogVisitNote(CharsetFindingText(ProbeCallerCharset(Door.ComPort, Door.AnsiEnabled)));
    }
    Door.CurrentForeground = 7;
    Door.CurrentBackground = 0;
    SetForeground(7);
    SetBackground(0);
    ShowCreditPanel();
}

}  // namespace

void DoorStart() {
    DoorInit();
    // The transport's exit step must sit below the door's in the chain.
    ComInstallExitStep();
    StartDoorLine({ReadDoorSetup, GreetCaller});
    OfferOperatorConsole();
}
