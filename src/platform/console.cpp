// The operator's console. Headless for now: the grid is kept, and local-only messages are
// copied to standard error so a sysop running without a screen still sees them.
#include <unistd.h>

#include "platform/platform.h"

bool ConsoleStderrCopy = true;

namespace {
int TerminalFd = -1;

void CopyToStderr(const std::string& text) {
    if (!ConsoleHeadless() || !ConsoleStderrCopy) return;
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
}
}  // namespace

void ConsoleMessage(const std::string& text) {
    for (char c : text) ScreenWriteChar(static_cast<uint8_t>(c));
    CopyToStderr(text);
}

void ConsoleMessageLn(const std::string& text) {
    ConsoleMessage(text);
    ScreenWriteChar('\r');
    ScreenWriteChar('\n');
    CopyToStderr("\n");
}

void ConsolePresent() {}

void ConsoleOpen(int fd) { TerminalFd = fd; }

void ConsoleRestore() {}

bool ConsoleHeadless() { return TerminalFd < 0; }

void ConsoleShowCursor() {}
