// The in-memory line for tests: collects what the door sends, hands over what the test queued
// as the caller's typing (optionally from a moment of the test clock on), and can be made slow,
// stuck, noisy or hung up.
#include "support/memoryline.h"

#include <poll.h>

#include <cstdint>
#include <deque>
#include <limits>

#include "platform/platform.h"
#include "transport/com.h"

namespace {

struct Chunk {
    int64_t ReadableAt;  // milliseconds since midnight; the minimum for at once
    std::string Bytes;
    size_t Taken = 0;
};

struct MemoryLineState {
    std::deque<Chunk> Incoming;
    std::string Sent;
    bool CarrierUp = true;
    bool HangUpArmed = false;
    size_t HangUpIn = 0;  // bytes the line still takes before the carrier drops
    size_t Room = std::numeric_limits<size_t>::max();
    bool ErrorNext = false;
    bool Open = false;
};
MemoryLineState Line;

int MemSaveState(int, ComSaveArea& area) {
    area.Valid = true;
    return 0;
}

int MemOpen(int) {
    Line.Open = true;
    return 0;
}

void MemClose(bool) {
    Line.Open = false;
}

int MemRestoreState(const ComSaveArea&) {
    return 0;
}

long MemWriteSome(const uint8_t* data, size_t n) {
    if (!Line.CarrierUp) return -1;
    if (n > Line.Room) n = Line.Room;
    if (Line.HangUpArmed && n > Line.HangUpIn) n = Line.HangUpIn;
    Line.Sent.append(reinterpret_cast<const char*>(data), n);
    if (Line.HangUpArmed) {
        Line.HangUpIn -= n;
        if (Line.HangUpIn == 0) {
            Line.HangUpArmed = false;
            Line.CarrierUp = false;
        }
    }
    return long(n);
}

long MemReadSome(uint8_t* data, size_t n, int* lineError) {
    *lineError = 0;
    if (!Line.CarrierUp) return -1;
    int64_t now = MillisSinceMidnight();
    size_t got = 0;
    while (got < n && !Line.Incoming.empty()) {
        Chunk& c = Line.Incoming.front();
        if (c.ReadableAt > now) break;  // later typing waits, and so does all behind it
        if (Line.ErrorNext) {
            // The faulty byte ends this read, so the error belongs to it alone.
            data[got++] = uint8_t(c.Bytes[c.Taken++]);
            Line.ErrorNext = false;
            *lineError = ComErrLineFault;
            if (c.Taken == c.Bytes.size()) Line.Incoming.pop_front();
            break;
        }
        while (got < n && c.Taken < c.Bytes.size()) data[got++] = uint8_t(c.Bytes[c.Taken++]);
        if (c.Taken == c.Bytes.size()) Line.Incoming.pop_front();
    }
    return long(got);
}

bool MemCarrier() {
    return Line.CarrierUp;
}

// Nothing to wait for but the time.
void MemWaitWritable(int timeoutMs) {
    if (timeoutMs > 0) Os.Sleep(timeoutMs);
}

// A test's hang-up is seen at the next poll, as the carrier detect of a UART is.
bool MemCarrierCostsACall() {
    return false;
}

int MemReadFd() {
    return -1;
}

// The wait ends when the caller's next bytes become readable, as a real line wakes poll() when
// they arrive; under the test clock the time passes up to that moment at once.
void MemWaitInput(int keyboardFd, int timeoutMs) {
    if (timeoutMs <= 0 || LocalKeyWaiting()) return;
    int64_t wait = timeoutMs;
    if (!Line.Incoming.empty()) {
        const int64_t until = Line.Incoming.front().ReadableAt - MillisSinceMidnight();
        if (until < wait) wait = until < 0 ? 0 : until;
    }
    pollfd keyboard{keyboardFd, POLLIN, 0};
    Os.Poll(&keyboard, keyboardFd >= 0 ? 1 : 0, int(wait));
}

void MemQueryLine(long* rate, char* parity, int* dataBits, int* stopBits) {
    *rate = 38400;
    *parity = 'N';
    *dataBits = 8;
    *stopBits = 1;
}

}  // namespace

const ComDriver MemoryLineDriver = {
    "Memory",
    MemSaveState,
    MemOpen,
    MemClose,
    MemRestoreState,
    MemWriteSome,
    MemReadSome,
    MemCarrier,
    MemWaitWritable,
    MemReadFd,
    MemQueryLine,
    MemWaitInput,
    MemCarrierCostsACall,
    false,
};

void MemoryLineReset() {
    bool open = Line.Open;
    Line = MemoryLineState{};
    Line.Open = open;
}

void MemoryLineFeed(const std::string& bytes) {
    MemoryLineFeedAt(std::numeric_limits<int64_t>::min(), bytes);
}

void MemoryLineFeedAt(int64_t millisSinceMidnight, const std::string& bytes) {
    if (bytes.empty()) return;
    Line.Incoming.push_back(Chunk{millisSinceMidnight, bytes});
}

const std::string& MemoryLineSent() {
    return Line.Sent;
}

void MemoryLineClearSent() {
    Line.Sent.clear();
}

void MemoryLineHangUp() {
    Line.CarrierUp = false;
    Line.HangUpArmed = false;
}

void MemoryLineHangUpAfter(size_t afterBytes) {
    if (afterBytes == 0) {
        MemoryLineHangUp();
        return;
    }
    Line.HangUpArmed = true;
    Line.HangUpIn = afterBytes;
}

void MemoryLineSetRoom(size_t bytesPerWrite) {
    Line.Room = bytesPerWrite;
}

void MemoryLineInjectReceiveError() {
    Line.ErrorNext = true;
}

size_t MemoryLinePending() {
    size_t n = 0;
    for (const Chunk& c : Line.Incoming) n += c.Bytes.size() - c.Taken;
    return n;
}
