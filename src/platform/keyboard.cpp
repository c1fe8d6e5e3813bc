// The local keyboard. Keys typed by tests are queued here; a terminal's keys are decoded into
// the same queue (0 and a scan code for an extended key).
#include <deque>

#include "platform/platform.h"

namespace {
std::deque<uint8_t> Queue;
}

bool LocalKeyWaiting() { return !Queue.empty(); }

uint8_t LocalReadKey() {
    if (Queue.empty()) return 0;
    uint8_t k = Queue.front();
    Queue.pop_front();
    return k;
}

int LocalKeyboardFd() { return -1; }

void KeyboardFeed(const std::string& bytes) {
    for (char c : bytes) Queue.push_back(static_cast<uint8_t>(c));
}

void KeyboardReset() { Queue.clear(); }
