// hostsim serve: a telnet front end standing in for a Linux BBS. Each caller gets the lowest
// free node, picks a player at a short login, and the module runs on a pty of its own (its
// controlling terminal, in a session of its own) with the FOSSIL line on standard
// input/output, or with --raw on the caller's socket itself. A caller who hangs up ends the
// visit as BBS packages do: SIGHUP, SIGTERM 5 s later, SIGKILL 5 s after that; so does the
// server's own end (SIGTERM, SIGINT, SIGHUP) for every caller, and a login not done in time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "hostsim.h"

namespace {

constexpr int LeftLineMs = 5000;

// SIGTERM, SIGINT or SIGHUP to the server or a session: the BBS shuts down and hangs up.
volatile sig_atomic_t Stopping = 0;
void NoteStop(int sig) {
    Stopping = sig;
}
void CatchStops() {
    struct sigaction a {};
    a.sa_handler = NoteStop;
    sigemptyset(&a.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &a, nullptr);
}

// Set once the login has this long left; 0 when no login runs.
std::chrono::steady_clock::time_point
    LoginEnds{};  // a module that closed its line gets this long to end

// Serve accepts callers on the loopback address and forks a process for each, so the blocking
// reads of one session hold up nobody else. In that process Session logs the caller in, writes the
// node's INFO file, forks the module onto a pty and leaves the traffic to Relay until either side
// ends. The parent keeps only a map from session pid to node, and a node becomes free when its
// session process is reaped. Module output passes through TelnetEscape before SendAll puts it on
// the socket.
void SendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += size_t(n);
    }
}

// The caller's connection: the socket and its telnet state.
struct Caller {
    int Sock;
    TelnetLink Link;
    // --raw: the module gets the socket after the login, so the login takes no byte past its
    // Enter; whatever the caller typed after it stays in the socket for the module.
    bool UpToEnter;
    Caller(int sock, const ServeOptions& o)
        : Sock(sock), Link(o.Utf8, o.Charset.empty()), UpToEnter(o.Raw) {
        Flush();
    }
    void Flush() {
        SendAll(Sock, Link.Out);
        Link.Out.clear();
    }
    void Send(const std::string& text) {
        Link.Send(text);
        Flush();
    }
    // One read from the network; false when the caller hung up, the server stops or the login
    // took too long.
    bool Read() {
        for (;;) {
            if (Stopping != 0) return false;
            int wait = -1;
            if (LoginEnds != std::chrono::steady_clock::time_point{}) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    LoginEnds - std::chrono::steady_clock::now());
                if (left.count() <= 0) return false;
                wait = int(left.count());
            }
            pollfd p{Sock, POLLIN, 0};
            if (poll(&p, 1, wait) > 0) break;
        }
        uint8_t buf[4096];
        ssize_t n;
        do n = recv(Sock, buf, sizeof buf, UpToEnter ? MSG_PEEK : 0);
        while (n < 0 && errno == EINTR && Stopping == 0);
        if (n <= 0) return false;
        size_t used = size_t(n);
        if (UpToEnter) {
            used = ThroughEnter(buf, size_t(n));
            while (recv(Sock, buf, used, 0) < 0 && errno == EINTR) {
            }
        } else {
            Link.Receive(buf, used);
        }
        Flush();
        return true;
    }
    // Takes peeked bytes one at a time up to the first that ends a line (with the LF or NUL of a
    // CR LF or CR NUL when it came along); returns how many were taken.
    size_t ThroughEnter(const uint8_t* buf, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const size_t before = Link.In.size();
            Link.Receive(buf + i, 1);
            const std::string added = Link.In.substr(before);
            if (added.find_first_of("\r\n") == std::string::npos) continue;
            // The link folds CR LF and CR NUL into CR: their second byte goes with the Enter.
            if (i + 1 < n && added.back() == '\r' && (buf[i + 1] == '\n' || buf[i + 1] == 0)) {
                Link.Receive(buf + i + 1, 1);
                return i + 2;
            }
            return i + 1;
        }
        return n;
    }
};

// One line typed at the login, echoed while we echo; what the caller typed after its Enter
// stays in Link.In for the module. False when the caller hangs up.
bool ReadCallerLine(Caller& c, std::string& line) {
    line.clear();
    for (;;) {
        std::string& in = c.Link.In;
        size_t used = 0;
        std::string echo;
        bool ended = false;
        for (; used < in.size() && !ended; ++used) {
            const char ch = in[used];
            if (ch == '\r' || ch == '\n') {
                echo += "\r\n";
                ended = true;
            } else if ((ch == 8 || ch == 127) && !line.empty()) {
                line.pop_back();
                echo += "\b \b";
            } else if (ch >= 32 && ch < 127 && line.size() < 20) {
                line.push_back(ch);
                echo += ch;
            }
        }
        in.erase(0, used);
        if (c.Link.Echoes() && !echo.empty()) c.Send(echo);
        if (ended) return true;
        if (!c.Read()) return false;
    }
}

