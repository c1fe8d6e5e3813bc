// The local keyboard: the operator's terminal decoded into PC keys, or keys that tests feed.
// A lone ESC is told from the start of a sequence by waiting up to 50 ms for what follows.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/keydecoder.h"
#include "platform/platform.h"

int KeyboardEscapeWaitMs = 50;

namespace {

std::deque<uint8_t> Queue;
KeyDecoder Decoder;
int KeyboardFd = -1;

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void Take(const std::string& keys) {
    for (char c : keys) Queue.push_back(static_cast<uint8_t>(c));
}

// Reads what the terminal has without blocking (but for the lone-ESC wait). The keys of every
// read go into one string, so keys split across reads keep the order they were typed in.
void ReadTerminal() {
    if (KeyboardFd < 0 || !TtyInForeground(KeyboardFd)) return;
    uint8_t buf[256];
    std::string keys;
    for (;;) {
        // The terminal stays blocking (it may share its file with standard output): poll first.
        while (KeyboardFd >= 0 && Readable(KeyboardFd, 0)) {
            ssize_t n = read(KeyboardFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                KeyboardFd = -1;  // the terminal is gone: no more local keys
                break;
            }
            for (ssize_t i = 0; i < n; ++i) KeyDecoderFeed(Decoder, buf[i], keys);
        }
        if (!KeyDecoderPending(Decoder)) break;
        if (KeyboardFd < 0 || !Readable(KeyboardFd, KeyboardEscapeWaitMs)) {
            KeyDecoderFlush(Decoder, keys);
            break;
        }
    }
    Take(keys);
}

}  // namespace

bool LocalKeyWaiting() {
    if (Queue.empty()) ReadTerminal();
    return !Queue.empty();
}

uint8_t LocalReadKey() {
    if (Queue.empty()) ReadTerminal();
    if (Queue.empty()) return 0;
    uint8_t k = Queue.front();
    Queue.pop_front();
    return k;
}

int LocalKeyboardFd() {
    // In the background the terminal's keys are not ours: waking on them would only spin.
    return KeyboardFd >= 0 && TtyInForeground(KeyboardFd) ? KeyboardFd : -1;
}

void KeyboardUseFd(int fd) {
    KeyboardFd = fd;
    Decoder = KeyDecoder{};
}

void KeyboardFeed(const std::string& bytes) {
    Take(bytes);
}

void KeyboardReset() {
    Queue.clear();
    Decoder = KeyDecoder{};
    KeyboardFd = -1;
    KeyboardEscapeWaitMs = 50;
}
