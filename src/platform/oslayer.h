// The operating system under the program: the map of oslayer.cpp, included by platform.h.
//
// Every touch of the file system and of the system clock goes through Os, a struct of
// operations in the manner of SQLite's VFS, which a test replaces or wraps as a whole (the test
// clock of the tests is one such stand-in). The rest of the program calls the Os* functions:
// each first passes the fault hook (FaultArm below), whichever struct is installed. Operations
// return 0 or a count on success and -errno on failure; an injected fault returns
// -(InjectedErrnoBase + its DOS error), which DosErrorFromErrno turns back into that number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct stat;
struct pollfd;

struct DosDate {
    uint16_t Year;  // four digits
    uint8_t Month;  // 1..12
    uint8_t Day;    // 1..31
};

constexpr int64_t MillisPerDay = 86400000;

// The local calendar date and time of day of one reading of the wall clock.
struct LocalReading {
    DosDate Date;
    int64_t Millis;  // since local midnight, 0..MillisPerDay-1
};

struct OsLayer {
    int (*Open)(const char* path, int flags, int mode);  // a descriptor (close-on-exec)
    long (*Read)(int fd, void* buf, size_t n);           // one read: the count, 0 at the end
    long (*Write)(int fd, const void* buf, size_t n);    // one write: the count taken
    int (*Seek)(int fd, int64_t offset);                 // from the start of the file
    int (*Truncate)(int fd, int64_t length);
    int (*Sync)(int fd);
    int (*Close)(int fd);
    int (*Remove)(const char* path);
    int (*Rename)(const char* from, const char* to);  // replaces an existing `to`
    int (*Link)(const char* from, const char* to);    // `from` followed; refuses an existing `to`
    int (*Stat)(const char* path, struct stat* st, bool followLinks);
    int (*Fstat)(int fd, struct stat* st);
    int (*ListDirectory)(const char* path, std::vector<std::string>* names);  // no . and ..
    int (*Chmod)(int fd, uint32_t mode);
    int (*Chown)(int fd, uint32_t uid, uint32_t gid);
    // An exclusive kernel lock (flock) on the open file, never waiting: -EWOULDBLOCK while
    // another open file holds it; the lock goes with the last close.
    int (*Lock)(int fd);
    int (*SyncDirectory)(const char* path);
    int (*RealPath)(const char* path, std::string* real);    // every link resolved
    int (*ReadLink)(const char* path, std::string* target);  // a symbolic link's text
    int64_t (*MonotonicMs)();                                // never steps
    int64_t (*WallMs)();                                     // since 1970, as set
    LocalReading (*LocalTime)(int64_t wallMs);
    int (*Sleep)(int ms);  // the milliseconds left when a signal cut the sleep short
    int (*Poll)(struct pollfd* fds, int n, int timeoutMs);
};

extern const OsLayer PosixOs;  // Linux itself
extern OsLayer Os;             // the one in use

constexpr int InjectedErrnoBase = 1 << 20;

int OsOpen(const std::string& path, int flags, int mode = 0666);
long OsRead(int fd, void* buf, size_t n);
long OsWrite(int fd, const void* buf, size_t n);
int OsSeek(int fd, int64_t offset);
int OsTruncate(int fd, int64_t length);
int OsSync(int fd);
int OsClose(int fd);  // the descriptor is let go even when the close fails
int OsRemove(const std::string& path);
int OsRename(const std::string& from, const std::string& to);
int OsLink(const std::string& from, const std::string& to);
int OsStat(const std::string& path, struct stat& st);
int OsLstat(const std::string& path, struct stat& st);
int OsFstat(int fd, struct stat& st);
int OsListDirectory(const std::string& path, std::vector<std::string>& names);  // "" is .
int OsChmod(int fd, uint32_t mode);
int OsChown(int fd, uint32_t uid, uint32_t gid);
int OsLock(int fd);
int OsSyncDirectory(const std::string& path);  // "" is .
int OsRealPath(const std::string& path, std::string& real);

// Fault injection for tests: makes the nth (1-based) call of `op` from now on fail with
// `dosError`. Only one fault is armed at a time; FaultClear disarms it. Any counts every
// operation; Write covers truncation too, Stat the stat, lstat, fstat and link resolution
// calls, Mode the changes of mode and owner, Sync the file and directory syncs. A name looked up
// case-insensitively counts as part of the operation it serves.
enum class FileOp {
    Open,
    Read,
    Write,
    Close,
    Delete,
    Rename,
    Seek,
    Sync,
    Stat,
    List,
    Link,
    Mode,
    Lock,
    Any
};
void FaultArm(FileOp op, int nth, int dosError);
void FaultClear();
