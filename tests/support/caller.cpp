// The scripted caller of the end-to-end tests: real ostrel processes on pipe pairs, read and
// typed to without blocking, so many runs can be driven at once from one loop.
#include "support/caller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

// The search is case-sensitive, so both spellings have to be listed.
const char* const Pauses[] = {"<MORE>", "<More>"};

// AnsiState outlives the call, so a sequence cut by the end of a read is still taken out: 0 is
// plain text, 1 follows an ESC, 2 is inside ESC [. With ESC "[1;3" in one read and "1mHi" in the
// next, Seen gains only "Hi", while Raw keeps every byte.
void AddSeen(Caller& c, const char* data, size_t n) {
    if (c.Raw.empty() && n > 0) c.FirstByteAt = SteadyClock::now();
    c.Raw.append(data, n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (c.AnsiState == 0) {
            if (b == 27) {
                c.AnsiState = 1;
            } else {
                c.Seen += static_cast<char>(b);
            }
        } else if (c.AnsiState == 1) {
            // The byte after an ESC is dropped whether or not it is '['; only '[' opens a sequence
            // that runs on.
            c.AnsiState = b == '[' ? 2 : 0;
        } else if (b >= 0x40 && b <= 0x7E) {
            // Digits and semicolons lie below 0x40, so the first byte from 0x40 to 0x7E is the
            // sequence's last one.
            c.AnsiState = 0;
        }
    }
}

// The earliest of the next step's text and a pause, from c.From on.
void AnswerWhatShows(Caller& c) {
    // One read can bring several prompts at once, so this goes on until neither a step's text nor
    // a pause is left after c.From.
    for (;;) {
        size_t stepAt = std::string::npos;
        // A miss leaves c.From where it was, so text that arrives in two reads is found whole on a
        // later call.
        if (!c.Done()) stepAt = c.Seen.find((*c.Script)[c.Step].Shown, c.From);
        size_t pauseAt = std::string::npos, pauseLen = 0;
        // With StopAtEnd set, pauses are answered only while steps remain.
        if (c.AnswerPauses && !(c.StopAtEnd && c.Done())) {
            for (const char* p : Pauses) {
                size_t at = c.Seen.find(p, c.From);
                if (at < pauseAt) pauseAt = at, pauseLen = std::strlen(p);
            }
        }
        if (stepAt == std::string::npos && pauseAt == std::string::npos) return;
        // npos is the largest size_t, so a step found without any pause passes this test and a
        // missing step loses to any pause. For "<MORE> Name:" and a step waiting for "Name:",
        // stepAt is 7 and pauseAt 0: the blank goes out first, From becomes 6, and the next turn
        // finds the step.
        if (stepAt <= pauseAt) {
            const CallerStep& s = (*c.Script)[c.Step];
            c.From = stepAt + s.Shown.size();
            ++c.Step;
            if (s.Shown.find("enter the chapel?") != std::string::npos)
                c.EnteredPromptAt = SteadyClock::now();
            // A step without keys only waits for its text; LastKeysAt then keeps its earlier
            // value.
            if (!s.Keys.empty()) {
                Type(c, s.Keys);
                c.LastKeysAt = SteadyClock::now();
            }
        } else {
            c.From = pauseAt + pauseLen;
            Type(c, " ");
            c.LastKeysAt = SteadyClock::now();
        }
    }
}

