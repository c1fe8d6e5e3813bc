// The Com* operations over the selected line driver: the receive and transmit buffers, the
// carrier, the waits and the transport's exit step. Unlike a UART's interrupt, nothing drains
// the transmit buffer behind our back, so every wait and every full buffer drains it here.
#include "transport/com.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

ComState Com;
ComSettings ComSetup;

namespace {

constexpr int WaitSliceMs = 100;
constexpr int ShutdownFlushMs = 1000;

// The bound on a stuck line's last flush is real time, whatever clock the door runs on.
int64_t MonotonicMs() {
    return PosixOs.MonotonicMs();
}

// The handle names the open port: remember its hang-up option for the exit step.
bool PortUsable(const ComPortHandle& handle) {
    if (!handle.Open || Com.OpenDriver == nullptr) {
        Com.ComError = ComErrNotOpen;
        return false;
    }
    Com.DropDtr = handle.DropDtrOnClose;
    return true;
}

size_t TxPending() {
    return Com.TxEnd - Com.TxStart;
}

void DiscardTransmit() {
    Com.TxStart = Com.TxEnd = 0;
}

void DiscardReceive() {
    Com.RxHead = Com.RxCount = 0;
}

// Reads what the line has into the free part of the receive ring, without blocking.
void FillReceive() {
    if (Com.OpenDriver == nullptr || Com.Dead) return;
    while (Com.RxCount < size_t(ComReceiveSize)) {
        size_t tail = (Com.RxHead + Com.RxCount) % ComReceiveSize;
        size_t room = ComReceiveSize - Com.RxCount;
        if (tail + room > size_t(ComReceiveSize)) room = ComReceiveSize - tail;
        int lineError = 0;
        long got = Com.OpenDriver->ReadSome(Com.Rx + tail, room, &lineError);
        if (got < 0) {
            Com.Dead = true;
            return;
        }
        if (got == 0) return;
        for (long i = 0; i < got; i++) Com.RxFault[tail + i] = false;
        // The error belongs to the last byte the driver handed over.
        if (lineError != 0) Com.RxFault[tail + got - 1] = true;
        Com.RxCount += size_t(got);
        if (size_t(got) < room) return;
    }
}

// Stops a shutdown flush that makes no progress for this many waits in a row (the in-memory
// line under the test clock does not sleep, so the wall clock alone cannot bound it).
constexpr int ShutdownFlushStalls = ShutdownFlushMs / WaitSliceMs;

// Hands pending output to the line for a bounded time, then discards the rest.
void BoundedFlush() {
    int64_t deadline = MonotonicMs() + ShutdownFlushMs;
    int stalls = 0;
    while (Com.OpenDriver != nullptr && !Com.Dead && TxPending() > 0) {
        size_t before = TxPending();
        ComDrain();
        if (TxPending() == 0 || Com.Dead) break;
        stalls = TxPending() < before ? 0 : stalls + 1;
        int64_t left = deadline - MonotonicMs();
        if (left <= 0 || stalls >= ShutdownFlushStalls) break;
        Com.OpenDriver->WaitWritable(int(left < WaitSliceMs ? left : WaitSliceMs));
        Com.AskCarrier = true;
    }
    DiscardTransmit();
}

void ClosePort(bool dropDtr) {
    if (Com.OpenDriver == nullptr) return;
    const ComDriver* d = Com.OpenDriver;
    Com.OpenDriver = nullptr;
    DiscardTransmit();
    DiscardReceive();
    d->Close(dropDtr);
}

// Puts back the exit procedure it displaced and closes a port the door left open.
void ComExitStep() {
    ExitChain.ExitProc = Com.DisplacedExit;
    Com.ExitStepInstalled = false;
    if (Com.OpenDriver != nullptr) {
        BoundedFlush();
        ClosePort(Com.DropDtr);
    }
}

// The caller's settings go over either driver.
void Select(const ComDriver* driver) {
    Com.Driver = LineFilterOver(driver, LineSettingsFromEnvironment());
    Com.ComError = 0;
}

bool DriverTakesPort(int port) {
    if (Com.Driver == nullptr) {
        Com.ComError = ComErrNoDriver;
        return false;
    }
    if (port < 0 || port > 7) {
        Com.ComError = ComErrBadPort;
        return false;
    }
    return true;
}

}  // namespace

