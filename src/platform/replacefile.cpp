// Whole-file rewrites: written beside the old file, flushed and renamed over it, so a crash or
// a full disk leaves the old contents; rewritten in place where a rename would break the file
// for its owner (a hard-linked file, a directory that refuses new files or the replacing of
// another user's file). Only a regular file is rewritten, through links the rule allows.
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace {

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A refusal of the directory to take a new file, not a fault of the disk.
bool DirectoryRefuses(int rc) {
    return rc == -EACCES || rc == -EPERM || rc == -EROFS;
}

int WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        long w = OsWrite(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) return DosErrorFromErrno(int(-w));
        if (w == 0) return DosWriteFailed;
        done += size_t(w);
    }
    return DosOk;
}

// Pipes and special files cannot be synced; there is nothing to lose there.
int SyncError(int rc) {
    return rc == 0 || rc == -EINVAL || rc == -EROFS ? DosOk : DosErrorFromErrno(-rc);
}

// Over the old contents, then cut to the new length: every link and the owner stay, but a
// failure part way leaves a damaged file, so this is only the way where no other is open.
int RewriteInPlace(int fd, const std::string& bytes) {
    int error = OsSeek(fd, 0) == 0 ? DosOk : DosWriteFailed;
    if (error == DosOk) error = WriteAll(fd, bytes);
    if (error == DosOk) {
        if (int rc = OsTruncate(fd, int64_t(bytes.size()))) error = DosErrorFromErrno(-rc);
    }
    if (error == DosOk) error = SyncError(OsSync(fd));
    return error;
}

