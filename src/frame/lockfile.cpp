// The lock file wait, which serialises the nodes' work on the module's files. Its holder also
// holds a kernel lock (flock) on it and has written its process id into it, so a waiter tells
// a live holder, however slow, from a dead one, whose kernel lock went with it: the first is
// waited for, the second's file is taken over at once. A file that cannot tell (empty, as an
// older version leaves it, or on a file system without locks) is taken over once it has not
// changed for AbandonedLockSeconds. A dead holder's file that this node may not remove
// (another user's, in a sticky directory) is taken over where it lies: its kernel lock is the
// lock, and the file stays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "frame/frame.h"

namespace {

constexpr int LockPollMs = 500;
// After a hang-up the BBS kills the node within seconds; a lock that another node keeps is
// waited for this long in all, then the run ends as a lost carrier, whose save of the host
// record needs no lock.
constexpr int HangupLockWaitMs = 2000;
// A waiter looks at a new lock file for a moment between its creation and its kernel lock:
// the creator tries again this often, a millisecond apart, before it starts over.
constexpr int CreatorLockTries = 50;

std::string LockPath() {
    return DoorSession.ProgramDirectory + "wait";
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A lock file whose file has not changed for AbandonedLockSeconds belongs to a node that died
// holding it.
bool LockAged(const struct stat& st) {
    return Os.WallMs() / 1000 - st.st_mtime > AbandonedLockSeconds;
}

// What a lock file says of its holder.
enum class Holder {
    Gone,     // removed or replaced meanwhile: look again at once
    Live,     // its kernel lock is held, or it could not be looked at: wait
    Dead,     // the holder died: its file may be removed (the caller holds its kernel lock)
    Unknown,  // no kernel lock to ask: the age rule decides
    Stuck,    // no node's, or not ours to remove: waiting never ends (FileLayer.Refusal: why)
};

// A removal the directory refuses: another user's file in a sticky directory, or a directory
// this node may not write.
bool NotOursToRemove(int rc) {
    return rc == -EPERM || rc == -EACCES || rc == -EROFS;
}

Holder CannotRemove(const std::string& path) {
    FileLayer.Refusal =
        "The lock file " + path +
        " was left by another user and cannot be removed by this node: remove it by "
        "hand.";
    return Holder::Stuck;
}

// True when the file names a process, as every holder of this version writes.
bool NamesAProcess(int fd) {
    char text[24] = {};
    long got = OsRead(fd, text, sizeof text - 1);
    if (got <= 0) return false;
    long digits = 0;
    while (digits < got && text[digits] >= '0' && text[digits] <= '9') ++digits;
    return digits > 0 && (digits == got || text[digits] == '\n' || text[digits] == '\r');
}

// Looks at the lock file at `path`. For Dead, `fd` is left open with the file's kernel lock,
// so no other waiter can take it over at the same time.
Holder LookAtLock(const std::string& path, int& fd) {
    // A lock file is never followed as a link, and nothing but a regular file is one.
    struct stat found;
    if (Os.Stat(path.c_str(), &found, false) == 0 && !S_ISREG(found.st_mode)) {
        FileLayer.Refusal = NotRegularText(path, found.st_mode);
        return Holder::Stuck;
    }
    fd = OpenRegular(path, O_RDONLY);
    if (fd < 0) return fd == -ENOENT ? Holder::Gone : Holder::Live;
    Holder h = Holder::Live;
    struct stat mine, named;
    int rc = OsLock(fd);
    if (rc == -EWOULDBLOCK) {
        h = Holder::Live;
    } else if (rc != 0) {
        h = Holder::Unknown;
    } else if (OsFstat(fd, mine) != 0) {
        h = Holder::Live;
    } else if (int st = OsStat(path, named); st != 0 || !SameFile(mine, named)) {
        h = st == 0 || st == -ENOENT ? Holder::Gone : Holder::Live;  // let go and replaced
    } else if (NamesAProcess(fd) || LockAged(mine)) {
        return Holder::Dead;
    }
    (void)OsClose(fd);
    fd = -1;
    return h;
}

// A lock file no kernel lock can tell about is renamed away once aged, so that of two waiters
// only one removes it and a fresh lock that took its place in between is put back. True when
// the way may be free; `stuck` when the file can never be cleared by this node.
bool ClearAgedLock(const std::string& path, bool& stuck) {
    struct stat before;
    if (int rc = OsStat(path, before)) return rc == -ENOENT;
    if (!LockAged(before)) return false;
    const std::string aside = TemporaryName(path);
    if (int rc = OsRename(path, aside)) {
        if (NotOursToRemove(rc)) stuck = CannotRemove(path) == Holder::Stuck;
        return rc == -ENOENT;
    }
    struct stat moved;
    bool same =
        OsStat(aside, moved) == 0 && SameFile(moved, before) && moved.st_mtime == before.st_mtime;
    if (!same) (void)OsLink(aside, path);  // fails when a newer lock exists
    (void)OsRemove(aside);
    return same;
}

// True when the lock file of a dead holder or one aged past telling was cleared away, or taken
// over where it lies (`held`, its descriptor with the kernel lock); `stuck` when it is one this
// node can never clear.
bool ClearLeftLock(const std::string& path, bool& stuck, int& held) {
    stuck = false;
    held = -1;
    int fd = -1;
    switch (LookAtLock(path, fd)) {
        case Holder::Gone:
            return true;
        case Holder::Live:
            return false;
        case Holder::Stuck:
            stuck = true;
            return false;
        case Holder::Unknown:
            return ClearAgedLock(path, stuck);
        case Holder::Dead:
            break;
    }
    // Removed while its kernel lock is held here: a waiter that opened it meanwhile finds the
    // name gone or another file under it.
    const int rc = OsRemove(path);
    if (NotOursToRemove(rc)) {
        // Another user's, in a sticky directory (that user's node killed holding it): its
        // kernel lock, held here now, serves every node of this version as well as a file of
        // our own would, and the file stays where it lies.
        held = fd;
        return true;
    }
    (void)OsClose(fd);
    return rc == 0;
}

// The kernel lock of a new lock file, and this process's id in it. False when a waiter held
// the kernel lock all along: the creator starts over.
bool ClaimNewLock(int fd) {
    for (int k = 0; k < CreatorLockTries; ++k) {
        int rc = OsLock(fd);
        if (rc == 0) break;
        if (rc != -EWOULDBLOCK) return true;  // no kernel locks here: the file alone must do
        if (k + 1 == CreatorLockTries) return false;
        SleepFully(1);
    }
    // Without the id a waiter takes the file for an older version's and goes by its age.
    const std::string id = std::to_string(::getpid()) + "\n";
    (void)OsWrite(fd, id.data(), id.size());
    return true;
}

// A real pause even after a hang-up, when Delay no longer sleeps: the wait must not spin.
void LockPause() {
    if (HangupSignalled == 0) {
        Delay(LockPollMs);
    } else {
        SleepFully(LockPollMs);
    }
}

// Whether the file named by the held lock is still the one this run made (not removed by hand
// or taken over by a node that went by its age). A look-up that cannot tell counts as ours.
bool LockStillOurs() {
    struct stat mine, named;
    if (OsFstat(Frame.LockFile.Fd, mine) != 0) return true;
    int rc = OsStat(Frame.LockFile.Path, named);
    if (rc != 0) return rc != -ENOENT;
    return SameFile(mine, named);
}

void LetGoOfLock() {
    if (Frame.LockFile.Fd >= 0) (void)OsClose(Frame.LockFile.Fd);
    Frame.LockFile.Fd = -1;
    Frame.LockHeld = Frame.LockInPlace = false;
    SignalKeepLock(nullptr);
}

}  // namespace

LockFinding ProbeLock() {
    LockFinding f;
    f.Path = ResolvePath(LockPath());
    struct stat st;
    if (OsLstat(f.Path, st) != 0) return f;
    f.Present = true;
    f.AgeSeconds = Os.WallMs() / 1000 - st.st_mtime;
    int fd = -1;
    switch (LookAtLock(f.Path, fd)) {
        case Holder::Dead:
            f.Abandoned = f.Unlocked = true;
            (void)OsClose(fd);
            break;
        case Holder::Unknown:
            f.Abandoned = LockAged(st);
            break;
        case Holder::Gone:
            f.Present = false;
            break;
        case Holder::Stuck:
            f.Refused = FileLayer.Refusal;
            break;
        case Holder::Live:
            break;
    }
    return f;
}

// A lock file made ready without a name (kernel lock and id in place) and then linked to its
// name: a node killed at any moment leaves either no lock file or one that names it, never an
// empty one that only the age rule clears. 1 when linked, 0 when another's file is in the way,
// -1 when the file system cannot make a nameless file; a failed create or link ends the run.
int MakeLinkedLock(const std::string& path, int& fd) {
    const std::string dir = DirectoryOf(path);
    fd = OsOpen(dir.empty() ? "./" : dir, O_TMPFILE | O_RDWR);
    if (fd == -EOPNOTSUPP || fd == -EISDIR || fd == -EINVAL) return -1;
    if (fd < 0) RunError(DosErrorFromErrno(-fd));
    // The other users' nodes look at it through a descriptor of their own, whatever our umask.
    ShareWithDirectoryGroup(fd, path);
    (void)OsLock(fd);
    const std::string id = std::to_string(::getpid()) + "\n";
    (void)OsWrite(fd, id.data(), id.size());
    const int rc = OsLink("/proc/self/fd/" + std::to_string(fd), path);
    if (rc == 0) return 1;
    (void)OsClose(fd);
    fd = -1;
    if (rc == -EEXIST) return 0;
    if (rc == -ENOENT) return -1;  // no /proc to name the file by
    RunError(DosErrorFromErrno(-rc));
    return 0;
}

// The door's watch of the caller's time and line, where the door runs. A wait that already
// ended the visit once is given up at once in the exit procedures, without a second end.
void WatchTheWait() {
    if (Frame.LockWaitHook == nullptr) return;
    if (Frame.LockWaitEnded) Halt(ExitChain.ExitCode);
    Frame.LockWaitEnded = true;
    Frame.LockWaitHook();
    Frame.LockWaitEnded = false;
}

void HoldLock(int fd, const std::string& path, bool inPlace = false) {
    Frame.LockFile.Fd = fd;
    Frame.LockFile.Path = path;
    Frame.LockHeld = true;
    Frame.LockInPlace = inPlace;
    SignalKeepLock(inPlace ? nullptr : path.c_str());
}

void TakeLock() {
    if (HangupSignalled == 0) Frame.LockWaitAfterHangupMs = 0;
    bool links = true;
    for (;;) {
        const std::string path = ResolvePath(LockPath());
        int fd = -1;
        const int made = links ? MakeLinkedLock(path, fd) : -1;
        if (made == 1) {
            HoldLock(fd, path);
            return;
        }
        if (made < 0) {
            links = false;
            fd = OsOpen(path, O_CREAT | O_EXCL | O_RDWR);
            if (fd >= 0) {
                ShareWithDirectoryGroup(fd, path);
                if (ClaimNewLock(fd)) {
                    HoldLock(fd, path);
                    return;
                }
                (void)OsRemove(path);
                (void)OsClose(fd);
            } else if (fd != -EEXIST) {
                RunError(DosErrorFromErrno(-fd));
            }
        }
        bool stuck = false;
        int held = -1;
        if (ClearLeftLock(path, stuck, held)) {
            if (held < 0) continue;
            HoldLock(held, path, true);
            return;
        }
        if (stuck) RunError(DosAccessDenied);
        WatchTheWait();
        if (HangupSignalled != 0) {
            if (Frame.LockWaitAfterHangupMs >= HangupLockWaitMs) CarrierLostExit();
            Frame.LockWaitAfterHangupMs += LockPollMs;
        }
        LockPause();
    }
}

// The file goes while its kernel lock is still held, so no waiter takes over a file on its way
// out. A failed removal keeps the lock, so the exit procedures still work under it and try
// again; a lock found lost is said so, never reported as a file missing.
void ReleaseLock() {
    if (!Frame.LockHeld) return;
    // Another user's file held where it lies can be removed by that user or root all the same.
    if (!LockStillOurs()) {
        LetGoOfLock();
        ConsoleMessageLn("The lock file wait was taken from this node while it held it.");
        return;
    }
    if (Frame.LockInPlace) {
        LetGoOfLock();
        return;
    }
    int error = FileDelete(Frame.LockFile.Path);
    if (error != DosOk) RunError(error);
    LetGoOfLock();
}

void DropLockQuietly() {
    if (!Frame.LockHeld) return;
    if (!Frame.LockInPlace && LockStillOurs()) (void)OsRemove(Frame.LockFile.Path);
    LetGoOfLock();
}

LockHold::LockHold() {
    if (Frame.LockHeld) return;
    TakeLock();
    Taken = true;
}

LockHold::~LockHold() {
    if (Taken) DropLockQuietly();
}

void LockHold::Release() {
    if (!Taken) return;
    ReleaseLock();
    Taken = false;
}
