// Preloaded into a real ostrel by the tests that need a node stopped while it holds the lock
// file: the HOLD_LOCK_AT-th lock the node takes (counted by the link that names `wait`) stops
// the node with SIGSTOP right after it is taken, so a test can keep it there, kill it or let
// it go on, at a moment it chose exactly.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace {

bool NamesTheLock(const char* path) {
    const size_t n = std::strlen(path);
    return n >= 5 && std::strcmp(path + n - 5, "/wait") == 0;
}

}  // namespace

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    using LinkAt = int (*)(int, const char*, int, const char*, int);
    static LinkAt real = reinterpret_cast<LinkAt>(dlsym(RTLD_NEXT, "linkat"));
    static int taken = 0;
    const int rc = real(fromDir, from, toDir, to, flags);
    const char* at = std::getenv("HOLD_LOCK_AT");
    if (rc == 0 && at != nullptr && NamesTheLock(to) && ++taken == std::atoi(at)) raise(SIGSTOP);
    return rc;
}
