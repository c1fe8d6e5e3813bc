// DOS files on a Linux file system: names found in any case, errno turned into the DOS error
// numbers the run time reports, and a test hook that makes a chosen operation fail.
// Unlike DOS, a rename replaces an existing target (that is how a file is swapped in whole).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace {

struct Fault {
    bool Armed = false;
    FileOp Op = FileOp::Any;
    int Remaining = 0;  // calls left before the failing one
    int Error = 0;
};
Fault ArmedFault;

// Counts a call of `op`; returns the armed error when this is the chosen call, else 0.
int FaultCheck(FileOp op) {
    if (!ArmedFault.Armed) return 0;
    if (ArmedFault.Op != FileOp::Any && ArmedFault.Op != op) return 0;
    if (--ArmedFault.Remaining > 0) return 0;
    ArmedFault.Armed = false;
    return ArmedFault.Error;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing file in a missing directory is "path not found", as DOS reports it.
int MissingError(const std::string& path) {
    return IsDirectory(DirectoryOf(path)) ? DosFileNotFound : DosPathNotFound;
}

// errno of a failed call on `path`, with ENOENT told apart by whether the directory exists.
int PathError(int err, const std::string& path) {
    if (err == ENOENT) return MissingError(path);
    return DosErrorFromErrno(err);
}

// A read or write failure on an open file. EBADF on a descriptor we hold means the file was
// opened the wrong way for it (DOS says access denied); a plain I/O error keeps its direction.
int TransferError(int err, int ioError) {
    if (err == EBADF) return DosAccessDenied;
    if (err == EIO) return ioError;
    return DosErrorFromErrno(err);
}

}  // namespace

int DosErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return DosOk;
        case ENOENT:
            return DosFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return DosPathNotFound;
        case EMFILE:
        case ENFILE:
        case ENOMEM:
            return DosTooManyFiles;
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
        case EIO:
            return DosWriteFailed;
        case EBADF:
            return DosFileNotOpen;
        default:  // EACCES, EPERM, EROFS, EISDIR, EEXIST, EBUSY, EXDEV and the rest
            return DosAccessDenied;
    }
}

std::string ResolvePath(const std::string& path) {
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) == 0) return path;
    std::string dir = DirectoryOf(path);
    std::string base = path.substr(dir.size());
    if (base.empty()) return path;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return path;
    // The smallest matching name wins, so the choice does not depend on directory order.
    std::string found;
    while (struct dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, base.c_str()) != 0) continue;
        if (found.empty() || found.compare(e->d_name) > 0) found = e->d_name;
    }
    closedir(d);
    return found.empty() ? path : dir + found;
}

