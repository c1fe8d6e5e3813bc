// Whole-file rewrites: written beside the old file, flushed and renamed over it, so a crash or
// a full disk leaves the old contents; rewritten in place where a rename would break the file
// for its owner (a hard-linked file, a directory that refuses new files or the replacing of
// another user's file).
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The new contents in `temp` (open as `fd`, or the error of its creation), renamed over
// `target`; `st` is the old file's status when `hasOld`. `refused` tells a rename the
// directory would not make over another user's file (a sticky directory such as /tmp).
int WriteBesideAndRename(bool hasOld, int fd, const struct stat& st, const std::string& temp,
                         const std::string& target, const std::string& bytes, bool& refused) {
    refused = false;
    if (fd < 0) return DosErrorOfPath(fd, temp);
    if (hasOld) CopyOwnerAndMode(fd, st);
    int error = WriteAll(fd, bytes);
    if (error == DosOk) error = SyncError(OsSync(fd));
    int closeRc = OsClose(fd);
    if (error == DosOk && closeRc != 0) error = DosErrorFromErrno(-closeRc);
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

std::string TemporaryName(const std::string& target) {
    static unsigned made = 0;
    return target + "." + std::to_string(::getpid()) + "-" + std::to_string(++made) + ".tmp";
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
// rewritten where it really lives, so the link stays a link.
std::string ReplaceFileTarget(const std::string& path) {
    std::string target = ResolvePath(path);
    struct stat link;
    std::string real;
    if (OsLstat(target, link) == 0 && S_ISLNK(link.st_mode) && OsRealPath(target, real) == 0)
        target = real;
    return target;
}

int ReplaceFile(const std::string& path, const std::string& bytes) {
    const std::string target = ReplaceFileTarget(path);

    // Opening the old file for writing asks what DOS asks: a read-only file is access denied.
    int old = OsOpen(target, O_WRONLY | O_NONBLOCK);
    if (old < 0 && old != -ENOENT) return DosErrorOfPath(old, target);
    struct stat st {};
    if (old >= 0) {
        if (int rc = OsFstat(old, st)) {
            (void)OsClose(old);
            return DosErrorFromErrno(-rc);
        }
    }
    if (old < 0 || (S_ISREG(st.st_mode) && st.st_nlink == 1)) {
        const std::string temp = TemporaryName(target);
        int fd = OsOpen(temp, O_WRONLY | O_CREAT | O_EXCL, old >= 0 ? 0600 : 0666);
        // A directory that is not the door's, holding a file that is: rewritten as DOS would.
        if (!(fd < 0 && old >= 0 && DirectoryRefuses(fd))) {
            bool refused = false;
            int error = WriteBesideAndRename(old >= 0, fd, st, temp, target, bytes, refused);
            // A directory that takes new files but keeps another user's file from being
            // replaced: the file itself is writable, so it is rewritten as DOS would.
            if (!refused) {
                if (old >= 0) (void)OsClose(old);
                return error;
            }
        }
    }
    int error = RewriteInPlace(old, bytes);
    int closeRc = OsClose(old);
    if (error == DosOk && closeRc != 0) error = DosErrorFromErrno(-closeRc);
    return error;
}