// The new file gets the old one's owner and group where this process may give them (root, or
// a group it belongs to), then its mode: chown clears the set-id bits.
void CopyOwnerAndMode(int fd, const struct stat& old) {
    struct stat now;
    if (OsFstat(fd, now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
        if (OsChown(fd, old.st_uid, old.st_gid) != 0) (void)OsChown(fd, now.st_uid, old.st_gid);
    }
    (void)OsChmod(fd, old.st_mode & 07777);
}

// A temporary name is tried this often, each time another: a clash is someone's doing.
constexpr int TemporaryTries = 16;

// The contents into a new file open as `fd`, flushed, with the old file's owner and mode (a
// first one shared as its directory asks).
int FillTemporary(int fd, const std::string& target, bool hasOld, const struct stat& st,
                  const std::string& bytes) {
    if (hasOld)
        CopyOwnerAndMode(fd, st);
    else
        ShareWithDirectoryGroup(fd, target);
    int error = WriteAll(fd, bytes);
    if (error == DosOk) error = SyncError(OsSync(fd));
    return error;
}

// A failure that carries a DOS error in the -errno convention of the Os calls.
int AsFailure(int dosError) {
    return -(InjectedErrnoBase + dosError);
}

// The new contents, flushed, in a file made without a name in `target`'s directory and then
// linked in under the temporary name `temp`, so no half-written file ever has a name. A
// descriptor or -errno; NoNamelessFile where the file system (or a missing /proc) allows none.
constexpr int NoNamelessFile = INT_MIN;
int WriteNameless(const std::string& target, bool hasOld, const struct stat& st,
                  const std::string& bytes, std::string& temp) {
    const std::string dir = DirectoryOf(target);
    const int fd = OsOpen(dir.empty() ? "./" : dir, O_TMPFILE | O_WRONLY, hasOld ? 0600 : 0666);
    if (fd == -EOPNOTSUPP || fd == -EISDIR || fd == -EINVAL) return NoNamelessFile;
    if (fd < 0) return fd;
    int error = FillTemporary(fd, target, hasOld, st, bytes);
    for (int k = 0; error == DosOk && k < TemporaryTries; ++k) {
        temp = TemporaryName(target);
        const int rc = OsLink("/proc/self/fd/" + std::to_string(fd), temp);
        if (rc == 0) return fd;
        if (rc == -ENOENT && k == 0)
            error = -1;  // no /proc to name the file by
        else if (rc != -EEXIST || k + 1 == TemporaryTries)
            error = DosErrorFromErrno(-rc);
    }
    (void)OsClose(fd);
    return error < 0 ? NoNamelessFile : AsFailure(error);
}

// The same under a temporary name from the start, where no nameless file can be had.
int WriteNamed(const std::string& target, bool hasOld, const struct stat& st,
               const std::string& bytes, std::string& temp) {
    int fd = -EEXIST;
    for (int k = 0; fd == -EEXIST && k < TemporaryTries; ++k) {
        temp = TemporaryName(target);
        fd =
            OsOpen(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, hasOld ? 0600 : 0666);
    }
    if (fd < 0) return fd;
    if (int error = FillTemporary(fd, target, hasOld, st, bytes)) {
        (void)OsClose(fd);
        (void)OsRemove(temp);
        return AsFailure(error);
    }
    return fd;
}

// Names are unpredictable and tried again on a clash, so nobody can take them first.
int WriteTemporary(const std::string& target, bool hasOld, const struct stat& st,
                   const std::string& bytes, std::string& temp) {
    const int fd = WriteNameless(target, hasOld, st, bytes, temp);
    return fd != NoNamelessFile ? fd : WriteNamed(target, hasOld, st, bytes, temp);
}

// The new contents renamed over `target`; `st` is the old file's status when `hasOld`.
// `refused` tells a directory that takes no new file, or that would not make the rename over
// another user's file (a sticky directory such as /tmp): the file itself may still be written.
int WriteBesideAndRename(bool hasOld, const struct stat& st, const std::string& target,
                         const std::string& bytes, bool& refused) {
    refused = false;
    std::string temp;
    const int fd = WriteTemporary(target, hasOld, st, bytes, temp);
    if (fd < 0) {
        refused = hasOld && DirectoryRefuses(fd);
        return DosErrorOfPath(fd, temp.empty() ? target : temp);
    }
    int error = DosOk;
    if (int rc = OsClose(fd)) error = DosErrorFromErrno(-rc);
    if (error == DosOk) {
        if (int rc = OsRename(temp, target)) {
            refused = hasOld && DirectoryRefuses(rc);
            error = DosErrorFromErrno(-rc);
        }
    }
    if (error != DosOk) {
        (void)OsRemove(temp);
        return error;
    }
    // The rename is on disk only once the directory is; a failure here loses nothing yet.
    (void)OsSyncDirectory(DirectoryOf(target));
    return DosOk;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The pid tells whose file it is; the rest is drawn afresh each time, so no other user can
// make the name first.
std::string TemporaryName(const std::string& target) {
    uint64_t draw = 0;
    if (::getrandom(&draw, sizeof draw, GRND_NONBLOCK) != sizeof draw) {
        draw = (uint64_t(Os.MonotonicMs()) << 20) ^ uint64_t(::getpid()) ^
               ++FileLayer.TemporariesMade * 0x9E3779B97F4A7C15ULL;
    }
    return target + "." + std::to_string(::getpid()) + "-" + std::to_string(draw) + ".tmp";
}

bool IsTemporaryNameOf(const std::string& name, const std::string& base) {
    const std::string tail = ".tmp";
    if (name.size() <= base.size() + 1 + tail.size()) return false;
    if (strncasecmp(name.c_str(), base.c_str(), base.size()) != 0 || name[base.size()] != '.')
        return false;
    if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
    const std::string middle =
        name.substr(base.size() + 1, name.size() - base.size() - 1 - tail.size());
    const size_t dash = middle.find('-');
    return dash != std::string::npos && AllDigits(middle.substr(0, dash)) &&
           AllDigits(middle.substr(dash + 1));
}

// The name the file has on disk (INFO.1 or info.1) is the name it keeps, and a linked file is
// rewritten where it really lives, so the link stays a link; a link the rule refuses is never
// followed, and *error tells so.
std::string ReplaceFileTarget(const std::string& path, int* error) {
    const std::string named = ResolvePath(path);
    std::string target;
    const int rc = FollowAllowedLinks(named, target);
    if (error != nullptr) *error = rc == 0 ? DosOk : DosErrorOfPath(-rc, named);
    return rc == 0 ? target : named;
}

int ReplaceFile(const std::string& path, const std::string& bytes) {
    int error = DosOk;
    const std::string target = ReplaceFileTarget(path, &error);
    if (error != DosOk) return error;

    // Opening the old file for writing asks what DOS asks: a read-only file is access denied.
    int old = OpenRegular(target, O_WRONLY);
    if (old < 0 && old != -ENOENT) return DosErrorOfPath(old, target);
    struct stat st {};
    if (old >= 0) {
        if (int rc = OsFstat(old, st)) {
            (void)OsClose(old);
            return DosErrorFromErrno(-rc);
        }
    }
    if (old < 0 || st.st_nlink == 1) {
        bool refused = false;
        error = WriteBesideAndRename(old >= 0, st, target, bytes, refused);
        if (!refused) {
            if (old >= 0) (void)OsClose(old);
            return error;
        }
    }
    error = RewriteInPlace(old, bytes);
    int closeRc = OsClose(old);
    if (error == DosOk && closeRc != 0) error = DosErrorFromErrno(-closeRc);
    return error;
}
