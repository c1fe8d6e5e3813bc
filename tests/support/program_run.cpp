// Starting the real program on a caller's line for the end-to-end tests, reading what it sends
// with deadlines instead of fixed sleeps, and reaping it so that no test leaves one behind.
#include "support/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* LineName(LineKind kind) {
    switch (kind) {
        case LineKind::Pipes:
            return "Pipes";
        case LineKind::Socket:
            return "Socket";
        case LineKind::Pty:
            return "Pty";
        case LineKind::PtyStdio:
            return "PtyStdio";
    }
    return "?";
}

void PrintTo(LineKind kind, std::ostream* os) {
    *os << LineName(kind);
}

ProgramDirs::ProgramDirs() {
    fs::copy_file(OSTREL_BINARY, Program());
    for (const auto& e : fs::directory_iterator(fs::path(OSTREL_SOURCE_DIR) / "data"))
        fs::copy_file(e.path(), fs::path(ModuleDir.Path) / e.path().filename());
}

ProgramRun::~ProgramRun() {
    if (Pid > 0 && Status == -1) {
        kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
    }
    if (Keys >= 0 && Keys != Line) close(Keys);
    if (Line >= 0) close(Line);
    if (Slave >= 0) close(Slave);
    if (!ErrorPath.empty()) unlink(ErrorPath.c_str());
}

void ProgramRun::Pump(int ms) {
    if (Line >= 0) {
        pollfd p{Line, POLLIN, 0};
        if (poll(&p, 1, ms) > 0) {
            char buf[4096];
            ssize_t got;
            bool any = false;
            // Reading until nothing is left relies on the O_NONBLOCK set in StartProgram; on a
            // blocking descriptor the read after the last byte would hang.
            while ((got = read(Line, buf, sizeof buf)) > 0) {
                Sent.append(buf, size_t(got));
                any = true;
            }
            // A line at its end polls ready at once; do not spin on it.
            if (!any && ms > 0) poll(nullptr, 0, ms);
        }
    } else if (ms > 0) {
        poll(nullptr, 0, ms);
    }
    // Anything but Pid from waitpid, such as 0 while the child runs, leaves Status at -1, the
    // value Running tests.
    if (Pid > 0 && Status == -1 && waitpid(Pid, &Status, WNOHANG) != Pid) Status = -1;
}

size_t ProgramRun::WaitFor(const std::string& text, size_t from, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Searching before the end and deadline tests lets bytes from the last Pump count. With
        // "Name?" at offset 40 the result is 45, ready to be the next `from`.
        size_t at = Sent.find(text, from);
        if (at != std::string::npos) return at + text.size();
        if (!Running() || Clock::now() >= deadline) return std::string::npos;
        Pump(20);
    }
}

void ProgramRun::Type(const std::string& keys) {
    if (Keys < 0) return;
    ssize_t w = write(Keys, keys.data(), keys.size());
    (void)w;
}

void ProgramRun::HangUp() {
    if (Keys >= 0 && Keys != Line) close(Keys);
    if (Line >= 0) close(Line);
    // With both at -1 the destructor does not close them again, Type does nothing, and Pump only
    // waits and checks for the child's end.
    Keys = Line = -1;
}

bool ProgramRun::WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Running() && Clock::now() < deadline) Pump(20);
    // One more read collects what the program wrote between the last read and its end.
    Pump(0);
    if (!Running()) return true;
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
    }
    return false;
}

int ProgramRun::ExitCode() const {
    if (WIFEXITED(Status)) return WEXITSTATUS(Status);
    // A child ended by SIGKILL (9), as WaitExit does at its deadline, gives 137.
    if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
    return -1;
}

std::string ProgramRun::Errors() const {
    return fs::exists(ErrorPath) ? ReadWholeFile(ErrorPath) : std::string();
}

