// The "UART" line: a serial device through termios (/dev/ttyS<n>, or the device that
// OSTREL_COM<n+1> names). The host's bit rate and framing stay as found; the carrier is the
// modem's carrier detect, or on a device without modem lines (a pty) the far end being open.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "transport/com.h"
#include "transport/ttymode.h"

static_assert(sizeof(termios) <= sizeof(ComSaveArea::Data), "termios must fit the save area");

namespace {

struct SerialLineState {
    int Fd = -1;  // the open device
    bool Dead = false;
    bool HasModemLines = false;  // TIOCMGET works: the carrier is carrier detect
    termios Found{};             // the settings at open, for a restore without a save area
    // The descriptor that ComSaveState opened to read the settings, kept for the open: closing
    // it could drop DTR on a device set to hang up on close.
    int KeptFd = -1;
    int KeptPort = -1;
    // Bytes read from the device and not yet decoded (a read stops after a faulty byte).
    uint8_t Raw[2048];
    size_t RawPos = 0;
    size_t RawLen = 0;
    TtyMarkDecoder Marks;
};
SerialLineState Serial;

int OpenDevice(int port) {
    return open(SerialLineDevice(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}

void DropKept() {
    if (Serial.KeptFd >= 0) close(Serial.KeptFd);
    Serial.KeptFd = -1;
    Serial.KeptPort = -1;
}

int SerialSaveState(int port, ComSaveArea& area) {
    area.Valid = false;
    if (Serial.KeptPort != port) DropKept();
    int fd = Serial.KeptFd >= 0 ? Serial.KeptFd : OpenDevice(port);
    if (fd < 0) return errno != 0 ? errno : ENODEV;
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        int err = errno;
        close(fd);
        Serial.KeptFd = -1;
        Serial.KeptPort = -1;
        return err;
    }
    std::memcpy(area.Data, &t, sizeof t);
    area.Valid = true;
    Serial.KeptFd = fd;
    Serial.KeptPort = port;
    return 0;
}

int SerialOpen(int port) {
    if (Serial.KeptPort != port) DropKept();
    int fd = Serial.KeptFd >= 0 ? Serial.KeptFd : OpenDevice(port);
    Serial.KeptFd = -1;
    Serial.KeptPort = -1;
    if (fd < 0) return errno != 0 ? errno : ENODEV;
    if (tcgetattr(fd, &Serial.Found) != 0) {
        int err = errno;
        close(fd);
        return err;
    }
    termios raw = Serial.Found;
    TtyMakeRaw(raw, true);
    // Bytes received in error are marked, so they can be reported as line errors.
    raw.c_iflag |= PARMRK;
    SignalKeepLine(fd, &Serial.Found);
    if (TtySet(fd, raw) != 0) {
        int err = errno;
        SignalKeepLine(-1, nullptr);
        close(fd);
        return err;
    }
    int bits = 0;
    Serial.HasModemLines = ioctl(fd, TIOCMGET, &bits) == 0;
    Serial.Fd = fd;
    Serial.Dead = false;
    Serial.RawPos = Serial.RawLen = 0;
    Serial.Marks = TtyMarkDecoder{};
    return 0;
}

// Closing with HUPCL lowers DTR and the modem hangs up; without it the caller stays on. The
// settings found at open come back first, as a UART's close puts back its registers, so a port
// closed without a restore (a shutdown cut short) is not left raw.
void SerialClose(bool dropDtr) {
    if (Serial.Fd < 0) return;
    termios t = Serial.Found;
    if (dropDtr)
        t.c_cflag |= HUPCL;
    else
        t.c_cflag &= ~tcflag_t(HUPCL);
    TtySet(Serial.Fd, t);
    SignalKeepLine(-1, nullptr);
    close(Serial.Fd);
    Serial.Fd = -1;
}

int SerialRestoreState(const ComSaveArea& area) {
    if (Serial.Fd < 0) return ComErrNotOpen;
    termios t = Serial.Found;
    if (area.Valid) std::memcpy(&t, area.Data, sizeof t);
    // TCSANOW: a stuck line must not hold up the end waiting for output to drain.
    return TtySet(Serial.Fd, t) == 0 ? 0 : errno;
}

bool CarrierDetect() {
    int bits = 0;
    return ioctl(Serial.Fd, TIOCMGET, &bits) != 0 || (bits & TIOCM_CD) != 0;
}

long SerialWriteSome(const uint8_t* data, size_t n) {
    if (Serial.Fd < 0 || Serial.Dead) return -1;
    if (n == 0) return 0;
    // A modem takes bytes after its carrier is gone: what a write cannot tell is asked first.
    if (Serial.HasModemLines && !CarrierDetect()) return -1;
    long r = write(Serial.Fd, data, n);
    if (r >= 0) return r;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    Serial.Dead = true;
    return -1;
}

long SerialReadSome(uint8_t* data, size_t n, int* lineError) {
    *lineError = 0;
    if (Serial.Fd < 0 || Serial.Dead) return -1;
    if (Serial.RawPos == Serial.RawLen) {
        Serial.RawPos = Serial.RawLen = 0;
        long r = read(Serial.Fd, Serial.Raw, sizeof Serial.Raw);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        if (r <= 0) {
            Serial.Dead = true;  // 0 from a terminal is a hang-up, EIO the far end gone
            return -1;
        }
        Serial.RawLen = size_t(r);
    }
    size_t got = 0;
    bool fault = false;
    Serial.RawPos += TtyUnmark(Serial.Marks, Serial.Raw + Serial.RawPos,
                               Serial.RawLen - Serial.RawPos, data, n, &got, &fault);
    if (fault) *lineError = ComErrLineFault;
    return long(got);
}

bool SerialCarrier() {
    if (Serial.Fd < 0 || Serial.Dead) return false;
    int bits = 0;
    if (Serial.HasModemLines && ioctl(Serial.Fd, TIOCMGET, &bits) == 0)
        return (bits & TIOCM_CD) != 0;
    pollfd p{Serial.Fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) Serial.Dead = true;
    return !Serial.Dead;
}

void SerialWaitWritable(int timeoutMs) {
    if (Serial.Fd < 0) return;
    // Keys do not end the wait (they stay for the next read); a hang-up does.
    pollfd p{Serial.Fd, POLLOUT, 0};
    poll(&p, 1, timeoutMs);
}

bool SerialCarrierCostsACall() {
    return true;
}

int SerialReadFd() {
    return Serial.Fd;
}

void SerialQueryLine(long* rate, char* parity, int* dataBits, int* stopBits) {
    termios t = Serial.Found;
    if (Serial.Fd >= 0) tcgetattr(Serial.Fd, &t);
    TtyQuery(t, rate, parity, dataBits, stopBits);
}

}  // namespace

std::string SerialLineDevice(int port) {
    std::string name = "OSTREL_COM" + std::to_string(port + 1);
    const char* env = std::getenv(name.c_str());
    if (env != nullptr && *env != '\0') return env;
    return "/dev/ttyS" + std::to_string(port);
}

const ComDriver SerialLineDriver = {
    "UART",
    SerialSaveState,
    SerialOpen,
    SerialClose,
    SerialRestoreState,
    SerialWriteSome,
    SerialReadSome,
    SerialCarrier,
    SerialWaitWritable,
    SerialReadFd,
    SerialQueryLine,
    nullptr,
    SerialCarrierCostsACall,
};

void SerialLineInit() {
    DropKept();
    Serial = SerialLineState{};
}
