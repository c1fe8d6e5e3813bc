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

int OpenRegular(const std::string& path, int flags, int mode) {
    // Looked at first, so that nothing but a regular file is ever opened (a device's open can
    // act on it); the descriptor is looked at again, as the name may change in between.
    struct stat st;
    if (Os.Stat(path.c_str(), &st, false) == 0 && !S_ISREG(st.st_mode))
        return Refuse(NotRegularText(path, st.st_mode));
    const int fd = OsOpen(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
    if (fd == -ELOOP) return Refuse(RefusedLinkText(path));
    if (fd < 0) return fd;
    if (int rc = Os.Fstat(fd, &st)) {
        (void)Os.Close(fd);
        return rc;
    }
    if (!S_ISREG(st.st_mode)) {
        (void)Os.Close(fd);
        return Refuse(NotRegularText(path, st.st_mode));
    }
    return fd;
}

int OpenFollowingAllowedLinks(const std::string& path, int flags, int mode) {
    std::string real;
    if (int rc = FollowAllowedLinks(path, real)) return rc;
    return OpenRegular(real, flags, mode);
}
