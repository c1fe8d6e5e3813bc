// The node's side of the watched console. The socket is made with mode 0600 and every peer is
// checked as well: only the node's own user and root may watch it or list it. The node never
// waits for a watcher: every send is non-blocking, and a watcher with no room for a screen (slow
// or stopped) is sent the whole screen as it then is once it takes one again. While nobody is
// attached the listening socket only sits in the wait's poll, through one epoll descriptor that
// also holds the connections.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/watch.h"

namespace {

constexpr int MaxPending = 4;  // connections that have not said what they want yet
constexpr int ListenBacklog = 4;
// A few screens: a stopped watcher stops taking them soon, and gets a fresh one when it reads.
constexpr int WatcherSendBuffer = 16 * 1024;
const char SocketPrefix[] = "ostrel-watch.";

struct WatchServerState {
    int DirFd = -1;         // the module's directory (O_PATH), where the socket lives
    std::string Directory;  // its path, for the socket's address
    std::string Name;       // the socket's name in it
    dev_t Device = 0;       // the socket file this node made: only that one is removed
    ino_t Inode = 0;
    int Listener = -1;
    int Events = -1;  // epoll of the listener and every connection: the wait watches it
    int Pending[MaxPending] = {-1, -1, -1, -1};  // connected, no hello yet
    int Watcher = -1;
    int64_t OfferedMs = 0;  // on the wall clock: since when the node can be watched
    uint32_t WatcherUid = WatchNobody;
    int64_t WatchedSinceMs = 0;
    bool FrameOwed = false;        // the next present sends the screen whatever it holds
    WatchFrameMessage LastSent{};  // the screen the watcher was last sent
    WatchFrameMessage Next{};      // the one being built
    WatchHooks Hooks{};
};
WatchServerState Watch;

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void Follow(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(Watch.Events, EPOLL_CTL_ADD, fd, &ev);
}

void Drop(int& fd) {
    if (fd < 0) return;
    epoll_ctl(Watch.Events, EPOLL_CTL_DEL, fd, nullptr);
    CloseFd(fd);
}

bool Allowed(uint32_t uid) {
    return uid == geteuid() || uid == 0;
}

bool SendInfo(int fd, uint8_t answer) {
    WatchInfoMessage m{};
    m.Type = WatchInfoType;
    m.Answer = answer;
    if (Watch.Hooks.Describe != nullptr) Watch.Hooks.Describe(m.Info);
    m.Info.Pid = static_cast<int32_t>(getpid());
    m.Info.StartedMs = Watch.OfferedMs;
    m.Info.WatcherUid = Watch.Watcher >= 0 ? Watch.WatcherUid : WatchNobody;
    m.Info.WatchedSinceMs = Watch.Watcher >= 0 ? Watch.WatchedSinceMs : 0;
    return send(fd, &m, sizeof m, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(sizeof m);
}

void Detach() {
    const uint32_t uid = Watch.WatcherUid;
    Drop(Watch.Watcher);
    Watch.WatcherUid = WatchNobody;
    if (Watch.Hooks.Detached != nullptr) Watch.Hooks.Detached(uid);
}

void Hello(int& slot) {
    WatchHelloMessage m{};
    const ssize_t n = recv(slot, &m, sizeof m, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    int fd = slot;
    slot = -1;
    const bool good = n == ssize_t(sizeof m) && m.Type == WatchHello && m.Version == WatchVersion;
    if (good && m.Want == WatchWantAttach && Watch.Watcher < 0) {
        Watch.Watcher = fd;
        Watch.WatcherUid = WatchPeerUid(fd);
        Watch.WatchedSinceMs = Os.WallMs();
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &WatcherSendBuffer, sizeof WatcherSendBuffer);
        SendInfo(fd, WatchAnswerAttached);
        Watch.FrameOwed = true;
        Screen.BellPending = false;  // rung for nobody before the watcher came
        if (Watch.Hooks.Attached != nullptr) Watch.Hooks.Attached(Watch.WatcherUid);
        WatchPresent();
        return;
    }
    if (good) SendInfo(fd, m.Want == WatchWantAttach ? WatchAnswerBusy : WatchAnswerListed);
    Drop(fd);
}

void AcceptAll() {
    for (;;) {
        int fd = accept4(Watch.Listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0) return;
        if (!Allowed(WatchPeerUid(fd))) {
            close(fd);
            continue;
        }
        int* slot = nullptr;
        for (int& p : Watch.Pending)
            if (p < 0 && slot == nullptr) slot = &p;
        if (slot == nullptr) {
            // Connections that never say what they want must not crowd out one that does.
            Drop(Watch.Pending[0]);
            slot = &Watch.Pending[0];
        }
        *slot = fd;
        Follow(fd);
        // The hello is usually there already.
        Hello(*slot);
    }
}

void ReadWatcher() {
    uint8_t buf[1 + WatchMaxKeys];
    bool reset = false;
    while (Watch.Watcher >= 0) {
        const ssize_t n = recv(Watch.Watcher, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // A watcher that went with screens unread shows as a reset first; the keys it sent
        // before it went (a kick, then the detach key) come after it.
        if (n < 0 && errno == ECONNRESET && !reset) {
            reset = true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            Detach();
            return;
        }
        if (buf[0] == WatchKeys && n > 1)
            KeyboardFeed(std::string(reinterpret_cast<const char*>(buf + 1), size_t(n - 1)));
    }
}

// Whether a node answers on `address` (a stale socket refuses the connection).
bool Answers(const sockaddr_un& address) {
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const int r = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A full backlog is a live node too.
    const bool live = r == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(probe);
    return live;
}

WatchOfferResult Give(WatchOfferResult result) {
    const int err = errno;
    WatchInit();
    errno = err;
    return result;
}

}  // namespace

std::string WatchSocketName(int node) {
    return SocketPrefix + std::to_string(node);
}

bool IsWatchSocketName(const std::string& name, int& node) {
    const size_t prefix = sizeof SocketPrefix - 1;
    if (name.compare(0, prefix, SocketPrefix) != 0 || name.size() == prefix ||
        name.size() > prefix + 3)
        return false;
    node = 0;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        node = node * 10 + (name[i] - '0');
    }
    return WatchSocketName(node) == name;
}

bool WatchAddress(int dirFd, const std::string& directory, const std::string& name,
                  sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    if (path.size() >= sizeof address.sun_path)
        path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

namespace {
bool PeerCredentials(int fd, ucred& cred) {
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
}
}  // namespace

uint32_t WatchPeerUid(int fd) {
    ucred cred{};
    return PeerCredentials(fd, cred) ? cred.uid : WatchNobody;
}

int WatchPeerPid(int fd) {
    ucred cred{};
    return PeerCredentials(fd, cred) ? cred.pid : 0;
}

WatchOfferResult WatchOffer(const std::string& directory, const std::string& name,
                            const WatchHooks& hooks) {
    WatchInit();
    Watch.DirFd =
        open(directory.empty() ? "." : directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Watch.DirFd < 0) return Give(WatchOfferResult::Failed);
    Watch.Directory = directory;
    Watch.Name = name;
    sockaddr_un address;
    if (!WatchAddress(Watch.DirFd, directory, name, address)) return Give(WatchOfferResult::Failed);
    struct stat st;
    if (fstatat(Watch.DirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only a socket of this user is ours to replace; anything else is left as it is.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return Give(WatchOfferResult::NotOurs);
        if (Answers(address)) return Give(WatchOfferResult::InUse);
        if (unlinkat(Watch.DirFd, name.c_str(), 0) != 0 && errno != ENOENT)
            return Give(WatchOfferResult::Failed);
    } else if (errno != ENOENT) {
        return Give(WatchOfferResult::Failed);
    }
    Watch.Listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Watch.Listener < 0) return Give(WatchOfferResult::Failed);
    // Made 0600 from the start: there is no moment in which another user could connect.
    const mode_t umaskBefore = umask(0177);
    const int bound =
        bind(Watch.Listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    umask(umaskBefore);
    if (bound != 0)
        return Give(bindError == EADDRINUSE ? WatchOfferResult::InUse : WatchOfferResult::Failed);
    if (fstatat(Watch.DirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
        return Give(WatchOfferResult::Failed);
    Watch.Device = st.st_dev;
    Watch.Inode = st.st_ino;
    Watch.Hooks = hooks;
    Watch.Events = epoll_create1(EPOLL_CLOEXEC);
    if (listen(Watch.Listener, ListenBacklog) != 0 || Watch.Events < 0) {
        WatchWithdraw();
        return WatchOfferResult::Failed;
    }
    Follow(Watch.Listener);
    Watch.OfferedMs = Os.WallMs();
    return WatchOfferResult::Offered;
}

void WatchWithdraw() {
    if (Watch.Watcher >= 0) {
        WatchPresent();
        Detach();
    }
    struct stat st;
    if (Watch.DirFd >= 0 && Watch.Inode != 0 &&
        fstatat(Watch.DirFd, Watch.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == Watch.Device && st.st_ino == Watch.Inode)
        unlinkat(Watch.DirFd, Watch.Name.c_str(), 0);
    WatchInit();
}

void WatchPump() {
    if (Watch.Events < 0) return;
    epoll_event ready[8];
    const int n = epoll_wait(Watch.Events, ready, 8, 0);
    for (int i = 0; i < n; ++i) {
        const int fd = ready[i].data.fd;
        if (fd == Watch.Listener) {
            AcceptAll();
        } else if (fd == Watch.Watcher) {
            ReadWatcher();
        } else {
            for (int& p : Watch.Pending)
                if (p == fd) Hello(p);
        }
    }
}

void WatchPresent() {
    if (Watch.Watcher < 0) return;
    WatchFrameMessage& f = Watch.Next;
    f.Type = WatchFrameType;
    f.CursorX = static_cast<uint8_t>(Screen.CursorX);
    f.CursorY = static_cast<uint8_t>(Screen.CursorY);
    f.Bell = Screen.BellPending ? 1 : 0;
    std::memcpy(f.Cells, Screen.Cells, sizeof f.Cells);
    if (!Watch.FrameOwed && f.Bell == 0 && std::memcmp(&f, &Watch.LastSent, sizeof f) == 0) return;
    const ssize_t n = send(Watch.Watcher, &f, sizeof f, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == ssize_t(sizeof f)) {
        Watch.LastSent = f;
        Watch.LastSent.Bell = 0;
        Watch.FrameOwed = false;
        Screen.BellPending = false;
    } else if (n < 0 &&
               (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOBUFS)) {
        Watch.FrameOwed = true;
    } else {
        // Gone: what it sent before it went is still the operator's (a kick, then the detach).
        ReadWatcher();
        if (Watch.Watcher >= 0) Detach();
    }
}

int WatchWaitFd() {
    return Watch.Events;
}

bool WatchAttached() {
    return Watch.Watcher >= 0;
}

void WatchInit() {
    CloseFd(Watch.Watcher);
    for (int& p : Watch.Pending) CloseFd(p);
    CloseFd(Watch.Listener);
    CloseFd(Watch.Events);
    CloseFd(Watch.DirFd);
    Watch = WatchServerState{};
}
