// Preloaded into a real ostrel to give it the kernel's protected_regular rule (fs.protected_regular
// = 1, on by default where systemd sets it) on a machine whose kernel has it off: an open with
// O_CREAT of a file that exists, in a world-writable sticky directory, is refused when the file
// belongs neither to the opener nor to the directory's owner, however writable the file is.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <string>

namespace {

bool Refused(int dirFd, const char* path, int flags) {
    if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0 || path == nullptr) return false;
    struct stat file, dir;
    const int follow = (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
    if (fstatat(dirFd, path, &file, follow) != 0 || !S_ISREG(file.st_mode)) return false;
    const std::string name = path;
    const size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    if (fstatat(dirFd, parent.c_str(), &dir, 0) != 0) return false;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return false;
    return file.st_uid != geteuid() && file.st_uid != dir.st_uid;
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(args, int)) : 0;
}

int Refuse() {
    errno = EACCES;
    return -1;
}

template <typename Real>
Real Next(const char* name) {
    return reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// ostrel opens through open(); openat() too, should it ever.
extern "C" int open(const char* path, int flags, ...) {
    static auto real = Next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Refused(AT_FDCWD, path, flags) ? Refuse() : real(path, flags, mode);
}

extern "C" int openat(int dirFd, const char* path, int flags, ...) {
    static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Refused(dirFd, path, flags) ? Refuse() : real(dirFd, path, flags, mode);
}
