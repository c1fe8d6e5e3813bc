// The byte channel to the caller: the map of src/transport/.
// The door layer uses only the Com* operations below. Each sets Com.ComError (0 = success). The
// driver is a struct of operations chosen once (ComSelectFossil / ComSelectUart, or
// ComSelectDriver); the operations never switch on the driver.
//
//   com.cpp          the Com* operations over the selected driver, the buffers, the exit step
//   stdioline.cpp    "FOSSIL": standard input/output (a pty, a pipe pair or a socket)
//   serialline.cpp   "UART": a serial device through termios (/dev/ttyS<n> or OSTREL_COM<n+1>)
//   linefilter.cpp   the caller's settings over the selected line: telnet and a UTF-8 caller
//   linecharset.cpp  CP437 to and from the UTF-8 of the caller's terminal
//   charsetprobe.cpp whether the caller's terminal is UTF-8, asked at start-up
//   ttymode.cpp      the framing and error marks of a terminal line, for both drivers (ttymode.h)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int ComReceiveSize = 2048;
constexpr int ComTransmitSize = 2078;

// Saved line settings; what a driver keeps here is its own business.
struct ComSaveArea {
    bool Valid = false;
    unsigned char Data[128] = {};
};

// One open port. Empty (Open false) after ComClose.
struct ComPortHandle {
    bool Open = false;
    int Port = 0;                // 0..7
    bool DropDtrOnClose = true;  // on after opening; start-up clears it
};

// A driver: the low level that the Com* operations use. ReadFd/WriteFd are the descriptors a
// blocking wait watches (-1 for none).
struct ComDriver {
    const char* Name;
    int (*SaveState)(int port, ComSaveArea& area);  // returns an error (0 ok)
    int (*Open)(int port);                          // returns an error
    void (*Close)(bool dropDtr);
    int (*RestoreState)(const ComSaveArea& area);
    // Writes up to n bytes without blocking; returns how many the line took, or -1 when the
    // line is dead (carrier lost).
    long (*WriteSome)(const uint8_t* data, size_t n);
    // Reads up to n bytes without blocking; returns the count, 0 when none waits, -1 when the
    // line is dead. *lineError receives a receive error (overrun, parity...) or 0.
    long (*ReadSome)(uint8_t* data, size_t n, int* lineError);
    // Asks the line for its carrier now.
    bool (*Carrier)();
    // Blocks until the line can take bytes, a byte arrives or timeoutMs passes.
    void (*WaitWritable)(int timeoutMs);
    int (*ReadFd)();
    void (*QueryLine)(long* rate, char* parity, int* dataBits, int* stopBits);
    // Blocks until a byte can be read, keyboardFd (-1 for none) is readable, a signal arrives
    // or timeoutMs passes; nullptr for a wait in poll() on ReadFd.
    void (*WaitInput)(int keyboardFd, int timeoutMs);
    // Whether asking Carrier costs a system call. Such a line is asked only when its carrier
    // may have changed unseen: at open, and after every wait, pause and full buffer that could
    // not go out; between those, a read or write that finds the line gone, or the hang-up
    // signal, is how a loss becomes known. A carrier that costs nothing is asked at every poll.
    bool (*CarrierCostsACall)();
    // False for a line with no terminal of its own to keep apart from the operator's (one
    // inside the process): the operator's console then stays headless.
    bool OperatorConsole = true;
};

void ComSelectFossil();
void ComSelectUart();
// The drivers the two selections take; a test points them at the in-memory line.
struct ComDriverTable {
    const ComDriver* Fossil;
    const ComDriver* Uart;
};
// Selects `driver` as it is, without the caller's settings over it (tests, tools).
void ComSelectDriver(const ComDriver* driver);
const ComDriver* ComSelected();

void ComSaveState(int port, ComSaveArea& area);
void ComOpen(ComPortHandle& handle, int port, int receiveSize, int transmitSize);
void ComQueryLine(ComPortHandle& handle, long& rate, char& parity, int& dataBits, int& stopBits,
                  bool fromHardware);
// Room for one more byte in the transmit buffer. When the buffer is full it drains what the
// line takes, and waits for room while the line is alive, running Com.WaitHook between waits
// (the door's watchdogs); false only when the line is dead.
bool ComCanSend(ComPortHandle& handle);
void ComSendByte(ComPortHandle& handle, uint8_t b);
// Queues n bytes in one copy, as n ComSendByte calls would (ComErrTransmitFull, nothing queued,
// when they do not fit after a drain).
void ComQueue(ComPortHandle& handle, const uint8_t* data, size_t n);
bool ComByteReady(ComPortHandle& handle);
void ComReceiveByte(ComPortHandle& handle, uint8_t& b);
// Without a system call unless the line may have changed since it was last asked (see
// ComDriver::CarrierCostsACall).
bool ComCarrier(ComPortHandle& handle);
void ComFlush(ComPortHandle& handle, bool receive, bool transmit);
void ComRestoreState(ComPortHandle& handle, const ComSaveArea& area);
void ComClose(ComPortHandle& handle);