int Login(Caller& c, const std::string& dir, int node) {
    c.Send("\r\nWelcome to the hostsim BBS, node " + std::to_string(node) +
           ". LORD is waiting for you.\r\n\r\n");
    std::vector<HostRecord> players;
    std::string error;
    ReadPlayers(dir, players, error);
    for (size_t i = 0; i < players.size(); ++i)
        c.Send("  " + std::to_string(i) + "  " + RecordName(players[i]) + "\r\n");
    for (;;) {
        c.Send("\r\nPick a player by number, or type a new name: ");
        std::string line;
        if (!ReadCallerLine(c, line)) return -1;
        if (line.empty()) continue;
        char* end = nullptr;
        long n = std::strtol(line.c_str(), &end, 10);
        if (*end == '\0') {
            if (n < 0 || n >= long(players.size())) {
                c.Send("No such player.\r\n");
                continue;
            }
            // LORD lets nobody in twice.
            if (ClaimPlayer(dir, int(n)).empty()) return int(n);
            c.Send(RecordName(players[size_t(n)]) + " is playing on another node.\r\n");
            continue;
        }
        HostRecord made = NewPlayer(line);
        made.EmergencyClearB = 1;
        int index = AddPlayer(dir, made);
        if (index >= 0) return index;
        c.Send("Could not make that player.\r\n");
    }
}

// The end of a visit: a module that left its line on its own is waited for; one whose caller
// hung up, or whose server stops, gets SIGHUP, SIGTERM and SIGKILL in turn. Returns how it ended,
// for the log.
std::string EndVisit(pid_t child, bool callerGone) {
    int status = 0;
    if (!callerGone && WaitChild(child, LeftLineMs, status)) return HowItEnded(status);
    return (Stopping != 0 ? "hostsim stops; " : "the caller hung up; ") +
           HangUpModule(child, status);
}

// Keys waiting for the module past this many, the caller's socket is not read: TCP holds the
// rest back. The module's output is read all the while.
constexpr size_t MostKeysWaiting = 64 * 1024;

