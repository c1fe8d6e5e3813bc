// `ostrel --watch`: a headless node's operator screen on this terminal, drawn by the console's
// own code from the screens the node sends, and this terminal's keys, decoded as the local
// keyboard decodes them, sent to the node as its operator's keys. Only the detach key stays
// here. The terminal is put back as found at every end: the detach key, the visit's end, a
// signal, a crash (the console's own restore covers the last two).
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/watch.h"

namespace {

constexpr int AnswerWaitMs = 3000;
constexpr int64_t NoticeMs = 3000;  // how long the detach key shows over the first row

struct Connection {
    int Socket = -1;
    uint32_t Owner = 0;  // the socket file's owner, who must be the one answering
    std::string Why;     // why there is no connection
};

std::string UserName(uint32_t uid) {
    passwd pw{}, *found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

std::string TimeText(int64_t wallMs, bool withDate) {
    const LocalReading at = Os.LocalTime(wallMs);
    const int64_t s = at.Millis / 1000;
    char text[40];
    if (withDate)
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02d:%02d", unsigned{at.Date.Year},
                      unsigned{at.Date.Month}, unsigned{at.Date.Day}, int(s / 3600),
                      int(s / 60 % 60));
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60),
                      int(s % 60));
    return text;
}

// Whether the process `pid` runs this very program file: a node started from this door.
bool RunsThisProgram(pid_t pid) {
    struct stat self, other;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    return pid > 0 && stat("/proc/self/exe", &self) == 0 && stat(exe.c_str(), &other) == 0 &&
           self.st_dev == other.st_dev && self.st_ino == other.st_ino;
}

// The node's socket, checked before and after connecting: a socket file of this user (any
// user's for root), answered by the user who owns it. In a directory others may write, a
// socket of another user is trusted only when a node of this program answers it: anybody
// could have left it there for root to type into.
Connection Connect(const std::string& directory, const std::string& name) {
    Connection c;
    const int dir =
        open(directory.empty() ? "." : directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        c.Why = directory + ": " + std::strerror(errno);
        return c;
    }
    struct stat st, holder;
    sockaddr_un address;
    if (fstat(dir, &holder) != 0) {
        c.Why = directory + ": " + std::strerror(errno);
    } else if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        c.Why = errno == ENOENT ? "no such node offers its console here (no " + name + ")"
                                : name + ": " + std::strerror(errno);
    } else if (!S_ISSOCK(st.st_mode)) {
        c.Why = name + " is not a node's socket";
    } else if (geteuid() != 0 && st.st_uid != geteuid()) {
        c.Why =
            "the node runs as " + UserName(st.st_uid) + ": only that user and root may watch it";
    } else if (!WatchAddress(dir, directory, name, address)) {
        c.Why = "the path of " + name + " is too long";
    } else {
        c.Owner = st.st_uid;
        c.Socket = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (c.Socket < 0 ||
            connect(c.Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int err = errno;
            c.Why = err == ECONNREFUSED ? "the node is gone (" + name + " is left from it)"
                    : err == EACCES     ? "permission denied: only the node's user and root may "
                                          "watch it"
                                        : name + ": " + std::strerror(err);
            if (c.Socket >= 0) close(c.Socket);
            c.Socket = -1;
        } else if (WatchPeerUid(c.Socket) != c.Owner) {
            c.Why = name + " is answered by another user than its owner";
            close(c.Socket);
            c.Socket = -1;
        } else if (!LinkRuleAllows(st, holder) && !RunsThisProgram(WatchPeerPid(c.Socket))) {
            c.Why = name + " is " + UserName(st.st_uid) +
                    "'s, in a directory others may write, and no node of this program answers "
                    "it: not trusted";
            close(c.Socket);
            c.Socket = -1;
        }
    }
    close(dir);
    return c;
}

// Says what this connection wants and reads the node's answer; false when none came.
bool Ask(int s, uint8_t want, WatchInfoMessage& answer) {
    const WatchHelloMessage hello{WatchHello, WatchVersion, want};
    if (send(s, &hello, sizeof hello, MSG_NOSIGNAL) != ssize_t(sizeof hello)) return false;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, AnswerWaitMs) <= 0) return false;
    return recv(s, &answer, sizeof answer, 0) == ssize_t(sizeof answer) &&
           answer.Type == WatchInfoType;
}

