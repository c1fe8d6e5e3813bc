// The operating system under the program: the file system and the clock as one struct of
// operations, and the fault hook every file operation passes whichever struct is installed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace {

// Turns errno into the layer's failure value, a negative errno such as -ENOENT. It has to run
// straight after the failed call, before another call can overwrite errno.
int Fail() {
    return -errno;
}

// O_CLOEXEC is added whatever the caller asks for, so no program started by exec inherits the
// descriptor. `mode` matters only when the flags can create a file.
int PosixOpen(const char* path, int flags, int mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : Fail();
}

// May return fewer bytes than asked, and 0 at the end of the file; FileReadSome loops for the
// rest.
long PosixRead(int fd, void* buf, size_t n) {
    ssize_t r;
    do {
        r = ::read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r >= 0 ? long(r) : Fail();
}

// A short count is a success here; FileWrite carries on from where it stopped.
long PosixWrite(int fd, const void* buf, size_t n) {
    ssize_t w;
    do {
        w = ::write(fd, buf, n);
    } while (w < 0 && errno == EINTR);
    return w >= 0 ? long(w) : Fail();
}

int PosixSeek(int fd, int64_t offset) {
    return ::lseek(fd, off_t(offset), SEEK_SET) >= 0 ? 0 : Fail();
}

int PosixTruncate(int fd, int64_t length) {
    int rc;
    do {
        rc = ::ftruncate(fd, off_t(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : Fail();
}

int PosixSync(int fd) {
    return ::fsync(fd) == 0 ? 0 : Fail();
}

// The descriptor is gone after close() whatever it reports; EINTR is no failure.
int PosixClose(int fd) {
    if (::close(fd) == 0 || errno == EINTR) return 0;
    return Fail();
}

int PosixRemove(const char* path) {
    return ::unlink(path) == 0 ? 0 : Fail();
}

int PosixRename(const char* from, const char* to) {
    return ::rename(from, to) == 0 ? 0 : Fail();
}

// AT_SYMLINK_FOLLOW links the file a symbolic link points to, not the link itself. Unlike a
// rename, this fails with -EEXIST when `to` is already there.
int PosixLink(const char* from, const char* to) {
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0 ? 0 : Fail();
}

// Without following, a link is described itself, so one whose target is missing still counts as
// present; ResolvePath looks names up that way.
int PosixStat(const char* path, struct stat* st, bool followLinks) {
    int rc = followLinks ? ::stat(path, st) : ::lstat(path, st);
    return rc == 0 ? 0 : Fail();
}

int PosixFstat(int fd, struct stat* st) {
    return ::fstat(fd, st) == 0 ? 0 : Fail();
}

int PosixListDirectory(const char* path, std::vector<std::string>* names) {
    DIR* d = ::opendir(path);
    if (d == nullptr) return Fail();
    // Cleared only once the directory is open, so a failed open leaves the caller's list as it
    // was.
    names->clear();
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names->push_back(std::move(name));
    }
    ::closedir(d);
    return 0;
}

int PosixChmod(int fd, uint32_t mode) {
    return ::fchmod(fd, mode_t(mode)) == 0 ? 0 : Fail();
}

int PosixChown(int fd, uint32_t uid, uint32_t gid) {
    return ::fchown(fd, uid_t(uid), gid_t(gid)) == 0 ? 0 : Fail();
}

// LOCK_NB makes a lock held elsewhere fail at once with -EWOULDBLOCK instead of waiting. The lock
// belongs to the open file and goes when its last descriptor is closed.
int PosixLock(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : Fail();
}

// Syncing a file does not promise that its directory entry is on disk; after a create or rename
// the directory needs its own sync.
int PosixSyncDirectory(const char* path) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail();
    // The result is taken before the close below, which could change errno.
    int rc = ::fsync(fd) == 0 ? 0 : Fail();
    ::close(fd);
    return rc;
}

int PosixRealPath(const char* path, std::string* out) {
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) return Fail();
    *out = real;
    ::free(real);
    return 0;
}

int PosixReadLink(const char* path, std::string* target) {
    char text[4096];
    const ssize_t n = ::readlink(path, text, sizeof text);
    if (n < 0) return Fail();
    // readlink cuts a long target without saying so, so a full buffer may hold only part of one.
    // The longest target accepted is 4095 bytes.
    if (size_t(n) == sizeof text) return -ENAMETOOLONG;
    target->assign(text, size_t(n));
    return 0;
}

int64_t Millis(clockid_t id) {
    timespec ts;
    ::clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t PosixMonotonicMs() {
    return Millis(CLOCK_MONOTONIC);
}

int64_t PosixWallMs() {
    return Millis(CLOCK_REALTIME);
}

// The time of day is built from the local clock's hour, minute and second; localtime_r knows only
// whole seconds, so the milliseconds come from `wallMs`.
LocalReading PosixLocalTime(int64_t wallMs) {
    time_t seconds = time_t(wallMs / 1000);
    struct tm tm {};
    ::localtime_r(&seconds, &tm);
    // A leap second (tm_sec 60) must not reach the next day's first tick.
    int64_t ms = (int64_t(tm.tm_hour) * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000 + wallMs % 1000;
    // 23:59:60.500 comes to 86400500 ms and is held at the day's last millisecond.
    if (ms >= MillisPerDay) ms = MillisPerDay - 1;
    return LocalReading{
        DosDate{uint16_t(tm.tm_year + 1900), uint8_t(tm.tm_mon + 1), uint8_t(tm.tm_mday)}, ms};
}

// Returns the milliseconds still to sleep when a signal cut the sleep short, else 0; the caller
// decides whether to go on.
int PosixSleep(int ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    timespec rem{};
    if (::nanosleep(&left, &rem) == 0 || errno != EINTR) return 0;
    // Rounded up, so a remainder never reads as finished: 1 ns left gives 1, and 250000001 ns
    // gives 251.
    return int(rem.tv_sec * 1000 + (rem.tv_nsec + 999999) / 1000000);
}

// Keeps poll's own convention, -1 with the reason in errno, unlike the negative errno of the file
// operations. A signal ends the wait.
int PosixPoll(pollfd* fds, int n, int timeoutMs) {
    return ::poll(fds, nfds_t(n), timeoutMs);
}

struct Fault {
    bool Armed = false;
    FileOp Op = FileOp::Any;
    int Remaining = 0;  // calls left before the failing one
    int Error = 0;
};
// The one fault slot: arming another replaces it.
Fault ArmedFault;

// Counts a call of `op`; the armed error, as the layer reports failures, when this is the chosen
// call, else 0.
int FaultCheck(FileOp op) {
    if (!ArmedFault.Armed) return 0;
    // Calls of other operations pass without being counted.
    if (ArmedFault.Op != FileOp::Any && ArmedFault.Op != op) return 0;
    // Armed with 3, the count goes to 2 and 1 on calls that pass, then to 0 on the one that fails.
    if (--ArmedFault.Remaining > 0) return 0;
    // A fault fires once; later calls reach the system again.
    ArmedFault.Armed = false;
    // The offset marks a DOS error number rather than an errno: error 5 travels as
    // -(InjectedErrnoBase + 5), and DosErrorFromErrno takes the base off to give 5 again.
    return -(InjectedErrnoBase + ArmedFault.Error);
}

}  // namespace

const OsLayer PosixOs = {
    .Open = PosixOpen,
    .Read = PosixRead,
    .Write = PosixWrite,
    .Seek = PosixSeek,
    .Truncate = PosixTruncate,
    .Sync = PosixSync,
    .Close = PosixClose,
    .Remove = PosixRemove,
    .Rename = PosixRename,
    .Link = PosixLink,
    .Stat = PosixStat,
    .Fstat = PosixFstat,
    .ListDirectory = PosixListDirectory,
    .Chmod = PosixChmod,
    .Chown = PosixChown,
    .Lock = PosixLock,
    .SyncDirectory = PosixSyncDirectory,
    .RealPath = PosixRealPath,
    .ReadLink = PosixReadLink,
    .MonotonicMs = PosixMonotonicMs,
    .WallMs = PosixWallMs,
    .LocalTime = PosixLocalTime,
    .Sleep = PosixSleep,
    .Poll = PosixPoll,
};

// The installed layer, a copy that can be replaced while PosixOs stays intact. Calls made straight
// through it, like the lookups in ResolvePath, bypass the fault count.
OsLayer Os = PosixOs;

// The fault is checked first, so an injected failure leaves the disk untouched: nothing is created
// or truncated.
int OsOpen(const std::string& path, int flags, int mode) {
    if (int e = FaultCheck(FileOp::Open)) return e;
    return Os.Open(path.c_str(), flags, mode);
}

long OsRead(int fd, void* buf, size_t n) {
    if (int e = FaultCheck(FileOp::Read)) return e;
    return Os.Read(fd, buf, n);
}

long OsWrite(int fd, const void* buf, size_t n) {
    if (int e = FaultCheck(FileOp::Write)) return e;
    return Os.Write(fd, buf, n);
}

int OsSeek(int fd, int64_t offset) {
    if (int e = FaultCheck(FileOp::Seek)) return e;
    return Os.Seek(fd, offset);
}

// Counts as a Write, so it uses up calls of a fault armed for writing.
int OsTruncate(int fd, int64_t length) {
    if (int e = FaultCheck(FileOp::Write)) return e;
    return Os.Truncate(fd, length);
}

int OsSync(int fd) {
    if (int e = FaultCheck(FileOp::Sync)) return e;
    return Os.Sync(fd);
}

// A failed close still lets go of the descriptor.
int OsClose(int fd) {
    // The real close runs even when a fault is due, and the injected error then outranks its
    // result.
    int e = FaultCheck(FileOp::Close);
    int rc = Os.Close(fd);
    return e != 0 ? e : rc;
}

int OsRemove(const std::string& path) {
    if (int e = FaultCheck(FileOp::Delete)) return e;
    return Os.Remove(path.c_str());
}

int OsRename(const std::string& from, const std::string& to) {
    if (int e = FaultCheck(FileOp::Rename)) return e;
    return Os.Rename(from.c_str(), to.c_str());
}

int OsLink(const std::string& from, const std::string& to) {
    if (int e = FaultCheck(FileOp::Link)) return e;
    return Os.Link(from.c_str(), to.c_str());
}

// Shares the Stat count with OsLstat, OsFstat and OsRealPath.
int OsStat(const std::string& path, struct stat& st) {
    if (int e = FaultCheck(FileOp::Stat)) return e;
    return Os.Stat(path.c_str(), &st, true);
}

int OsLstat(const std::string& path, struct stat& st) {
    if (int e = FaultCheck(FileOp::Stat)) return e;
    return Os.Stat(path.c_str(), &st, false);
}

int OsFstat(int fd, struct stat& st) {
    if (int e = FaultCheck(FileOp::Stat)) return e;
    return Os.Fstat(fd, &st);
}

int OsListDirectory(const std::string& path, std::vector<std::string>& names) {
    if (int e = FaultCheck(FileOp::List)) return e;
    return Os.ListDirectory(path.empty() ? "." : path.c_str(), &names);
}

int OsChmod(int fd, uint32_t mode) {
    if (int e = FaultCheck(FileOp::Mode)) return e;
    return Os.Chmod(fd, mode);
}

int OsChown(int fd, uint32_t uid, uint32_t gid) {
    if (int e = FaultCheck(FileOp::Mode)) return e;
    return Os.Chown(fd, uid, gid);
}

int OsLock(int fd) {
    if (int e = FaultCheck(FileOp::Lock)) return e;
    return Os.Lock(fd);
}

// Counts together with OsSync: after one file sync, a fault armed for the second Sync strikes
// here. An empty path means the current directory.
int OsSyncDirectory(const std::string& path) {
    if (int e = FaultCheck(FileOp::Sync)) return e;
    return Os.SyncDirectory(path.empty() ? "." : path.c_str());
}

int OsRealPath(const std::string& path, std::string& real) {
    if (int e = FaultCheck(FileOp::Stat)) return e;
    return Os.RealPath(path.c_str(), &real);
}

// `nth` counts from 1, the very next matching call; 0 or less leaves nothing armed. `dosError` is
// a DOS error number, not an errno.
void FaultArm(FileOp op, int nth, int dosError) {
    ArmedFault.Armed = nth >= 1;
    ArmedFault.Op = op;
    ArmedFault.Remaining = nth;
    ArmedFault.Error = dosError;
}

void FaultClear() {
    ArmedFault = Fault{};
}
