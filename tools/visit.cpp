// A visit as LORD makes it: the drop file written, the module started with the node and the
// host directory, and afterwards what the visit changed.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hostsim.h"

// Runs one visit from claim to report, with RunVisit driving the other functions. It claims the
// player, writes the drop file, forks the module and waits for it, while a copy of the record
// taken before the start serves as the baseline for the report. A SIGHUP or SIGTERM noted in
// HostSignal interrupts that wait and leads to HangUpModule, which ends the module in stages. The
// claim must come before the drop file, and the child must be gone before Report reads the files
// back.
std::string DropFileFor(const HostRecord& r, const VisitOptions& o) {
    DropInfo d{};
    d.PlayerNumber = static_cast<uint16_t>(o.Player);
    d.GraphicsMode = o.Plain ? 1 : 3;
    d.MinutesLeft = o.Minutes;
    d.Text6 = RecordName(r);
    std::string real = FieldValue(r, *FindField("realname"));
    // Splits at the first blank only: "Ann Lee Fox" gives "Ann" and "Lee Fox". With no blank,
    // substr takes the whole name and Text8 stays empty.
    size_t blank = real.find(' ');
    d.Text7 = real.substr(0, blank);
    d.Text8 = blank == std::string::npos ? "" : real.substr(blank + 1);
    d.CommPort = o.Line == "local" ? 0 : 1;
    d.Number10 = o.Line == "local" ? 0 : 38400;
    d.Number11 = o.Line == "local" ? 0 : 57600;
    // Set for a local visit too, although the port and both rates are 0 there.
    d.FossilFlag = o.Line != "serial";
    d.Line13 = "REGISTERED";
    d.CleanModeFlag = false;
    std::string text;
    for (const std::string& line : FormatDropFile(d)) text += line + "\r\n";
    return text;
}

// The environment variable wins without a check that the file exists. Otherwise the module is
// looked for beside this program, then in the sibling door directory.
std::string FindModuleProgram() {
    if (const char* p = std::getenv("OSTREL_PROGRAM")) return p;
    char self[PATH_MAX];
    // readlink writes no terminating zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "ostrel";
    self[n] = '\0';
    std::string dir(self);
    // Keeps the slash, so names can be appended directly: "/opt/sim/hostsim" becomes "/opt/sim/".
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

// True means there is nothing left to wait for: the child was reaped, or waitpid failed for a
// reason other than EINTR, which leaves status as it was. False means the time ran out with the
// child still running. The child is polled before the clock is read, so even 0 ms gives one check.
bool WaitChild(pid_t child, int ms, int& status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        usleep(20000);
    }
}

std::string HowItEnded(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by SIG") + sigabbrev_np(WTERMSIG(status));
    return "ended";
}

// Which signals were sent, not why the module ended: a module that saw its caller go first ends
// by itself all the same, and its ostrel.log line tells which.
std::string HangUpModule(pid_t child, int& status) {
    kill(child, SIGHUP);
    if (WaitChild(child, HangUpToTermMs, status)) return HowItEnded(status) + " (SIGHUP sent)";
    kill(child, SIGTERM);
    if (WaitChild(child, TermToKillMs, status))
        return HowItEnded(status) + " (SIGHUP sent, SIGTERM 5 s later)";
    kill(child, SIGKILL);
    // This wait has no time limit, because SIGKILL cannot be caught or ignored; it is repeated
    // only when a signal interrupts it.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return HowItEnded(status) + " (SIGHUP sent, SIGTERM 5 s later, SIGKILL 5 s after that)";
}

