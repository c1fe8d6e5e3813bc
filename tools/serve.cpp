// hostsim serve: a telnet front end standing in for a Linux BBS. Each caller gets the lowest
// free node, picks a player at a short login, and the module runs on a pty of its own (its
// controlling terminal, in a session of its own) with the FOSSIL line on standard
// input/output. A caller who hangs up closes the pty, which the module sees as a lost carrier.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "hostsim.h"

namespace {

void SendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += size_t(n);
    }
}

// Reads one line from the caller with our own echo; false when the caller hangs up.
bool ReadCallerLine(int fd, TelnetParser& t, std::string& line) {
    line.clear();
    for (;;) {
        uint8_t buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        std::string data, reply;
        TelnetReceive(t, buf, size_t(n), data, reply);
        SendAll(fd, reply);
        for (char c : data) {
            if (c == '\r' || c == '\n') {
                SendAll(fd, "\r\n");
                return true;
            }
            if ((c == 8 || c == 127) && !line.empty()) {
                line.pop_back();
                SendAll(fd, "\b \b");
            } else if (c >= 32 && c < 127 && line.size() < 20) {
                line.push_back(c);
                SendAll(fd, std::string(1, c));
            }
        }
    }
}

int Login(int fd, const std::string& dir, int node, TelnetParser& t) {
    SendAll(fd, TelnetGreeting());
    SendAll(fd, "\r\nWelcome to the hostsim BBS, node " + std::to_string(node) +
                    ". LORD is waiting for you.\r\n\r\n");
    std::vector<HostRecord> players;
    std::string error;
    ReadPlayers(dir, players, error);
    for (size_t i = 0; i < players.size(); ++i)
        SendAll(fd, "  " + std::to_string(i) + "  " + RecordName(players[i]) + "\r\n");
    for (;;) {
        SendAll(fd, "\r\nPick a player by number, or type a new name: ");
        std::string line;
        if (!ReadCallerLine(fd, t, line)) return -1;
        if (line.empty()) continue;
        char* end = nullptr;
        long n = std::strtol(line.c_str(), &end, 10);
        if (*end == '\0') {
            if (n < 0 || n >= long(players.size())) {
                SendAll(fd, "No such player.\r\n");
                continue;
            }
            // LORD lets nobody in twice.
            std::string refused = ClaimPlayer(dir, int(n));
            if (refused.empty()) return int(n);
            SendAll(fd, RecordName(players[size_t(n)]) + " is playing on another node.\r\n");
            continue;
        }
        HostRecord made = NewPlayer(line);
        made.EmergencyClearB = 1;
        int index = AddPlayer(dir, made);
        if (index >= 0) return index;
        SendAll(fd, "Could not make that player.\r\n");
    }
}

void Relay(int sock, int master, pid_t child) {
    TelnetParser t;
    for (;;) {
        pollfd p[2] = {{sock, POLLIN, 0}, {master, POLLIN, 0}};
        int r = poll(p, 2, 200);
        if (r < 0 && errno != EINTR) break;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // the module closed its line
            SendAll(sock, TelnetEscape(buf, size_t(n)));
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t buf[4096];
            ssize_t n = recv(sock, buf, sizeof buf, 0);
            if (n <= 0) break;  // the caller hung up
            std::string data, reply;
            TelnetReceive(t, buf, size_t(n), data, reply);
            SendAll(sock, reply);
            for (size_t off = 0; off < data.size();) {
                ssize_t w = write(master, data.data() + off, data.size() - off);
                if (w <= 0) break;
                off += size_t(w);
            }
        }
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            // Whatever the module wrote last is still in the pty.
            uint8_t buf[4096];
            ssize_t n;
            while ((n = read(master, buf, sizeof buf)) > 0)
                SendAll(sock, TelnetEscape(buf, size_t(n)));
            break;
        }
    }
    close(master);  // a caller who hung up: the module's terminal hangs up too (SIGHUP)
    if (child > 0) {
        for (int i = 0; i < 100 && waitpid(child, nullptr, WNOHANG) == 0; ++i) usleep(100000);
        if (waitpid(child, nullptr, WNOHANG) == 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
    }
}

void Session(int sock, const std::string& dir, int node) {
    TelnetParser t;
    int player = Login(sock, dir, node, t);
    if (player < 0) return;
    struct Online {
        const std::string& Dir;
        int Player;
        ~Online() { ReleasePlayer(Dir, Player); }  // the caller leaves the BBS
    } online{dir, player};
    std::vector<HostRecord> players;
    std::string error;
    if (!ReadPlayers(dir, players, error) || player >= int(players.size())) return;
    VisitOptions o;
    o.Player = player;
    o.Node = node;
    o.Line = "fossil";
    {
        std::ofstream out(dir + "INFO." + std::to_string(node), std::ios::binary | std::ios::trunc);
        out << DropFileFor(players[player], o);
    }
    int master, slave;
    winsize ws{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::string program = FindModuleProgram(), nodeText = std::to_string(node);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        for (int fd = 3; fd < 256; ++fd) close(fd);
        signal(SIGPIPE, SIG_DFL);
        execl(program.c_str(), program.c_str(), nodeText.c_str(), dir.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    if (pid < 0) {
        close(master);
        return;
    }
    std::fprintf(stderr, "hostsim: node %d: %s plays\n", node, RecordName(players[player]).c_str());
    Relay(sock, master, pid);
    SendAll(sock, "\r\n\r\nBack at the BBS. Farewell, traveller.\r\n");
}

}  // namespace

int Serve(const std::string& dirArg, const ServeOptions& o) {
    const int port = o.Port;
    std::string dir = NormaliseDirectory(dirArg);
    signal(SIGPIPE, SIG_IGN);
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 16) != 0) {
        std::fprintf(stderr, "hostsim: cannot listen on 127.0.0.1:%d: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    const int bound = ntohs(a.sin_port);
    std::printf("%d\n", bound);
    std::fflush(stdout);
    std::fprintf(stderr, "hostsim: serving %s on 127.0.0.1:%d (telnet 127.0.0.1 %d)\n", dir.c_str(),
                 bound, bound);
    std::map<pid_t, int> nodes;
    for (;;) {
        pid_t done;
        while ((done = waitpid(-1, nullptr, WNOHANG)) > 0) {
            auto it = nodes.find(done);
            if (it != nodes.end()) {
                std::fprintf(stderr, "hostsim: node %d is free again\n", it->second);
                nodes.erase(it);
            }
        }
        pollfd p{ls, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) continue;
        int s = accept(ls, nullptr, nullptr);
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
            Session(s, dir, node);
            close(s);
            _exit(0);
        }
        close(s);
        if (pid > 0) nodes[pid] = node;
    }
}