int FileOpen(DosFile& f, const std::string& path, FileMode mode) {
    if (f.Fd >= 0) {  // reopening an open file closes it first, as Reset does
        close(f.Fd);
        f.Fd = -1;
    }
    if (int e = FaultCheck(FileOp::Open)) return e;
    std::string resolved = ResolvePath(path);
    int flags = O_CLOEXEC;
    switch (mode) {
        case FileMode::Read:
            flags |= O_RDONLY;
            break;
        case FileMode::ReadWrite:
            flags |= O_RDWR;
            break;
        case FileMode::Create:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
    }
    int fd;
    do {
        fd = open(resolved.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PathError(errno, resolved);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return DosAccessDenied;
    }
    f.Fd = fd;
    f.Path = resolved;
    return DosOk;
}

int FileClose(DosFile& f) {
    if (f.Fd < 0) return DosFileNotOpen;
    int injected = FaultCheck(FileOp::Close);
    // The descriptor is gone after close() whatever it reports, so it is never retried.
    int rc = close(f.Fd);
    int err = errno;
    f.Fd = -1;
    if (injected) return injected;
    if (rc != 0 && err != EINTR) return TransferError(err, DosWriteFailed);
    return DosOk;
}

int FileSeek(DosFile& f, int64_t offset) {
    if (f.Fd < 0) return DosFileNotOpen;
    if (int e = FaultCheck(FileOp::Any)) return e;
    if (lseek(f.Fd, static_cast<off_t>(offset), SEEK_SET) < 0) return DosErrorFromErrno(errno);
    return DosOk;
}

int FileReadSome(DosFile& f, void* buf, size_t n, size_t* got) {
    *got = 0;
    if (f.Fd < 0) return DosFileNotOpen;
    if (int e = FaultCheck(FileOp::Read)) return e;
    auto* p = static_cast<uint8_t*>(buf);
    while (*got < n) {
        ssize_t r = read(f.Fd, p + *got, n - *got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return TransferError(errno, DosReadPastEnd);
        if (r == 0) break;
        *got += static_cast<size_t>(r);
    }
    return DosOk;
}

int FileRead(DosFile& f, void* buf, size_t n) {
    size_t got = 0;
    int e = FileReadSome(f, buf, n, &got);
    if (e != DosOk) return e;
    return got == n ? DosOk : DosReadPastEnd;
}

int FileWrite(DosFile& f, const void* buf, size_t n) {
    if (f.Fd < 0) return DosFileNotOpen;
    if (int e = FaultCheck(FileOp::Write)) return e;
    auto* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(f.Fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return TransferError(errno, DosWriteFailed);
        if (w == 0) return DosWriteFailed;
        done += static_cast<size_t>(w);
    }
    return DosOk;
}

int FileSync(DosFile& f) {
    if (f.Fd < 0) return DosFileNotOpen;
    if (int e = FaultCheck(FileOp::Any)) return e;
    if (fsync(f.Fd) == 0) return DosOk;
    // Pipes and special files cannot be synced; there is nothing to lose there.
    if (errno == EINVAL || errno == EROFS) return DosOk;
    return TransferError(errno, DosWriteFailed);
}

int FileDelete(const std::string& path) {
    if (int e = FaultCheck(FileOp::Delete)) return e;
    std::string resolved = ResolvePath(path);
    if (unlink(resolved.c_str()) == 0) return DosOk;
    return PathError(errno, resolved);
}

int FileRename(const std::string& from, const std::string& to) {
    if (int e = FaultCheck(FileOp::Rename)) return e;
    std::string source = ResolvePath(from);
    std::string target = ResolvePath(to);
    if (rename(source.c_str(), target.c_str()) == 0) return DosOk;
    int err = errno;
    struct stat st;
    if (err == ENOENT && lstat(source.c_str(), &st) != 0) return MissingError(source);
    return PathError(err, target);
}

bool FileExistsOnDisk(const std::string& path) {
    struct stat st;
    std::string resolved = ResolvePath(path);
    return stat(resolved.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void CheckedOpen(DosFile& f, const std::string& path, FileMode mode) {
    if (int e = FileOpen(f, path, mode)) RunError(e);
}

void CheckedClose(DosFile& f) {
    if (int e = FileClose(f)) RunError(e);
}

void CheckedSeek(DosFile& f, int64_t offset) {
    if (int e = FileSeek(f, offset)) RunError(e);
}

void CheckedRead(DosFile& f, void* buf, size_t n) {
    if (int e = FileRead(f, buf, n)) RunError(e);
}

void CheckedWrite(DosFile& f, const void* buf, size_t n) {
    if (int e = FileWrite(f, buf, n)) RunError(e);
}

void CheckedDelete(const std::string& path) {
    if (int e = FileDelete(path)) RunError(e);
}

int TextOpen(TextReader& t, const std::string& path) {
    t.Buffer.resize(4096);
    t.Pos = 0;
    t.Len = 0;
    t.Eof = false;
    return FileOpen(t.File, path, FileMode::Read);
}

bool TextReadLine(TextReader& t, std::string& line, size_t maxLen, int* error) {
    if (error != nullptr) *error = DosOk;
    line.clear();
    size_t raw = 0;  // bytes of the line seen so far, kept or not
    bool prevCr = false;
    for (;;) {
        if (t.Pos == t.Len) {
            if (t.Eof) break;
            if (t.Buffer.empty()) t.Buffer.resize(4096);
            size_t got = 0;
            int e = FileReadSome(t.File, t.Buffer.data(), t.Buffer.size(), &got);
            if (e != DosOk) {
                if (error != nullptr) *error = e;
                return false;
            }
            t.Pos = 0;
            t.Len = got;
            if (got == 0) t.Eof = true;
            continue;
        }
        uint8_t c = t.Buffer[t.Pos++];
        if (c == '\n') {
            // The CR of a CR LF is dropped only when it was kept, i.e. inside maxLen.
            if (prevCr && raw - 1 < maxLen) line.pop_back();
            return true;
        }
        if (raw < maxLen) line.push_back(static_cast<char>(c));
        ++raw;
        prevCr = c == '\r';
    }
    if (raw == 0) return false;
    if (prevCr && raw - 1 < maxLen) line.pop_back();  // a CR just before the end of the file
    return true;
}

int TextClose(TextReader& t) {
    t.Pos = t.Len = 0;
    t.Eof = true;
    return FileClose(t.File);
}

int TextWriteLine(DosFile& f, const std::string& line) {
    std::string out;
    out.reserve(line.size() + 2);
    out = line;
    out += "\r\n";
    return FileWrite(f, out.data(), out.size());
}

void FaultArm(FileOp op, int nth, int dosError) {
    ArmedFault.Armed = nth >= 1;
    ArmedFault.Op = op;
    ArmedFault.Remaining = nth;
    ArmedFault.Error = dosError;
}

void FaultClear() {
    ArmedFault = Fault{};
}