// Caller <-> module until one of them goes. Returns true when the caller hung up. Keys go to the
// module's terminal without blocking: a module busy sending reads no keys, and a relay blocked on
// giving it keys would read nothing of what it sends, so neither would ever go on.
bool Relay(Caller& c, int master, pid_t child) {
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Keys typed together with the login's Enter are the module's first keys.
    std::string& keys = c.Link.In;
    for (;;) {
        if (Stopping != 0) return true;
        const bool takeKeys = keys.size() < MostKeysWaiting;
        // Not reading the caller, its hang-up still shows.
        pollfd p[2] = {{c.Sock, short(takeKeys ? POLLIN : POLLRDHUP), 0},
                       {master, short(keys.empty() ? POLLIN : POLLIN | POLLOUT), 0}};
        int r = poll(p, 2, 200);
        if (r < 0 && errno != EINTR) return false;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            // The module closed its line.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
            if (n > 0) {
                c.Link.Send(buf, size_t(n));
                c.Flush();
            }
        }
        if (!takeKeys && (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
        if (takeKeys && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !c.Read()) return true;
        if (!keys.empty()) {
            const ssize_t w = write(master, keys.data(), keys.size());
            if (w > 0) keys.erase(0, size_t(w));
        }
        siginfo_t ended{};
        if (waitid(P_PID, id_t(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == child) {
            // Whatever the module wrote last is still in the pty.
            uint8_t buf[4096];
            ssize_t n;
            while ((n = read(master, buf, sizeof buf)) > 0) c.Link.Send(buf, size_t(n));
            c.Flush();
            return false;
        }
    }
}

// Runs `program NODE DIR` with `line` as standard input and output, in a session of its own;
// with `tty`, that line becomes its controlling terminal.
pid_t StartModule(const std::string& dir, int node, int line, bool tty,
                  const std::vector<std::pair<const char*, const char*>>& env) {
    const std::string program = FindModuleProgram(), nodeText = std::to_string(node);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    if (tty) ioctl(line, TIOCSCTTY, 0);
    dup2(line, 0);
    dup2(line, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    signal(SIGPIPE, SIG_DFL);
    for (auto [name, value] : env) setenv(name, value, 1);
    execl(program.c_str(), program.c_str(), nodeText.c_str(), dir.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
}

// --raw: the module has the caller's socket; we only watch for the hang-up.
std::string VisitOnSocket(Caller& c, const std::string& dir, int node, const ServeOptions& o) {
    std::vector<std::pair<const char*, const char*>> env{{"OSTREL_TELNET", "1"}};
    if (!o.Charset.empty()) {
        env.push_back({"OSTREL_CHARSET", o.Charset.c_str()});
    } else if (c.Link.Utf8()) {
        env.push_back({"OSTREL_CHARSET", "utf-8"});
    }
    pid_t child = StartModule(dir, node, c.Sock, false, env);
    if (child < 0) return "could not start the module";
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return HowItEnded(status);
        pollfd p{c.Sock, POLLRDHUP, 0};
        if (Stopping != 0 ||
            (poll(&p, 1, 100) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))))
            return EndVisit(child, true);
    }
}

std::string VisitOnPty(Caller& c, const std::string& dir, int node, const ServeOptions& o) {
    int master, slave;
    winsize ws{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return "no pty";
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::vector<std::pair<const char*, const char*>> env;
    if (!o.Charset.empty()) env.push_back({"OSTREL_CHARSET", o.Charset.c_str()});
    pid_t child = StartModule(dir, node, slave, true, env);
    close(slave);
    if (child < 0) {
        close(master);
        return "could not start the module";
    }
    const bool gone = Relay(c, master, child);
    close(master);  // a caller who hung up: the module's terminal hangs up too
    return EndVisit(child, gone);
}

void Session(int sock, const std::string& dir, int node, const ServeOptions& o) {
    Caller c(sock, o);
    LoginEnds = std::chrono::steady_clock::now() + std::chrono::seconds(o.LoginSeconds);
    int player = Login(c, dir, node);
    LoginEnds = {};
    if (player < 0) {
        if (Stopping == 0) {
            c.Send("\r\nNo login in time. Goodbye.\r\n");
            std::fprintf(stderr, "hostsim: node %d: no login\n", node);
        }
        return;
    }
    struct Online {
        const std::string& Dir;
        int Player;
        ~Online() { ReleasePlayer(Dir, Player); }  // the caller leaves the BBS
    } online{dir, player};
    std::vector<HostRecord> players;
    std::string error;
    if (!ReadPlayers(dir, players, error) || player >= int(players.size())) return;
    VisitOptions v;
    v.Player = player;
    v.Node = node;
    v.Line = "fossil";
    {
        std::ofstream out(dir + "INFO." + std::to_string(node), std::ios::binary | std::ios::trunc);
        out << DropFileFor(players[player], v);
    }
    const std::string name = RecordName(players[player]);
    std::fprintf(stderr, "hostsim: node %d: %s plays (%s%s)\n", node, name.c_str(),
                 c.Link.Terminal().empty() ? "terminal unknown" : c.Link.Terminal().c_str(),
                 !o.Charset.empty() ? (", OSTREL_CHARSET=" + o.Charset).c_str()
                 : c.Link.Utf8()    ? ", sent UTF-8"
                                    : "");
    const std::string end = o.Raw ? VisitOnSocket(c, dir, node, o) : VisitOnPty(c, dir, node, o);
    std::fprintf(stderr, "hostsim: node %d: %s's visit ended: %s\n", node, name.c_str(),
                 end.c_str());
    c.Send("\r\n\r\nBack at the BBS. Farewell, traveller.\r\n");
}

}  // namespace

int Serve(const std::string& dirArg, const ServeOptions& o) {
    std::string dir = NormaliseDirectory(dirArg);
    signal(SIGPIPE, SIG_IGN);
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(o.Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 16) != 0) {
        std::fprintf(stderr, "hostsim: cannot listen on 127.0.0.1:%d: %s\n", o.Port,
                     std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    const int bound = ntohs(a.sin_port);
    // The port alone on standard output, so a script or a test can wait for it.
    std::printf("%d\n", bound);
    std::fflush(stdout);
    std::fprintf(stderr, "hostsim: serving %s on 127.0.0.1:%d (telnet 127.0.0.1 %d)\n", dir.c_str(),
                 bound, bound);
    std::map<pid_t, int> nodes;
    CatchStops();
    for (;;) {
        if (Stopping != 0) {
            // Every caller hung up as a BBS shutting down does; each session ends its module.
            for (auto& [pid, n] : nodes) kill(pid, SIGTERM);
            for (auto& [pid, n] : nodes) {
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                std::fprintf(stderr, "hostsim: node %d is free again\n", n);
            }
            std::fprintf(stderr, "hostsim: stopped by SIG%s\n", sigabbrev_np(Stopping));
            return 128 + Stopping;
        }
        pid_t done;
        while ((done = waitpid(-1, nullptr, WNOHANG)) > 0) {
            auto it = nodes.find(done);
            if (it != nodes.end()) {
                std::fprintf(stderr, "hostsim: node %d is free again\n", it->second);
                nodes.erase(it);
            }
        }
        pollfd p{ls, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) continue;  // a stop cuts the wait short
        int s = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        int node = 1;
        for (bool taken = true; taken;) {
            taken = false;
            for (auto& [pid, n] : nodes)
                if (n == node) taken = true, ++node;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(ls);
            Session(s, dir, node, o);
            close(s);
            _exit(0);
        }
        close(s);
        if (pid > 0) nodes[pid] = node;
    }
}