void ComSelectFossil() {
    Select(ComSetup.Drivers.Fossil);
}
void ComSelectUart() {
    Select(ComSetup.Drivers.Uart);
}
void ComSelectDriver(const ComDriver* driver) {
    Com.Driver = driver;
    Com.ComError = 0;
}
void ComFilterSelection(const LineSettings& settings) {
    Com.Driver = LineFilterOver(Com.Driver, settings);
}
const ComDriver* ComSelected() {
    return Com.Driver;
}

void ComSaveState(int port, ComSaveArea& area) {
    area = ComSaveArea{};
    if (!DriverTakesPort(port)) return;
    Com.ComError = Com.Driver->SaveState(port, area);
}

void ComOpen(ComPortHandle& handle, int port, int receiveSize, int transmitSize) {
    // The buffers have the fixed sizes the door asks for; other sizes are not needed.
    (void)receiveSize;
    (void)transmitSize;
    handle = ComPortHandle{};
    if (!DriverTakesPort(port)) return;
    ClosePort(Com.DropDtr);  // one port at a time
    int err = Com.Driver->Open(port);
    if (err != 0) {
        Com.ComError = err;
        return;
    }
    Com.OpenDriver = Com.Driver;
    Com.Dead = false;
    Com.CarrierFree = !Com.Driver->CarrierCostsACall();
    Com.AskCarrier = true;
    Com.DropDtr = true;
    DiscardTransmit();
    DiscardReceive();
    handle.Open = true;
    handle.Port = port;
    handle.DropDtrOnClose = true;
    Com.ComError = 0;
}

void ComQueryLine(ComPortHandle& handle, long& rate, char& parity, int& dataBits, int& stopBits,
                  bool fromHardware) {
    (void)fromHardware;  // there is nothing but the hardware to ask
    if (!PortUsable(handle)) return;
    Com.OpenDriver->QueryLine(&rate, &parity, &dataBits, &stopBits);
    Com.ComError = 0;
}

namespace {

// A full buffer's way to the line: the write's result tells whether the line is gone.
void DrainToLine() {
    if (Com.OpenDriver == nullptr) return;
    while (TxPending() > 0 && !Com.Dead) {
        long n = Com.OpenDriver->WriteSome(Com.Tx + Com.TxStart, TxPending());
        Com.Counters.WriteCalls++;
        if (n < 0) {
            Com.Dead = true;
            break;
        }
        if (n == 0) return;
        Com.Counters.BytesWritten += uint64_t(n);
        Com.TxStart += size_t(n);
    }
    // Only a dead line loses what is pending.
    if (Com.Dead || TxPending() == 0) DiscardTransmit();
}

}  // namespace

void ComDrain() {
    DrainToLine();
    // A wait or a pause follows, and time passes in it.
    Com.AskCarrier = true;
}

bool ComCanSend(ComPortHandle& handle) {
    if (!PortUsable(handle)) return false;
    Com.ComError = 0;
    if (Com.Dead) return false;  // whatever is sent now is lost
    if (TxPending() < size_t(ComTransmitSize)) return true;
    DrainToLine();
    while (TxPending() >= size_t(ComTransmitSize)) {
        // The line takes nothing: it may be gone without a write having failed.
        if (Com.Dead || HangupSignalled) return false;
        if (!Com.OpenDriver->Carrier()) {
            Com.Dead = true;
            return false;
        }
        Com.OpenDriver->WaitWritable(WaitSliceMs);
        Com.AskCarrier = true;
        DrainToLine();
        if (TxPending() < size_t(ComTransmitSize)) break;
        if (Com.WaitHook != nullptr) Com.WaitHook();
    }
    return !Com.Dead;
}

namespace {

// Makes room at the end of the buffer for n more bytes (n <= the room left).
void MakeRoomAtEnd(size_t n) {
    if (Com.TxEnd + n <= size_t(ComTransmitSize)) return;
    std::memmove(Com.Tx, Com.Tx + Com.TxStart, TxPending());
    Com.TxEnd -= Com.TxStart;
    Com.TxStart = 0;
}

}  // namespace

void ComSendByte(ComPortHandle& handle, uint8_t b) {
    ComQueue(handle, &b, 1);
}

void ComQueue(ComPortHandle& handle, const uint8_t* data, size_t n) {
    if (!PortUsable(handle)) return;
    Com.ComError = 0;
    if (Com.Dead) return;  // lost, as on a line without carrier
    if (TxPending() + n > size_t(ComTransmitSize)) DrainToLine();
    if (TxPending() + n > size_t(ComTransmitSize)) {
        Com.ComError = ComErrTransmitFull;
        return;
    }
    MakeRoomAtEnd(n);
    // Output queues single bytes often: a call of memcpy would cost more than the byte.
    if (n == 1) {
        Com.Tx[Com.TxEnd] = *data;
    } else {
        std::memcpy(Com.Tx + Com.TxEnd, data, n);
    }
    Com.TxEnd += n;
    Com.ComError = 0;
    // A full buffer goes to the line in one write.
    if (TxPending() == size_t(ComTransmitSize)) DrainToLine();
}

