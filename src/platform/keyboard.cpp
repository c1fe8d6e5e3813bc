// The local keyboard: the operator's terminal decoded into PC keys, or keys that tests feed.
// A lone ESC is told from the start of a sequence, and a lone high byte from a character's
// first, by waiting up to 50 ms for what follows.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/keydecoder.h"
#include "platform/platform.h"
#include "platform/watch.h"

namespace {

struct KeyboardState {
    std::deque<uint8_t> Queue;  // keys decoded (or fed) and not yet read
    KeyDecoder Decoder;         // the terminal's bytes on their way to keys
    int Fd = -1;                // the terminal read, -1 for none
    int BreakByte = -1;         // a byte that is always a key of its own, -1 for none
};
KeyboardState Keyboard;

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void Take(const std::string& keys) {
    for (char c : keys) Keyboard.Queue.push_back(static_cast<uint8_t>(c));
}

// Reads what the terminal has without blocking (but for the lone-ESC wait). The keys of every
// read go into one string, so keys split across reads keep the order they were typed in.
void ReadTerminal() {
    if (Keyboard.Fd < 0 || !TtyInForeground(Keyboard.Fd)) return;
    uint8_t buf[256];
    std::string keys;
    for (;;) {
        // The terminal stays blocking (it may share its file with standard output): poll first.
        while (Keyboard.Fd >= 0 && Readable(Keyboard.Fd, 0)) {
            ssize_t n = read(Keyboard.Fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Keyboard.Fd = -1;  // the terminal is gone: no more local keys
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != Keyboard.BreakByte) {
                    KeyDecoderFeed(Keyboard.Decoder, buf[i], keys);
                    continue;
                }
                // Never part of a sequence: an ESC just before it is the ESC key.
                KeyDecoderFlush(Keyboard.Decoder, keys);
                keys.push_back(static_cast<char>(buf[i]));
            }
        }
        if (!KeyDecoderPending(Keyboard.Decoder)) break;
        if (Keyboard.Fd < 0 || !Readable(Keyboard.Fd, PlatformSetup.KeyboardEscapeWaitMs)) {
            KeyDecoderFlush(Keyboard.Decoder, keys);
            break;
        }
    }
    Take(keys);
}

}  // namespace

bool LocalKeyWaiting() {
    if (Keyboard.Queue.empty()) ReadTerminal();
    // A headless node's keys come from the sysop watching it, if one is.
    if (Keyboard.Queue.empty()) WatchPump();
    return !Keyboard.Queue.empty();
}

bool LocalKeyQueued() {
    return !Keyboard.Queue.empty();
}

uint8_t LocalReadKey() {
    if (Keyboard.Queue.empty()) ReadTerminal();
    if (Keyboard.Queue.empty()) return 0;
    uint8_t k = Keyboard.Queue.front();
    Keyboard.Queue.pop_front();
    return k;
}

int LocalKeyboardFd() {
    // In the background the terminal's keys are not ours: waking on them would only spin.
    if (Keyboard.Fd >= 0) return TtyInForeground(Keyboard.Fd) ? Keyboard.Fd : -1;
    return WatchWaitFd();
}

void KeyboardUseFd(int fd) {
    Keyboard.Fd = fd;
    Keyboard.Decoder = KeyDecoder{};
}

void KeyboardBreakByte(int byte) {
    Keyboard.BreakByte = byte;
}

void KeyboardFeed(const std::string& bytes) {
    Take(bytes);
}

void KeyboardInit() {
    Keyboard = KeyboardState{};
}