// Writes what is pending in the transmit buffer as far as the line takes it without blocking.
// Run before every wait, pause and end: the next carrier poll after it asks the line.
void ComDrain();
// Blocks until a byte can be read from the line, the local keyboard fd (-1 for none) becomes
// readable, a signal arrives or timeoutMs passes. Drains first.
void ComWaitInput(int keyboardFd, int timeoutMs);
// The wait of a driver without its own: poll() on lineFd and keyboardFd (either -1 for none).
void ComPollInput(int lineFd, int keyboardFd, int timeoutMs);

// The transport's own exit step: closes a port still open. Installed into the exit chain by
// ComInstallExitStep (once per run, before the door's own exit procedure).
void ComInstallExitStep();

// The drivers, one per file; the selections pick one of them.
extern const ComDriver StdioLineDriver;   // stdioline.cpp
extern const ComDriver SerialLineDriver;  // serialline.cpp

// Counters for benchmarks and tests.
struct ComStats {
    uint64_t WriteCalls;
    uint64_t BytesWritten;
};

// The line's state, which ComInit sets as the program starts it. The rest of the program reads
// ComError and Counters and sets WaitHook; the other fields are com.cpp's own.
struct ComState {
    int ComError = 0;
    // Called while ComCanSend waits for room (may end the program; must not send).
    void (*WaitHook)() = nullptr;
    ComStats Counters = {};
    const ComDriver* Driver = nullptr;      // the selection
    const ComDriver* OpenDriver = nullptr;  // the driver of the open port, nullptr when none
    bool Dead = false;                      // a read or write found the line gone
    bool CarrierFree = false;               // the open line's carrier costs no system call
    bool AskCarrier = true;                 // the carrier may have changed since last asked
    bool DropDtr = true;                    // the handle's option as last seen
    // Receive ring with a line-error mark per byte.
    uint8_t Rx[ComReceiveSize];
    bool RxFault[ComReceiveSize];
    size_t RxHead = 0;
    size_t RxCount = 0;
    // Transmit buffer: bytes [TxStart, TxEnd) are pending.
    uint8_t Tx[ComTransmitSize];
    size_t TxStart = 0;
    size_t TxEnd = 0;
    // The exit step that closes the port at the end of the run.
    bool ExitStepInstalled = false;     // ComExitStep is in the exit chain
    void (*DisplacedExit)() = nullptr;  // the procedure it displaced, run after it
};
extern ComState Com;

// The start-up's choice of drivers, which no init of the line undoes: ComSettingsInit sets the
// program's (the stdio and the serial line); tests put their own in after it.
struct ComSettings {
    ComDriverTable Drivers = {&StdioLineDriver, &SerialLineDriver};
};
extern ComSettings ComSetup;
void ComSettingsInit();

// ---------------------------------------------------------------------------------------------
// Additions of com.cpp and the drivers.

// Com.ComError values of the Com* operations themselves; a failed open reports the driver's error
// (an errno value), a received byte the driver's line error.
constexpr int ComErrNotOpen = 1;       // no port open on this handle
constexpr int ComErrNoDriver = 2;      // no driver selected
constexpr int ComErrBadPort = 3;       // port outside 0..7
constexpr int ComErrTransmitFull = 4;  // ComSendByte without room: the byte is dropped
constexpr int ComErrNothingWaits = 5;  // ComReceiveByte with an empty receive buffer
constexpr int ComErrLineFault = 6;     // a receive error (overrun, parity, framing)

// Bytes in the transmit buffer that the line has not taken yet.
size_t ComTransmitPending();

// Bytes that fit in the transmit buffer before it is full.
size_t ComTransmitRoom();

// The line as at the program's start: closes a port still open (driver close, no hang-up),
// empties the buffers, clears the selection, Com.ComError, the counters, the wait hook and the
// exit-step guard, and the drivers' and the filter's own state (StdioLineInit,
// SerialLineInit, LineFilterInit). The driver table (ComSetup) is the start-up's choice and stays.
void ComInit();
void StdioLineInit();  // keeps the descriptors StdioLineUseFds chose
void SerialLineInit();
void LineFilterInit();

// The device of serial port `port` (0..7): OSTREL_COM<port+1> when set, else /dev/ttyS<port>.
std::string SerialLineDevice(int port);

