// DOS files on a Linux file system: names found in any case, errno turned into the DOS error
// numbers the run time reports, and a test hook that makes a chosen operation fail.
// Unlike DOS, a rename replaces an existing target (that is how a file is swapped in whole),
// only a regular file is opened, and a text file is read only so far.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/platform.h"

namespace {

// Looking a name up is part of the operation it serves: no fault of its own.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return Os.Stat(path.empty() ? "." : path.c_str(), &st, true) == 0 && S_ISDIR(st.st_mode);
}

// A missing file in a missing directory is "path not found", as DOS reports it.
int MissingError(const std::string& path) {
    return IsDirectory(DirectoryOf(path)) ? DosFileNotFound : DosPathNotFound;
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
    if (err < 0) err = -err;
    if (err >= InjectedErrnoBase) return err - InjectedErrnoBase;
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

int DosErrorOfPath(int err, const std::string& path) {
    if (err < 0) err = -err;
    if (err == ENOENT) return MissingError(path);
    return DosErrorFromErrno(err);
}

std::string ResolvePath(const std::string& path) {
    struct stat st;
    if (path.empty() || Os.Stat(path.c_str(), &st, false) == 0) return path;
    std::string dir = DirectoryOf(path);
    std::string base = path.substr(dir.size());
    if (base.empty()) return path;
    std::vector<std::string> names;
    if (Os.ListDirectory(dir.empty() ? "." : dir.c_str(), &names) != 0) return path;
    // The smallest matching name wins, so the choice does not depend on directory order.
    std::string found;
    for (const std::string& name : names) {
        if (strcasecmp(name.c_str(), base.c_str()) != 0) continue;
        if (found.empty() || found.compare(name) > 0) found = name;
    }
    return found.empty() ? path : dir + found;
}

int FileOpen(DosFile& f, const std::string& path, FileMode mode) {
    if (f.Fd >= 0) {  // reopening an open file closes it first, as Reset does
        Os.Close(f.Fd);
        f.Fd = -1;
    }
    int flags = 0;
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
    std::string resolved = ResolvePath(path);
    int fd = OpenFollowingAllowedLinks(resolved, flags);
    if (fd < 0) return DosErrorOfPath(-fd, resolved);
    f.Fd = fd;
    f.Path = resolved;
    return DosOk;
}

int FileClose(DosFile& f) {
    if (f.Fd < 0) return DosFileNotOpen;
    int rc = OsClose(f.Fd);
    f.Fd = -1;
    return rc < 0 ? TransferError(-rc, DosWriteFailed) : DosOk;
}

int FileSeek(DosFile& f, int64_t offset) {
    if (f.Fd < 0) return DosFileNotOpen;
    int rc = OsSeek(f.Fd, offset);
    return rc < 0 ? DosErrorFromErrno(-rc) : DosOk;
}

int FileReadSome(DosFile& f, void* buf, size_t n, size_t* got) {
    *got = 0;
    if (f.Fd < 0) return DosFileNotOpen;
    auto* p = static_cast<uint8_t*>(buf);
    while (*got < n) {
        long r = OsRead(f.Fd, p + *got, n - *got);
        if (r < 0) return TransferError(int(-r), DosReadPastEnd);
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
    auto* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        long w = OsWrite(f.Fd, p + done, n - done);
        if (w < 0) return TransferError(int(-w), DosWriteFailed);
        if (w == 0) return DosWriteFailed;
        done += static_cast<size_t>(w);
    }
    return DosOk;
}

int FileSync(DosFile& f) {
    if (f.Fd < 0) return DosFileNotOpen;
    int rc = OsSync(f.Fd);
    // Pipes and special files cannot be synced; there is nothing to lose there.
    if (rc == 0 || rc == -EINVAL || rc == -EROFS) return DosOk;
    return TransferError(-rc, DosWriteFailed);
}

int FileDelete(const std::string& path) {
    std::string resolved = ResolvePath(path);
    int rc = OsRemove(resolved);
    return rc == 0 ? DosOk : DosErrorOfPath(-rc, resolved);
}

int FileRename(const std::string& from, const std::string& to) {
    std::string source = ResolvePath(from);
    std::string target = ResolvePath(to);
    int rc = OsRename(source, target);
    if (rc == 0) return DosOk;
    struct stat st;
    if (rc == -ENOENT && Os.Stat(source.c_str(), &st, false) != 0) return MissingError(source);
    return DosErrorOfPath(-rc, target);
}

bool FileExistsOnDisk(const std::string& path, int* error) {
    if (error != nullptr) *error = DosOk;
    struct stat st;
    std::string resolved = ResolvePath(path);
    int rc = OsStat(resolved, st);
    if (rc == 0) return !S_ISDIR(st.st_mode);
    if (error != nullptr && rc != -ENOENT && rc != -ENOTDIR) *error = DosErrorFromErrno(-rc);
    return false;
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

int TextOpen(TextReader& t, const std::string& path, size_t limit) {
    t.Buffer.resize(4096);
    t.Pos = 0;
    t.Len = 0;
    t.Eof = false;
    t.Limit = limit;
    t.Taken = 0;
    t.Cut = false;
    return FileOpen(t.File, path, FileMode::Read);
}

namespace {

// The next bytes of a text file into its buffer: *got 0 at the end, or at the reader's limit,
// which sets Cut.
int TextFill(TextReader& t, size_t* got) {
    *got = 0;
    if (t.Taken >= t.Limit) {
        t.Cut = true;
        return DosOk;
    }
    if (t.File.Fd < 0) return DosFileNotOpen;
    const size_t room = std::min(t.Buffer.size(), t.Limit - t.Taken);
    long r = OsRead(t.File.Fd, t.Buffer.data(), room);
    if (r < 0) return TransferError(int(-r), DosReadPastEnd);
    *got = static_cast<size_t>(r);
    t.Taken += *got;
    return DosOk;
}

}  // namespace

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
            int e = TextFill(t, &got);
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