std::string PlayerOf(const WatchNodeInfo& info) {
    return std::string(info.Player, strnlen(info.Player, sizeof info.Player));
}

// Takes every screen waiting; false once the node has gone.
bool ReadScreens(int s, WatchFrameMessage& frame) {
    for (;;) {
        WatchFrameMessage got;
        const ssize_t n = recv(s, &got, sizeof got, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        if (n != ssize_t(sizeof got) || got.Type != WatchFrameType) continue;
        const bool bell = frame.Bell != 0 || got.Bell != 0;
        frame = got;
        frame.Bell = bell ? 1 : 0;
    }
}

// The node's screen into the grid the console draws, with the notice over the first row.
void Compose(WatchFrameMessage& frame, const std::string& notice) {
    std::memcpy(Screen.Cells, frame.Cells, sizeof Screen.Cells);
    Screen.CursorX = std::clamp<int>(frame.CursorX, 1, ScreenColumns);
    Screen.CursorY = std::clamp<int>(frame.CursorY, 1, ScreenRows);
    if (frame.Bell != 0) Screen.BellPending = true;
    frame.Bell = 0;
    for (size_t i = 0; i < notice.size() && i < size_t(ScreenColumns); ++i)
        Screen.Cells[0][i] = Cell{static_cast<uint8_t>(notice[i]), 0x70};
}

void SendKeys(int s, const std::string& keys) {
    uint8_t buf[1 + WatchMaxKeys];
    buf[0] = WatchKeys;
    for (size_t from = 0; from < keys.size(); from += WatchMaxKeys) {
        const size_t n = std::min(WatchMaxKeys, keys.size() - from);
        std::memcpy(buf + 1, keys.data() + from, n);
        // Never held up by a node that stopped reading: the detach key must still work.
        (void)send(s, buf, n + 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}

enum class Leave { Detached, Ended, Signalled };

Leave Watch(int s, int node) {
    WatchFrameMessage frame{};
    frame.Type = WatchFrameType;
    for (auto& row : frame.Cells)
        for (Cell& c : row) c = Cell{' ', 7};
    char text[80];
    std::snprintf(text, sizeof text, " Watching node %d: %s detaches ", node, WatchDetachKeyName);
    std::string notice = text;
    const int64_t noticeEnd = Os.MonotonicMs() + NoticeMs;
    bool extended = false;  // the next key is the scan code of an extended key
    for (;;) {
        if (HangupSignalled != 0) return Leave::Signalled;
        const int64_t now = Os.MonotonicMs();
        if (now >= noticeEnd) notice.clear();
        Compose(frame, notice);
        ConsolePresent();
        pollfd fds[2] = {{s, POLLIN, 0}, {LocalKeyboardFd(), POLLIN, 0}};
        const int timeout = notice.empty() ? -1 : int(noticeEnd - now);
        if (poll(fds, 2, timeout) < 0) continue;  // a resize, a continue or a signal to end
        if (fds[0].revents != 0 && !ReadScreens(s, frame)) return Leave::Ended;
        std::string keys;
        bool detach = false;
        while (!detach && LocalKeyWaiting()) {
            const uint8_t k = LocalReadKey();
            if (!extended && k == WatchDetachKey) {
                detach = true;
                break;
            }
            extended = !extended && k == 0;
            keys.push_back(static_cast<char>(k));
        }
        SendKeys(s, keys);
        if (detach) return Leave::Detached;
    }
}

}  // namespace

int WatchNode(const std::string& directory, int node) {
    if (!isatty(0) || !isatty(1)) {
        std::fprintf(stderr, "ostrel --watch: standard input and output must be a terminal\n");
        return 1;
    }
    Connection c = Connect(directory, WatchSocketName(node));
    if (c.Socket < 0) {
        std::fprintf(stderr, "ostrel --watch %d: %s\n", node, c.Why.c_str());
        return 1;
    }
    WatchInfoMessage answer{};
    if (!Ask(c.Socket, WatchWantAttach, answer)) {
        std::fprintf(stderr, "ostrel --watch %d: the node did not answer\n", node);
        close(c.Socket);
        return 1;
    }
    if (answer.Answer != WatchAnswerAttached) {
        const WatchNodeInfo& info = answer.Info;
        std::fprintf(stderr,
                     "ostrel --watch %d: refused: %s has watched node %d since %s; one watcher "
                     "at a time\n",
                     node, UserName(info.WatcherUid).c_str(), node,
                     TimeText(info.WatchedSinceMs, false).c_str());
        close(c.Socket);
        return 1;
    }
    std::printf("Watching node %d (%s, %d minutes left); %s detaches, the visit goes on.\n", node,
                PlayerOf(answer.Info).c_str(), answer.Info.SecondsLeft / 60, WatchDetachKeyName);
    std::fflush(stdout);
    InstallSignalHandlers();
    KeyboardBreakByte(WatchDetachKey);
    ConsoleOpen(0);
    if (ConsoleHeadless()) {
        std::fprintf(stderr, "ostrel --watch %d: this terminal shows a node already\n", node);
        close(c.Socket);
        return 1;
    }
    const Leave how = Watch(c.Socket, node);
    ConsoleRestore();
    close(c.Socket);
    switch (how) {
        case Leave::Detached:
            std::printf("Detached from node %d; its visit goes on.\n", node);
            break;
        case Leave::Ended:
            std::printf("The visit on node %d has ended.\n", node);
            break;
        case Leave::Signalled:
            std::printf("Stopped watching node %d.\n", node);
            break;
    }
    return 0;
}

int WatchList(const std::string& directory) {
    std::vector<std::string> names;
    if (OsListDirectory(directory, names) != 0) {
        std::fprintf(stderr, "ostrel --watch: cannot read %s\n", directory.c_str());
        return 1;
    }
    std::vector<int> nodes;
    for (const std::string& name : names) {
        int node = 0;
        if (IsWatchSocketName(name, node)) nodes.push_back(node);
    }
    std::sort(nodes.begin(), nodes.end());
    const DosDate today = Os.LocalTime(Os.WallMs()).Date;
    int shown = 0;
    for (int node : nodes) {
        Connection c = Connect(directory, WatchSocketName(node));
        WatchInfoMessage answer{};
        if (c.Socket < 0 || !Ask(c.Socket, WatchWantList, answer)) {
            // A socket left by a killed node is nothing to list; anything else is said.
            if (c.Socket >= 0 || c.Why.find("is left from it") == std::string::npos)
                std::fprintf(stderr, "node %d: %s\n", node,
                             c.Socket >= 0 ? "the node did not answer" : c.Why.c_str());
            if (c.Socket >= 0) close(c.Socket);
            continue;
        }
        close(c.Socket);
        const WatchNodeInfo& info = answer.Info;
        if (shown++ == 0)
            std::printf("%-5s %-24s %5s  %-16s %s\n", "NODE", "PLAYER", "LEFT", "SINCE",
                        "WATCHED BY");
        const DosDate started = Os.LocalTime(info.StartedMs).Date;
        const bool otherDay =
            started.Year != today.Year || started.Month != today.Month || started.Day != today.Day;
        char left[16];
        std::snprintf(left, sizeof left, "%d:%02d", info.SecondsLeft / 60, info.SecondsLeft % 60);
        std::printf("%-5d %-24s %5s  %-16s %s\n", node, PlayerOf(info).c_str(), left,
                    TimeText(info.StartedMs, otherDay).c_str(),
                    info.WatcherUid == WatchNobody ? "-" : UserName(info.WatcherUid).c_str());
    }
    if (shown == 0)
        std::printf(
            "No node of %s can be watched: a node offers its console while a visit runs "
            "without an operator's terminal.\n",
            directory.empty() ? "." : directory.c_str());
    std::fflush(stdout);
    return 0;
}