// ---------------------------------------------------------------------------------------------
// linefilter.cpp: the caller's settings, read from the environment at each selection.

struct LineSettings {
    bool Telnet = false;  // OSTREL_TELNET=1: the line is a raw telnet connection
    bool Utf8 = false;    // OSTREL_CHARSET=utf-8: the caller's terminal is UTF-8, not CP437
    // OSTREL_CHARSET=auto: CP437 until ProbeCallerCharset finds a UTF-8 terminal.
    bool AutoCharset = false;
};
LineSettings LineSettingsFromEnvironment();
// The settings in the environment that are not understood, as one sentence for the sysop ("" when
// every one is): each is then taken as unset.
std::string LineSettingsNotUnderstood();
// The driver to use for `inner` under `settings`: `inner` itself when nothing is set, else the
// filter over it (one at a time; choosing again replaces the previous one).
const ComDriver* LineFilterOver(const ComDriver* inner, const LineSettings& settings);
extern const ComDriver FilteredLineDriver;
// Tests: puts the filter with `settings` over the selected driver.
void ComFilterSelection(const LineSettings& settings);
// The probe's side of the filter: whether the selected line waits for the probe (auto), the
// start of listening for the cursor answer (taken out of the caller's bytes from then on), the
// answer's column (-1 until one came) and the end of the wait: UTF-8 or not, and whether a late
// answer is still to be taken out (for LateCursorAnswerMs from the start of listening).
bool LineFilterAwaitsCharset();
void LineFilterListenForCursor();
int LineFilterCursorColumn();
void LineFilterSettleCharset(bool utf8, bool awaitLateAnswer);
constexpr int LateCursorAnswerMs = 10000;
// Reads what the line has into the receive buffer, also when bytes wait there already.
void ComFillReceive(ComPortHandle& handle);

// ---------------------------------------------------------------------------------------------
// charsetprobe.cpp

// A cursor position report (ESC [ row ; column R) being read out of the caller's bytes.
struct CursorAnswer {
    uint8_t Held[12] = {};  // bytes that may be the start of one
    uint8_t HeldLength = 0;
    uint8_t State = 0;
    uint8_t Digits = 0;  // of the number being read
    int Reading = 0;     // the column being read
    bool Answered = false;
    int Column = 0;  // of the first whole answer
};
// Takes one byte the caller sent; puts into `keys` (room for 13) the bytes that turned out to be
// keys after all and returns their count. A whole answer sets Answered and Column.
size_t CursorAnswerTake(CursorAnswer& a, uint8_t b, uint8_t* keys);
// Gives up a half-read answer: its bytes are keys (room for 12). Returns their count.
size_t CursorAnswerRelease(CursorAnswer& a, uint8_t* keys);

constexpr int CharsetProbeWaitMs = 1000;  // then no answer: CP437
struct CharsetFinding {
    enum Verdict { NotAsked, Utf8, Cp437, NoAnswer, Plain } Kind = NotAsked;
    int Column = -1;
};
// With OSTREL_CHARSET=auto, finds at start-up whether the caller's terminal is UTF-8 (see the
// file) and sets the line to it; `ansi` false (a caller without ANSI) stays CP437 unasked.
CharsetFinding ProbeCallerCharset(ComPortHandle& port, bool ansi);
// The finding for the visit log; empty when nothing was asked.
std::string CharsetFindingText(const CharsetFinding& f);

// ---------------------------------------------------------------------------------------------
// linecharset.cpp

// What a UTF-8 terminal must receive for CP437 byte `b` (at most 7 bytes into `out`): its glyph,
// the controls a terminal acts on as they are, a form feed as clear screen and home.
size_t CallerGlyph(uint8_t b, uint8_t* out);

// telnetguard.cpp: what a telnet peer sends, before libtelnet reads it.
struct TelnetGuard {
    uint8_t States = 0;  // the parser states the library may be in after the last read
};
// Makes a peer's compression marker (IAC SB COMPRESS2, which we never agree to) an ordinary
// subnegotiation, so the library never starts inflating the input; changes `data` in place.
void KeepUncompressed(TelnetGuard& g, uint8_t* data, size_t n);
// libtelnet gives up on a subnegotiation that fills its buffer with this warning, and reads the
// rest of it as data, up to its IAC SE.
union telnet_event_t;
bool TelnetSubnegotiationOverflow(const telnet_event_t* ev);

// Tests: the FOSSIL line on other descriptors (a pipe pair, a socket, a pty); -1, -1 puts back
// standard input and output. Takes effect at the next open.
void StdioLineUseFds(int in, int out);