namespace {

// The handler does no more than store the number in this type, which may be written from a signal
// handler; the real work happens in RunVisit's wait loop.
volatile sig_atomic_t HostSignal = 0;

void NoteHostSignal(int sig) {
    HostSignal = sig;
}

// The report of the visit on `to`.
void Report(FILE* to, const std::string& dir, const VisitOptions& o, const HostRecord& before,
            const std::string& dropPath, const std::string& end) {
    std::fprintf(to, "\nVisit of %s on node %d ended with %s.\n", RecordName(before).c_str(),
                 o.Node, end.c_str());
    std::vector<HostRecord> players;
    std::string error;
    // The records are read afresh from disk. If that fails or the slot is gone, the list of
    // changes is left out and the report goes on.
    if (ReadPlayers(dir, players, error) && o.Player < int(players.size())) {
        std::vector<std::string> changes = DescribeChanges(before, players[o.Player]);
        if (changes.empty()) std::fprintf(to, "No field of the player changed.\n");
        for (const std::string& c : changes) std::fprintf(to, "  %s\n", c.c_str());
    }
    std::ifstream back(dropPath, std::ios::binary);
    std::string line;
    for (int i = 0; i < 5 && std::getline(back, line); ++i) {
        if (i == 4) {
            // Lines end in CR LF and getline removes only the LF; a CR left in would send the
            // cursor back in mid-line.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::fprintf(to, "Minutes written back: %s (of %d)\n", line.c_str(), o.Minutes);
        }
    }
}

}  // namespace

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
    // In LORD the player is online while a door runs, and nobody gets in twice; afterwards the
    // mark goes, as when the player quits, so the next visit or login finds the player free.
    error = ClaimPlayer(dir, o.Player);
    if (!error.empty()) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 2;
    }
    // Releases the player on every return below. Dir is a reference, which holds because dir is
    // declared earlier and so destroyed later.
    struct Online {
        const std::string& Dir;
        int Player;
        ~Online() { ReleasePlayer(Dir, Player); }
    } online{dir, o.Player};
    // Changes only the copy in memory, read before the claim; the drop file and the baseline are
    // both taken from it.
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
    // A BBS ending the node ends the module as on a hang-up, then lets the player go.
    struct sigaction catchIt {};
    // The empty braces leave sa_flags at 0, so without SA_RESTART a signal makes the blocking
    // waitpid return with EINTR. With it, the loop below would sleep on until the module ended by
    // itself.
    catchIt.sa_handler = NoteHostSignal;
    sigemptyset(&catchIt.sa_mask);
    sigaction(SIGHUP, &catchIt, nullptr);
    sigaction(SIGTERM, &catchIt, nullptr);
    // Text already printed goes out ahead of the module's own output.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("hostsim: fork");
        return 2;
    }
    if (pid == 0) {
        // The child inherits the handlers until exec; a signal in that gap would otherwise only
        // set its own copy of HostSignal.
        signal(SIGHUP, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        // Set after the fork, so hostsim's own environment stays unchanged.
        if (o.Line == "serial") setenv("OSTREL_COM1", o.Device.c_str(), 1);
        execl(program.c_str(), program.c_str(), node.c_str(), dir.c_str(),
              static_cast<char*>(nullptr));
        std::perror(("hostsim: " + program).c_str());
        // Reached only when execl fails. _exit leaves the parent's stdio buffers and exit handlers
        // alone, and 127 is the shell's code for a command not found.
        _exit(127);
    }
    int status = 0;
    std::string end;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("hostsim: waitpid");
            return 2;
        }
        if (HostSignal != 0) {
            end = std::string("SIG") + sigabbrev_np(HostSignal) + " to hostsim; the module's " +
                  HangUpModule(pid, status);
            break;
        }
    }
    // Follows the shell's convention, with a signal to hostsim ranking first: SIGTERM (15) gives
    // 143, whatever the module itself returned.
    const int code = HostSignal != 0     ? 128 + HostSignal
                     : WIFEXITED(status) ? WEXITSTATUS(status)
                                         : 128 + WTERMSIG(status);
    // Still empty unless HangUpModule ran; a module killed by SIGKILL (9) on its own therefore
    // reads "exit code 137".
    if (end.empty()) end = "exit code " + std::to_string(code);
    // With the caller's line on standard input/output, the report must not reach the caller.
    Report(o.Line == "fossil" ? stderr : stdout, dir, o, before, dropPath, end);
    return code;
}
