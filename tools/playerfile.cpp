// PLAYER.DAT as hostsim reads and changes it. Every change is written in place under an
// exclusive flock of the file, so a login's new player, `set` and the marks of who is online
// never lose one another's writes (a file renamed over the old one would leave a writer that
// waited for the old one's lock writing into a file nobody reads).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hostsim.h"

namespace {

std::string PlayerPath(const std::string& dir) {
    return ResolvePath(NormaliseDirectory(dir) + "PLAYER.DAT");
}

// The file open and locked for the scope.
struct LockedFile {
    int Fd = -1;
    std::string Error;
    LockedFile(const std::string& dir, int flags) {
        const std::string path = PlayerPath(dir);
        Fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (Fd >= 0) {
            while (flock(Fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        } else {
            Error = path + ": " + std::strerror(errno);
        }
    }
    ~LockedFile() {
        if (Fd >= 0) close(Fd);  // closing drops the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
};

bool WriteAt(int fd, const void* data, size_t size, off_t at) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, p, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, size -= size_t(n), at += n;
    }
    return true;
}

}  // namespace

bool ReadPlayers(const std::string& dir, std::vector<HostRecord>& players, std::string& error) {
    const std::string path = PlayerPath(dir);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    players.clear();
    HostRecord r;
    while (std::fread(&r, sizeof r, 1, f) == 1) players.push_back(r);
    std::fclose(f);
    return true;
}

bool WritePlayers(const std::string& dir, const std::vector<HostRecord>& players,
                  std::string& error) {
    LockedFile f(dir, O_RDWR | O_CREAT);
    bool ok = f.Fd >= 0 && ftruncate(f.Fd, 0) == 0 &&
              WriteAt(f.Fd, players.data(), players.size() * sizeof(HostRecord), 0);
    if (!ok) error = f.Error.empty() ? PlayerPath(dir) + ": " + std::strerror(errno) : f.Error;
    return ok;
}

std::string ChangePlayer(const std::string& dir, int index,
                         const std::function<std::string(HostRecord&)>& change) {
    LockedFile f(dir, O_RDWR);
    if (f.Fd < 0) return f.Error;
    HostRecord r;
    const off_t at = off_t(index) * off_t(sizeof r);
    if (index < 0 || pread(f.Fd, &r, sizeof r, at) != ssize_t(sizeof r))
        return "no player " + std::to_string(index);
    std::string error = change(r);
    if (!error.empty()) return error;
    if (!WriteAt(f.Fd, &r, sizeof r, at)) return PlayerPath(dir) + ": " + std::strerror(errno);
    return "";
}

int AddPlayer(const std::string& dir, const HostRecord& r) {
    LockedFile f(dir, O_RDWR | O_CREAT);
    if (f.Fd < 0) return -1;
    const off_t size = lseek(f.Fd, 0, SEEK_END);
    if (size < 0) return -1;
    const int index = int(size / off_t(sizeof r));
    return WriteAt(f.Fd, &r, sizeof r, off_t(index) * off_t(sizeof r)) ? index : -1;
}

std::string ClaimPlayer(const std::string& dir, int index) {
    return ChangePlayer(dir, index, [&](HostRecord& r) -> std::string {
        if (r.EmergencyClearB != 0)
            return RecordName(r) + " is online already (if not, hostsim set DIR " +
                   std::to_string(index) + " onnow=0)";
        r.EmergencyClearB = 1;
        return "";
    });
}

void ReleasePlayer(const std::string& dir, int index) {
    ChangePlayer(dir, index, [](HostRecord& r) -> std::string {
        r.EmergencyClearB = 0;
        return "";
    });
}