size_t ComTransmitPending() {
    return TxPending();
}

size_t ComTransmitRoom() {
    return size_t(ComTransmitSize) - TxPending();
}

void ComFillReceive(ComPortHandle& handle) {
    if (PortUsable(handle)) FillReceive();
}

bool ComByteReady(ComPortHandle& handle) {
    if (!PortUsable(handle)) return false;
    Com.ComError = 0;
    if (Com.RxCount == 0) FillReceive();
    return Com.RxCount > 0;
}

void ComReceiveByte(ComPortHandle& handle, uint8_t& b) {
    b = 0;
    if (!PortUsable(handle)) return;
    if (Com.RxCount == 0) FillReceive();
    if (Com.RxCount == 0) {
        Com.ComError = ComErrNothingWaits;
        return;
    }
    b = Com.Rx[Com.RxHead];
    Com.ComError = Com.RxFault[Com.RxHead] ? ComErrLineFault : 0;
    Com.RxHead = (Com.RxHead + 1) % ComReceiveSize;
    Com.RxCount--;
}

bool ComCarrier(ComPortHandle& handle) {
    if (!PortUsable(handle)) return false;
    Com.ComError = 0;
    if (Com.Dead || HangupSignalled) return false;
    if (!Com.AskCarrier && !Com.CarrierFree) return true;
    Com.AskCarrier = false;
    if (!Com.OpenDriver->Carrier()) {
        Com.Dead = true;
        return false;
    }
    return true;
}

namespace {

// What has already arrived belongs to the receive buffer, as on a UART whose interrupt took it
// in; reads stop after a faulty byte, so the bytes behind it are fetched to be thrown away. A
// flood is emptied a few buffers deep at most.
void DiscardArrived() {
    for (int round = 0; round < 8; ++round) {
        DiscardReceive();
        FillReceive();
        if (Com.RxCount == 0) break;
    }
    DiscardReceive();
}

}  // namespace

void ComFlush(ComPortHandle& handle, bool receive, bool transmit) {
    if (!PortUsable(handle)) return;
    if (receive) DiscardArrived();
    if (transmit) BoundedFlush();
    Com.ComError = 0;
}

void ComRestoreState(ComPortHandle& handle, const ComSaveArea& area) {
    if (!PortUsable(handle)) return;
    Com.ComError = Com.OpenDriver->RestoreState(area);
}

void ComClose(ComPortHandle& handle) {
    if (!PortUsable(handle)) return;
    ClosePort(handle.DropDtrOnClose);
    handle = ComPortHandle{};
    Com.ComError = 0;
}

void ComWaitInput(int keyboardFd, int timeoutMs) {
    ComDrain();  // and the carrier is asked after the wait
    if (HangupSignalled) return;
    if (Com.OpenDriver != nullptr) {
        FillReceive();
        if (Com.RxCount > 0 || Com.Dead) return;
    }
    const ComDriver* d = Com.OpenDriver;
    if (d != nullptr && d->WaitInput != nullptr) {
        d->WaitInput(keyboardFd, timeoutMs);
        return;
    }
    ComPollInput(d != nullptr ? d->ReadFd() : -1, keyboardFd, timeoutMs);
}

void ComPollInput(int lineFd, int keyboardFd, int timeoutMs) {
    if (lineFd < 0 && LocalKeyWaiting()) return;
    pollfd fds[2];
    int n = 0;
    if (lineFd >= 0) fds[n++] = pollfd{lineFd, POLLIN, 0};
    if (keyboardFd >= 0) fds[n++] = pollfd{keyboardFd, POLLIN, 0};
    // A signal (the hang-up) ends the wait early with EINTR: the caller looks at the flag.
    Os.Poll(fds, n, timeoutMs < 0 ? 0 : timeoutMs);
}

void ComInstallExitStep() {
    if (Com.ExitStepInstalled) return;
    Com.DisplacedExit = ExitChain.ExitProc;
    ExitChain.ExitProc = ComExitStep;
    Com.ExitStepInstalled = true;
}

void ComSettingsInit() {
    ComSetup = ComSettings{};
}

void ComInit() {
    ClosePort(false);
    Com = ComState{};
    StdioLineInit();
    SerialLineInit();
    LineFilterInit();
}
