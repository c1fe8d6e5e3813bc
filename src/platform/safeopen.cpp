// Opening files in directories that other users may write (a BBS's shared door directory, mode
// 1777 or a group's): a link is followed only where the kernel's protected_symlinks rule would
// follow it, whether that rule is on or not, and only a regular file is ever opened, without
// waiting, so a link, a FIFO or a device planted under one of our names can neither redirect a
// write nor hold a node.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

FileLayerState FileLayer;

void FileLayerInit() {
    FileLayer = FileLayerState{};
}

namespace {

// Looking at a name and its links is part of the operation it serves: no fault of its own (the
// fault hook counts the open alone). Links to links are followed hop by hop, each by the rule.
constexpr int MaxLinkHops = 40;
// A name that changes between its look and its open this often in a row is someone's doing.
constexpr int CreateTries = 16;

int Refuse(const std::string& why) {
    FileLayer.Refusal = why;
    return -EACCES;
}

}  // namespace

std::string FileKindText(uint32_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

bool LinkRuleAllows(const struct stat& link, const struct stat& dir) {
    if (link.st_uid == ::geteuid() || link.st_uid == dir.st_uid) return true;
    return (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string NotRegularText(const std::string& path, uint32_t mode) {
    return path + " is " + FileKindText(mode) + ", not a regular file: refused";
}

std::string RefusedLinkText(const std::string& path) {
    return path + " is a link of another user in a directory others may write: not followed";
}

int FollowAllowedLinks(const std::string& path, std::string& real) {
    std::string at = path;
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat link;
        if (int rc = Os.Stat(at.c_str(), &link, false)) {
            real = at;
            return rc == -ENOENT ? 0 : rc;
        }
        if (!S_ISLNK(link.st_mode)) {
            real = at;
            return 0;
        }
        const std::string dir = DirectoryOf(at);
        struct stat holder;
        if (int rc = Os.Stat(dir.empty() ? "." : dir.c_str(), &holder, true)) return rc;
        if (!LinkRuleAllows(link, holder)) return Refuse(RefusedLinkText(at));
        std::string to;
        if (int rc = Os.ReadLink(at.c_str(), &to)) return rc;
        at = !to.empty() && to[0] == '/' ? to : dir + to;
    }
    return -ELOOP;
}

// A file this process made in a set-group-ID directory that its group may write (as the
// install leaves the door directory) is the group's as much as its owner's: whatever the umask,
// the other users' nodes must be able to write it.
void ShareWithDirectoryGroup(int fd, const std::string& path) {
    const std::string dir = DirectoryOf(path);
    struct stat holder, made;
    if (Os.Stat(dir.empty() ? "." : dir.c_str(), &holder, true) != 0) return;
    if ((holder.st_mode & (S_ISGID | S_IWGRP)) != (S_ISGID | S_IWGRP)) return;
    if (OsFstat(fd, made) != 0 || made.st_gid != holder.st_gid) return;
    const uint32_t mode = made.st_mode & 07777;
    const uint32_t shared = mode | ((mode & (S_IRUSR | S_IWUSR)) >> 3);
    if (shared != mode) (void)OsChmod(fd, shared);
}

namespace {

// A file that is there is opened without O_CREAT, and one that is not is made with O_EXCL: in
// a sticky directory the kernel refuses O_CREAT on another user's file (protected_regular)
// that it opens without it. The name is looked at first, so that nothing but a regular file
// is ever opened (a device's open can act on it); `made` tells a file made by this open.
int OpenOrCreate(const std::string& path, int flags, int mode, bool& made) {
    made = false;
    const bool create = (flags & (O_CREAT | O_EXCL)) == O_CREAT;
    for (int k = 0; k < CreateTries; ++k) {
        struct stat st;
        const bool there = Os.Stat(path.c_str(), &st, false) == 0;
        if (there && !S_ISREG(st.st_mode)) return Refuse(NotRegularText(path, st.st_mode));
        if (!create) {
            const int fd = OsOpen(path, flags, mode);
            made = fd >= 0 && (flags & O_CREAT) != 0;
            return fd;
        }
        const int fd = OsOpen(path, there ? flags & ~O_CREAT : flags | O_EXCL, mode);
        // Removed or made by another meanwhile: looked at again.
        if (fd == (there ? -ENOENT : -EEXIST)) continue;
        made = fd >= 0 && !there;
        return fd;
    }
    return -EEXIST;
}

}  // namespace

int OpenRegular(const std::string& path, int flags, int mode) {
    // The descriptor is looked at again, as the name may change after it was looked at.
    bool made = false;
    const int fd = OpenOrCreate(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode, made);
    if (fd == -ELOOP) return Refuse(RefusedLinkText(path));
    if (fd < 0) return fd;
    struct stat st;
    if (int rc = Os.Fstat(fd, &st)) {
        (void)Os.Close(fd);
        return rc;
    }
    if (!S_ISREG(st.st_mode)) {
        (void)Os.Close(fd);
        return Refuse(NotRegularText(path, st.st_mode));
    }
    if (made) ShareWithDirectoryGroup(fd, path);
    return fd;
}

int OpenFollowingAllowedLinks(const std::string& path, int flags, int mode) {
    std::string real;
    if (int rc = FollowAllowedLinks(path, real)) return rc;
    return OpenRegular(real, flags, mode);
}