void ExecInChild(const ChildSetup& setup, const std::vector<std::string>& argv) {
    // A new session has no controlling terminal, and only its leader can acquire one, so this must
    // precede TIOCSCTTY.
    setsid();
    if (setup.ControllingTty >= 0) ioctl(setup.ControllingTty, TIOCSCTTY, 0);
    // Out of the way of 0..2 first, so that no dup2 below overwrites a descriptor still needed.
    const int in = fcntl(setup.In, F_DUPFD, 3), out = fcntl(setup.Out, F_DUPFD, 3);
    const int err = setup.Err >= 0 ? fcntl(setup.Err, F_DUPFD, 3) : open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // This also closes the three temporary copies and whatever else was inherited, up to
    // descriptor 1023, so the ioctl and the dup2 calls have to come first.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    for (const auto& [resource, limit] : setup.Limits) {
        const rlimit r{limit, limit};
        // The exit codes tell setup failures apart: 125 for a limit, 126 for the user or groups,
        // 127 when execv returns.
        if (setrlimit(resource, &r) != 0) _exit(125);
    }
    // Ignored signals and the signal mask both survive exec, so they are set here instead of being
    // taken over from the test process.
    signal(SIGPIPE, SIG_DFL);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : setup.Blocked) sigaddset(&blocked, sig);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    // Cleared first so that a value in the test's own environment does not reach the program;
    // setup.Env can set it again, as StartProgram does for a Pty line.
    unsetenv("OSTREL_COM1");
    for (const std::string& v : setup.Env) {
        // "OSTREL_COM1=/dev/pts/4" has its '=' at 11, so the name is the first 11 characters and
        // the value starts at 12. An entry without '=' becomes a variable with an empty value.
        const size_t eq = v.find('=');
        setenv(v.substr(0, eq).c_str(), eq == std::string::npos ? "" : v.c_str() + eq + 1, 1);
    }
    const gid_t gid = gid_t(setup.RunAsGid >= 0 ? setup.RunAsGid : setup.RunAsUid);
    // Groups and gid change first, while the process still has the privilege that setuid gives up.
    // An empty RunAsGroups drops the supplementary groups.
    if (setup.RunAsUid >= 0 &&
        (setgroups(setup.RunAsGroups.size(), setup.RunAsGroups.data()) != 0 || setgid(gid) != 0 ||
         setuid(uid_t(setup.RunAsUid)) != 0))
        _exit(126);
    if (setup.Umask >= 0) umask(mode_t(setup.Umask));
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (std::string& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    // _exit skips the exit handlers and stdio buffers that the fork copied from the test process.
    _exit(127);
}

long CpuMs(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or ')', so the fields are
    // counted from the last ')'.
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    // After the name: the state, then fields 4 to 13, then utime and stime in clock ticks.
    std::istringstream fields(stat.substr(end + 2));
    std::string skip;
    for (int i = 3; i <= 13; ++i) fields >> skip;
    long user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    // At 100 ticks a second, 7 user and 3 system ticks make 100 ms.
    return (user + system) * 1000 / sysconf(_SC_CLK_TCK);
}