void Flush(Caller& c) {
    // The pipe may take only part of the keys. What it took is erased and the rest stays in
    // Pending for the next Pump, in the order typed.
    while (!c.Pending.empty() && c.In >= 0) {
        ssize_t w = write(c.In, c.Pending.data(), c.Pending.size());
        if (w > 0) {
            c.Pending.erase(0, size_t(w));
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        return;  // full (EAGAIN) or gone (EPIPE): the run's end is read from its output
    }
}

void Reap(Caller& c, bool wait) {
    // Status -1 means not yet reaped. A process can be reaped only once, and its number may belong
    // to another process afterwards, so later calls must stop here.
    if (c.Pid <= 0 || c.Status != -1) return;
    int status = 0;
    // With WNOHANG a process still running gives 0, which is not c.Pid, and Status stays -1.
    pid_t r = wait4(c.Pid, &status, wait ? 0 : WNOHANG, &c.Usage);
    if (r == c.Pid) c.Status = status;
}

// What the program wrote to standard error so far; to its end once it has ended.
void ReadErrors(Caller& c, bool toEnd) {
    if (c.Err < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t got = read(c.Err, buf, sizeof buf);
        if (got > 0) {
            c.Errors.append(buf, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // At the end of a run the writer may be a little behind, so an empty pipe gets up to two
        // seconds to deliver more or to close. After that the descriptor is closed anyway, so a
        // process still holding the other end cannot stall the test.
        if (got < 0 && errno == EAGAIN && toEnd) {
            pollfd p{c.Err, POLLIN, 0};
            if (poll(&p, 1, 2000) > 0) continue;
        }
        if (got == 0 || toEnd) {
            close(c.Err);
            c.Err = -1;
        }
        return;
    }
}

// Standard error is read out before anything is closed, since ReadErrors needs c.Err open. Setting
// Out to -1 is what makes Running() false.
void CloseLine(Caller& c) {
    ReadErrors(c, true);
    if (c.Out >= 0) close(c.Out);
    if (c.In >= 0) close(c.In);
    c.Out = c.In = -1;
    c.EndedAt = SteadyClock::now();
}

}  // namespace

// The members' default values come first, so the assignment finds Pid and all descriptors at -1
// and its KillCaller has nothing to end.
Caller::Caller(Caller&& o) noexcept {
    *this = std::move(o);
}

Caller& Caller::operator=(Caller&& o) noexcept {
    if (this == &o) return *this;
    // The run held until now is ended first; overwriting Pid and the descriptors would leave it
    // unreaped and its pipes open.
    KillCaller(*this);
    Pid = o.Pid, In = o.In, Out = o.Out, Err = o.Err;
    Seen = std::move(o.Seen), Raw = std::move(o.Raw), Pending = std::move(o.Pending);
    Errors = std::move(o.Errors);
    AnsiState = o.AnsiState, Script = o.Script, Step = o.Step, From = o.From;
    AnswerPauses = o.AnswerPauses, StopAtEnd = o.StopAtEnd, Status = o.Status, Usage = o.Usage;
    Began = o.Began, EnteredPromptAt = o.EnteredPromptAt, LastKeysAt = o.LastKeysAt;
    EndedAt = o.EndedAt, FirstByteAt = o.FirstByteAt;
    // Ownership has moved: with these at -1 the destructor of `o` neither kills the process nor
    // closes descriptors that now belong here.
    o.Pid = -1, o.In = o.Out = o.Err = -1;
    return *this;
}

Caller::~Caller() {
    KillCaller(*this);
}

// A run ended by a signal, or not yet reaped, matches no code.
bool Caller::ExitedWith(int code) const {
    return Status != -1 && WIFEXITED(Status) && WEXITSTATUS(Status) == code;
}

// The returned caller keeps only a pointer to `script`, so the script must outlive it. A null
// script means no steps: Done() is true from the start and only pauses are answered.
Caller StartCaller(const Launch& launch, const CallerScript* script) {
    Caller c;
    c.Script = script;
    // Only `err` starts at -1, as its pipe is made only when errors are captured; the tests on
    // err[1] and c.Err below rely on that.
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe(in) != 0) return c;
    if (pipe(out) != 0 || (launch.CaptureErrors && pipe(err) != 0)) {
        close(in[0]), close(in[1]);
        return c;
    }
    signal(SIGPIPE, SIG_IGN);  // a run that has ended shows as the end of its output
    const std::string node = std::to_string(launch.Node);
    // All these times start equal, so a difference from Began reads as zero for an event that
    // never came.
    c.Began = c.EnteredPromptAt = c.LastKeysAt = c.FirstByteAt = SteadyClock::now();
    ChildSetup setup;
    setup.In = in[0];
    setup.Out = out[1];
    setup.Err = launch.CaptureErrors ? err[1] : -1;
    setup.Limits = launch.Limits;
    if (!launch.Seed.empty()) setup.Env.push_back("OSTREL_SEED=" + launch.Seed);
    for (const std::string& e : launch.Env) setup.Env.push_back(e);
    setup.RunAsUid = launch.RunAsUid;
    setup.RunAsGid = launch.RunAsGid;
    setup.RunAsGroups = launch.RunAsGroups;
    setup.Umask = launch.Umask;
    c.Pid = fork();
    if (c.Pid == 0) ExecInChild(setup, {launch.Program, node, launch.HostDir});
    // The parent must give up the child's ends. If it kept out[1], reading c.Out would never reach
    // the end of the output, and Pump would not notice that the run is over.
    close(in[0]);
    close(out[1]);
    if (err[1] >= 0) close(err[1]);
    c.Err = err[0];
    if (c.Err >= 0) fcntl(c.Err, F_SETFL, fcntl(c.Err, F_GETFL) | O_NONBLOCK);
    c.In = in[1];
    c.Out = out[0];
    // Only the parent's ends stop blocking. The two ends of a pipe have separate status flags, so
    // the program's own reads and writes behave as usual.
    fcntl(c.In, F_SETFL, fcntl(c.In, F_GETFL) | O_NONBLOCK);
    fcntl(c.Out, F_SETFL, fcntl(c.Out, F_GETFL) | O_NONBLOCK);
    return c;
}

void Type(Caller& c, const std::string& keys) {
    c.Pending += keys;
    Flush(c);
}

// Output is read until the pipe is empty, then searched, so keys are chosen from all that has
// arrived. A call on a run whose line is closed does nothing and returns false.
bool Pump(Caller& c) {
    if (!c.Running()) return false;
    char buf[65536];
    for (;;) {
        ssize_t got = read(c.Out, buf, sizeof buf);
        if (got > 0) {
            AddSeen(c, buf, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        // End of the output: the program has ended (or closed its line).
        AnswerWhatShows(c);
        // The line is closed before the blocking wait: a program that closed only its output then
        // meets the end of its input too, instead of both sides waiting for each other.
        CloseLine(c);
        Reap(c, true);
        return false;
    }
    ReadErrors(c, false);
    AnswerWhatShows(c);
    Flush(c);
    return true;
}

size_t PumpRound(const std::vector<Caller*>& callers, int waitMs) {
    std::vector<pollfd> fds;
    for (Caller* c : callers) {
        if (!c->Running()) continue;
        fds.push_back({c->Out, POLLIN, 0});
        // The input pipe is watched only while keys are pending. An idle pipe is nearly always
        // writable and would make poll return at once, turning the loop into a busy one.
        if (!c->Pending.empty()) fds.push_back({c->In, POLLOUT, 0});
    }
    if (fds.empty()) return 0;
    poll(fds.data(), fds.size(), waitMs);
    size_t running = 0;
    // Each caller is pumped, whichever descriptor woke poll, as Pump does not block on a quiet
    // pipe. Callers that have ended count as not running.
    for (Caller* c : callers)
        if (Pump(*c)) ++running;
    return running;
}

bool DriveCallers(const std::vector<Caller*>& callers, std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    while (PumpRound(callers, 20) > 0) {
        // The limit is looked at between rounds, so it can be passed by about one 20 ms wait plus
        // the pumping.
        if (SteadyClock::now() < deadline) continue;
        for (Caller* c : callers) KillCaller(*c);
        return false;
    }
    return true;
}

void KillCaller(Caller& c) {
    if (c.Pid > 0 && c.Status == -1) {
        kill(c.Pid, SIGKILL);
        // After SIGKILL the wait is short, and it leaves Status and Usage filled in. Calling
        // KillCaller again is harmless, since both conditions are then false.
        Reap(c, true);
    }
    if (c.Running()) CloseLine(c);
}

ModuleHost::ModuleHost(int players, int16_t level, int32_t gold) {
    for (int p = 0; p < players; ++p)
        Records.push_back(MakeHostRecord("Knight" + std::to_string(p), level, gold));
    WritePlayerFile(HostDir.File("PLAYER.DAT"), Records);
    for (int p = 0; p < players; ++p) WriteDropFile(p);
}

Launch ModuleHost::LaunchFor(int player, const std::string& seed) const {
    Launch l;
    l.Program = Program();
    l.HostDir = HostDir.Path;
    l.Node = player + 1;
    l.Seed = seed;
    return l;
}

void ModuleHost::WriteDropFile(int player, int minutes) const {
    WriteWholeFile(HostDir.File("INFO." + std::to_string(player + 1)),
                   MakeDropFile(player, minutes, 1));
}

std::string ModuleHost::Daily() const {
    return ReadWholeFile(ModuleDir.File("osplayer.dat"));
}

DailyRecord ModuleHost::DailyOf(const std::string& daily, int player) const {
    DailyRecord r{};
    // A file too short for the player's record gives a zeroed one. Player 2 has bytes 58 to 86, so
    // at least 87 are needed.
    if (daily.size() >= size_t(29 * (player + 1))) std::memcpy(&r, daily.data() + 29 * player, 29);
    return r;
}

std::vector<std::string> ModuleHost::Leftovers() const {
    std::vector<std::string> extra;
    for (const auto& e : fs::directory_iterator(ModuleDir.Path)) {
        const std::string name = e.path().filename().string();
        if (name != "ostrel" && name != "OSTRTEXT.DAT" && name != "wishlist.dat" &&
            name != "osplayer.dat" && name != "templist.dat" && name != "ostrtime.dat" &&
            name != "ostrel.log")
            extra.push_back(name);
    }
    // The drop file is rewritten beside itself in the host directory.
    for (const auto& e : fs::directory_iterator(HostDir.Path)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp") != std::string::npos) extra.push_back(name);
    }
    return extra;
}

void ExpectWholeDailyFile(const std::string& bytes, const std::string& when) {
    // 4350 bytes are 150 records of 29. A wrong size returns from here at once, before the loop
    // could copy from beyond the end; the other checks only record failures.
    ASSERT_EQ(bytes.size(), 4350u) << when;
    for (int k = 0; k < DailyRecordCount; ++k) {
        DailyRecord r;
        std::memcpy(&r, bytes.data() + 29 * k, 29);
        EXPECT_EQ(int{r.PlayerIndex}, k) << when;
        EXPECT_LE(int{r.Name[0]}, 20) << when;
    }
}

void WriteTodayStamp(const std::string& moduleDir) {
    // The file name is appended as it is, so `moduleDir` must end with a slash, as TempDir's Path
    // does.
    WriteWholeFile(moduleDir + "ostrtime.dat", std::to_string(DayStamp(GetDate())) + "\r\n");
}

std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b == '\n' || (b >= 32 && b < 127)) {
            out += char(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

namespace {
const char* const FakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
}

std::string FakeTimeUnusable() {
#ifdef __SANITIZE_ADDRESS__
    return "libfaketime preloaded ahead of the AddressSanitizer runtime stops the program";
#endif
    if (access(FakeTimeLibrary, R_OK) != 0) return "needs the faketime package";
    return "";
}

char ProcessState(pid_t pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold blanks or ')', so the last ')' is
    // the one that ends it. In "12 (a) b) S 1" the state is two characters after it: 'S'.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

std::vector<std::string> PreloadEnv(const std::vector<std::string>& libraries) {
    // The loader splits LD_PRELOAD at blanks and colons, which a build directory may hold: such
    // a library goes by a link of a name without them.
    static TempDir links;
    chmod(links.Path.c_str(), 0755);  // also for a node run as another user
    std::string preload;
    for (std::string library : libraries) {
        if (library.find_first_of(" \t:") != std::string::npos) {
            const std::string link = links.File(fs::path(library).filename().string());
            // The directory is shared by all calls in this process, so the link may already be
            // there from an earlier one.
            if (!fs::is_symlink(link)) fs::create_symlink(library, link);
            library = link;
        }
        preload += (preload.empty() ? "" : ":") + library;
    }
    // The inherited options go in front of the added one, so setting the variable here does not
    // lose them.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + preload, std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                         ":verify_asan_link_order=0"};
}

std::vector<std::string> FakeTimeEnv(const std::string& offsetFile, bool wallOnly) {
    // FAKETIME_NO_CACHE makes the library read the file again at each clock reading, so a test can
    // move time in a running program by rewriting it.
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + FakeTimeLibrary,
                                    "FAKETIME_TIMESTAMP_FILE=" + offsetFile, "FAKETIME_NO_CACHE=1"};
    if (wallOnly) env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    return env;
}
