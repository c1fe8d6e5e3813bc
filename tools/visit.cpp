// A visit as LORD makes it: the drop file written, the module started with the node and the
// host directory, and afterwards what the visit changed.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hostsim.h"

std::string DropFileFor(const HostRecord& r, const VisitOptions& o) {
    DropInfo d{};
    d.PlayerNumber = static_cast<uint16_t>(o.Player);
    d.GraphicsMode = o.Plain ? 1 : 3;
    d.MinutesLeft = o.Minutes;
    d.Text6 = RecordName(r);
    std::string real = FieldValue(r, *FindField("realname"));
    size_t blank = real.find(' ');
    d.Text7 = real.substr(0, blank);
    d.Text8 = blank == std::string::npos ? "" : real.substr(blank + 1);
    d.CommPort = o.Line == "local" ? 0 : 1;
    d.Number10 = o.Line == "local" ? 0 : 38400;
    d.Number11 = o.Line == "local" ? 0 : 57600;
    d.FossilFlag = o.Line != "serial";
    d.Line13 = "REGISTERED";
    d.CleanModeFlag = false;
    std::string text;
    for (const std::string& line : FormatDropFile(d)) text += line + "\r\n";
    return text;
}

std::string FindModuleProgram() {
    if (const char* p = std::getenv("OSTREL_PROGRAM")) return p;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "ostrel";
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/') + 1);
    for (const std::string& candidate : {dir + "ostrel", dir + "../door/ostrel"})
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    return dir + "ostrel";
}

std::vector<std::string> DescribeChanges(const HostRecord& before, const HostRecord& after) {
    std::vector<std::string> lines;
    for (const FieldInfo& f : KnownFields()) {
        std::string a = FieldValue(before, f), b = FieldValue(after, f);
        if (a != b) lines.push_back(std::string(f.Name) + ": " + a + " -> " + b);
    }
    return lines;
}

int RunVisit(const std::string& dirArg, const VisitOptions& o) {
    std::string dir = NormaliseDirectory(dirArg);
    std::vector<HostRecord> players;
    std::string error;
    if (!ReadPlayers(dir, players, error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 2;
    }
    if (o.Player < 0 || o.Player >= int(players.size())) {
        std::fprintf(stderr, "hostsim: no player %d (PLAYER.DAT holds %zu)\n", o.Player,
                     players.size());
        return 2;
    }
    // In LORD the player is online while a door runs; afterwards the mark is put back as it
    // was, as LORD does when the player quits, so the next visit or login finds the player free.
    struct Online {
        const std::string& Dir;
        int Player;
        bool Was;
        ~Online() {
            if (!Was) ReleasePlayer(Dir, Player);
        }
    } online{dir, o.Player, players[o.Player].EmergencyClearB != 0};
    error = ChangePlayer(dir, o.Player, [](HostRecord& r) -> std::string {
        r.EmergencyClearB = 1;
        return "";
    });
    if (!error.empty()) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 2;
    }
    players[o.Player].EmergencyClearB = 1;
    std::string dropPath = dir + "INFO." + std::to_string(o.Node);
    {
        std::ofstream out(dropPath, std::ios::binary | std::ios::trunc);
        out << DropFileFor(players[o.Player], o);
        if (!out) {
            std::fprintf(stderr, "hostsim: cannot write %s\n", dropPath.c_str());
            return 2;
        }
    }
    HostRecord before = players[o.Player];
    std::string program = FindModuleProgram();
    std::string node = std::to_string(o.Node);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("hostsim: fork");
        return 2;
    }
    if (pid == 0) {
        if (o.Line == "serial") setenv("OSTREL_COM1", o.Device.c_str(), 1);
        execl(program.c_str(), program.c_str(), node.c_str(), dir.c_str(),
              static_cast<char*>(nullptr));
        std::perror(("hostsim: " + program).c_str());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        std::perror("hostsim: waitpid");
        return 2;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::printf("\nVisit of %s on node %d ended with exit code %d.\n", RecordName(before).c_str(),
                o.Node, code);
    if (ReadPlayers(dir, players, error) && o.Player < int(players.size())) {
        std::vector<std::string> changes = DescribeChanges(before, players[o.Player]);
        if (changes.empty()) std::printf("No field of the player changed.\n");
        for (const std::string& c : changes) std::printf("  %s\n", c.c_str());
    }
    std::ifstream back(dropPath, std::ios::binary);
    std::string line;
    for (int i = 0; i < 5 && std::getline(back, line); ++i) {
        if (i == 4) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::printf("Minutes written back: %s (of %d)\n", line.c_str(), o.Minutes);
        }
    }
    return code;
}