// A failed ASSERT records the failure and returns from this function at once, so Pid is still -1
// when the setup stopped before the fork.
void StartProgram(ProgramRun& run, LineKind kind, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env) {
    int childIn = -1, childOut = -1;
    std::string device;
    if (kind == LineKind::Pipes) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        childIn = in[0];
        childOut = out[1];
        run.Keys = in[1];
        run.Line = out[0];
        if (run.PipeSize > 0) {
            ASSERT_GT(fcntl(out[0], F_SETPIPE_SZ, run.PipeSize), 0);
        }
    } else if (kind == LineKind::Socket) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        childIn = childOut = sv[1];
        run.Line = run.Keys = sv[0];
    } else {
        char name[128];
        ASSERT_EQ(openpty(&run.Line, &run.Slave, name, nullptr, nullptr), 0);
        if (run.SlaveHupcl >= 0) {
            termios t{};
            ASSERT_EQ(tcgetattr(run.Slave, &t), 0);
            if (run.SlaveHupcl == 1)
                t.c_cflag |= HUPCL;
            else
                t.c_cflag &= ~tcflag_t(HUPCL);
            ASSERT_EQ(tcsetattr(run.Slave, TCSANOW, &t), 0);
        }
        // Taken after the HUPCL change, so that ExpectLineSettingsBack compares with the settings
        // the program finds.
        tcgetattr(run.Slave, &run.SlaveBefore);
        run.Keys = run.Line;
        if (kind == LineKind::Pty) {
            device = name;
            childIn = open("/dev/null", O_RDONLY);
            childOut = open("/dev/null", O_WRONLY);
        } else {
            // A duplicate, because the parent closes childIn at the end while run.Slave has to
            // stay open.
            childIn = childOut = dup(run.Slave);
        }
    }
    fcntl(run.Line, F_SETFL, fcntl(run.Line, F_GETFL) | O_NONBLOCK);
    // Keeps the caller's end out of programs executed later; a copy held by one of them would keep
    // the line open after HangUp.
    fcntl(run.Line, F_SETFD, FD_CLOEXEC);
    if (run.Keys != run.Line) fcntl(run.Keys, F_SETFD, FD_CLOEXEC);
    static int runs = 0;
    // Outside the module directory, which tests compare file by file.
    run.ErrorPath =
        "/tmp/ostrel-e2e-stderr-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
    ChildSetup setup;
    setup.In = childIn;
    setup.Out = childOut;
    setup.Env = env;
    if (!device.empty()) setup.Env.push_back("OSTREL_COM1=" + device);
    setup.RunAsUid = run.RunAsUid;
    setup.Blocked = run.Blocked;
    if (kind == LineKind::PtyStdio) setup.ControllingTty = childIn;
    int errors = -1;
    if (run.ErrorsTo >= 0) {
        setup.Err = run.ErrorsTo;
    } else if (!run.ErrorsOnLine) {
        errors = open(run.ErrorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        setup.Err = errors;
    } else {
        // On a Pty line childOut is /dev/null, so errors meant for the line go to the slave
        // itself.
        setup.Err = kind == LineKind::Pty ? run.Slave : childOut;
    }
    run.Pid = fork();
    ASSERT_GE(run.Pid, 0);
    if (run.Pid == 0) ExecInChild(setup, argv);
    if (errors >= 0) close(errors);
    // If the parent kept the child's end of a pipe or socket, the line would never show end of
    // file. childIn and childOut may be one descriptor, which is closed once.
    if (childOut != childIn) close(childOut);
    close(childIn);
}

void ExpectLineSettingsBack(const ProgramRun& run) {
    termios after{};
    ASSERT_EQ(tcgetattr(run.Slave, &after), 0) << "no pty line";
    const termios& before = run.SlaveBefore;
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag & ~tcflag_t(HUPCL), before.c_cflag & ~tcflag_t(HUPCL));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

bool AnswerUntilExit(ProgramRun& run, const std::vector<Answer>& answers,
                     std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    size_t from = 0;
    while (run.Running() && Clock::now() < deadline) {
        run.Pump(20);
        for (;;) {
            size_t best = std::string::npos, bestEnd = 0;
            const Answer* pick = nullptr;
            for (const Answer& a : answers) {
                size_t at = run.Sent.find(a.Shown, from);
                // The earliest match wins and a tie goes to the answer listed first; npos is the
                // largest size_t, so a text that is not found never wins. The next search starts
                // after the match, so each occurrence is answered once.
                if (at < best) {
                    best = at;
                    bestEnd = at + std::string(a.Shown).size();
                    pick = &a;
                }
            }
            if (pick == nullptr) break;
            from = bestEnd;
            run.Type(pick->Keys);
        }
    }
    return run.WaitExit(std::chrono::milliseconds(0));
}

std::string DropText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::vector<std::string> CrLfLines(const std::string& text, bool& clean) {
    std::vector<std::string> lines;
    clean = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        // "a", CR LF, "b" gives the lines a and b with `clean` false, because the last one has no
        // end. Empty text gives no lines and stays clean.
        if (end == std::string::npos) {
            clean = false;
            lines.push_back(text.substr(at));
            break;
        }
        std::string line = text.substr(at, end - at);
        if (line.find_first_of("\r\n") != std::string::npos) clean = false;
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}
