// ostrel --check NODE HOSTDIR: what a visit of the node would find, told on standard output
// without starting a visit and without writing any file. The paths come from the visit's own
// rules and the findings are told in the order the visit meets them, so the first problem
// named is the one that would stop it.
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/frame.h"

namespace {

struct CheckReport {
    std::string Problem;  // the first thing that would stop a visit; empty while none
    void Say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, format);
        std::vprintf(format, ap);
        va_end(ap);
        std::fputc('\n', stdout);
    }
    void Fail(const std::string& what) {
        if (Problem.empty()) Problem = what;
        Say("  ** %s", what.c_str());
    }
    void Note(const std::string& what) { Say("  -- %s", what.c_str()); }
};

// What the caller of the check may do with a path, as the visit would find it.
struct PathAccess {
    std::string Path;  // as found on disk (a DOS name in any case)
    bool Exists = false, IsDirectory = false, Read = false, Write = false;
    bool Hidden = false;  // a directory on the way may not be searched
};

bool MayAccess(const std::string& path, int mode) {
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

PathAccess Probe(const std::string& path, bool resolve = true) {
    PathAccess a;
    a.Path = resolve ? ResolvePath(path) : path;
    struct stat st;
    if (int rc = OsStat(a.Path, st)) {
        a.Hidden = rc == -EACCES;
        return a;
    }
    a.Exists = true;
    a.IsDirectory = S_ISDIR(st.st_mode);
    const int search = a.IsDirectory ? X_OK : 0;
    a.Read = MayAccess(a.Path, R_OK | search);
    a.Write = MayAccess(a.Path, W_OK | search);
    return a;
}

std::string AccessText(const PathAccess& a) {
    if (a.Hidden) return "cannot be looked at (a directory on the way may not be searched)";
    if (!a.Exists) return "absent";
    std::string kind = a.IsDirectory ? "directory" : "exists";
    if (a.Read && a.Write) return kind + ", can be read and written";
    if (a.Read) return kind + ", can be read, not written";
    if (a.Write) return kind + ", can be written, not read";
    return kind + ", can be neither read nor written";
}

std::string DirectoryOfPath(const std::string& path) {
    const std::string dir = DirectoryOf(path);
    return dir.empty() ? "./" : dir;
}

std::string FileSays(const std::string& name, const PathAccess& a) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-14s %s", name.c_str(), AccessText(a).c_str());
    return line;
}

// ---------------------------------------------------------------------------------------------
// The drop file, line by line.

enum class LineKind { Number, Text, Flag };
struct DropLineInfo {
    const char* Label;
    LineKind Kind;
};
const DropLineInfo DropLineInfos[14] = {
    {"player's record", LineKind::Number},
    {"graphics", LineKind::Number},
    {"RIP", LineKind::Flag},
    {"fairy", LineKind::Flag},
    {"minutes left", LineKind::Number},
    {"handle", LineKind::Text},
    {"first name", LineKind::Text},
    {"last name", LineKind::Text},
    {"com port", LineKind::Number},
    {"caller's bit rate", LineKind::Number},
    {"port's bit rate", LineKind::Number},
    {"line driver", LineKind::Flag},
    {"registration", LineKind::Text},
    {"clean mode", LineKind::Flag},
};

void TellDropFile(CheckReport& r, const std::vector<std::string>& raw, const DropInfo& d) {
    const std::vector<std::string> parsed = FormatDropFile(d);
    for (size_t i = 0; i < 14; ++i) {
        const DropLineInfo& info = DropLineInfos[i];
        std::string note;
        if (i >= raw.size()) {
            note = "missing";
        } else if (raw[i].empty()) {
            note = "empty";
        } else if (info.Kind != LineKind::Text && raw[i] != parsed[i]) {
            note = "read \"" + raw[i] + "\"";
        }
        if (info.Kind == LineKind::Number && parsed[i] == "0")
            note += note.empty() ? "reads as 0" : ", reads as 0";
        if (note.empty())
            r.Say("  %2zu %-18s %s", i + 1, info.Label, parsed[i].c_str());
        else
            r.Say("  %2zu %-18s %-24s  <- %s", i + 1, info.Label, parsed[i].c_str(), note.c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// The line and the operator's screen.

std::string DescriptorText(int fd) {
    struct stat st;
    if (OsFstat(fd, st) != 0) return "not open";
    char target[PATH_MAX] = "";
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) target[n] = '\0';
    if (isatty(fd)) return std::string("terminal ") + target;
    if (S_ISFIFO(st.st_mode)) return "pipe";
    if (S_ISSOCK(st.st_mode)) {
        int type = 0;
        socklen_t len = sizeof type;
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
        return type == SOCK_STREAM ? "socket (stream)" : "socket";
    }
    if (S_ISREG(st.st_mode)) return std::string("regular file ") + target;
    return std::string("device ") + target;
}

void TellLine(CheckReport& r) {
    if (!SettleLine()) {
        r.Say("Line: port %d", Door.Drop.CommPort);
        r.Fail("the com port (line 9) is past 8: the visit ends at once");
        return;
    }
    if (Door.LocalMode) {
        r.Say("Line: local (port 0): no caller, nothing is sent");
    } else if (Door.CommMethod == CommFossil) {
        r.Say("Line: FOSSIL, standard input and output (port %d is shown only)",
              Door.PortIndex + 1);
        const std::string in = DescriptorText(0), out = DescriptorText(1);
        r.Say("  standard input  %s", in.c_str());
        r.Say("  standard output %s", out.c_str());
        r.Say("  (as this check was started; the BBS hands each visit its own)");
        if (in == "not open" || out == "not open")
            r.Fail("standard input or output is not open: there is no caller's line");
    } else {
        const std::string device = SerialLineDevice(Door.PortIndex);
        const std::string name = "OSTREL_COM" + std::to_string(Door.PortIndex + 1);
        r.Say("Line: serial device %s (port %d%s)", device.c_str(), Door.PortIndex + 1,
              std::getenv(name.c_str()) != nullptr ? (", from " + name).c_str() : "");
        PathAccess a = Probe(device, false);
        r.Say("  %s", AccessText(a).c_str());
        if (!a.Exists || !a.Read || !a.Write)
            r.Fail(device +
                   " cannot be opened for reading and writing: the visit says \"Async "
                   "Structure was NOT initialized properly!\"");
    }
    const int tty = ChooseOperatorTerminal();
    if (tty == 0) {
        r.Say("Operator's screen: the %s on standard input", DescriptorText(0).c_str());
    } else if (tty > 0) {
        r.Say("Operator's screen: /dev/tty, %s", DescriptorText(tty).c_str());
        (void)OsClose(tty);
    } else {
        r.Say("Operator's screen: headless (console messages go to standard error)");
    }
    const LineSettings s = LineSettingsFromEnvironment();
    r.Say("Caller's settings: OSTREL_TELNET %s, OSTREL_CHARSET %s",
          s.Telnet ? "on (telnet on the line)" : "off (bytes as they are)",
          s.Utf8          ? "utf-8 (CP437 turned into UTF-8)"
          : s.AutoCharset ? "auto (a cursor probe at start-up tells UTF-8 from CP437)"
                          : "unset (CP437)");
}

// ---------------------------------------------------------------------------------------------
// The host's files.

void TellPlayerFile(CheckReport& r) {
    PathAccess a = Probe(Door.HostRecordPath);
    r.Say("%s", FileSays("PLAYER.DAT", a).c_str());
    if (!a.Exists) return r.Fail(a.Path + " is missing: the visit stops with Runtime error 2");
    if (!a.Read || !a.Write)
        return r.Fail(a.Path + " must be readable and writable: Runtime error 5");
    struct stat st;
    if (OsStat(a.Path, st) != 0) return r.Fail(a.Path + " cannot be looked at: Runtime error 5");
    const int64_t records = st.st_size / HostRecordSize;
    const int number = Door.Drop.PlayerNumber;
    r.Say("  player's record %d of %lld records (%lld bytes)", number,
          static_cast<long long>(records), static_cast<long long>(st.st_size));
    if (number >= records)
        return r.Fail("the player's record " + std::to_string(number) +
                      " is past the end of PLAYER.DAT: Runtime error 100");
    HostRecord record;
    int fd = OsOpen(a.Path, O_RDONLY);
    bool read = fd >= 0 && OsSeek(fd, static_cast<int64_t>(number) * HostRecordSize) == 0 &&
                OsRead(fd, &record, sizeof record) == HostRecordSize;
    if (fd >= 0) (void)OsClose(fd);
    if (!read) return r.Fail("the player's record cannot be read: Runtime error 100");
    HostPlayerRecord = record;
    r.Say("  handle \"%s\", level %d", HostName().c_str(), record.Level);
}

// The drop file is replaced at the end beside the one it links to, or rewritten in place when
// its directory takes no new file but the file itself may be written.
void TellDropRewrite(CheckReport& r) {
    const std::string target = DropFileWriteTarget();
    PathAccess dir = Probe(DirectoryOfPath(target), false);
    PathAccess file = Probe(target, false);
    r.Say("Drop file written back to %s", target.c_str());
    r.Say("  %-14s %s", DirectoryOfPath(target).c_str(), AccessText(dir).c_str());
    if (file.Exists && !file.Write)
        return r.Fail(
            "the drop file cannot be written back (it is read-only): the visit ends with \"The "
            "INFO.* file was ** NOT ** found!!!\"");
    if (!dir.Write && !file.Exists)
        return r.Fail(
            "the drop file cannot be written back (its directory cannot be written): the visit "
            "ends with \"The INFO.* file was ** NOT ** found!!!\"");
    if (!dir.Write) r.Say("  the directory takes no new file: the drop file is rewritten in place");
}

// ---------------------------------------------------------------------------------------------
// The module's files, the lock and the day.

std::string FirstLine(const std::string& path) {
    TextReader t;
    std::string line;
    int error = DosOk;
    if (TextOpen(t, path) == DosOk && !TextReadLine(t, line, 80, &error)) line.clear();
    TextClose(t);
    return line;
}

// True when the daily reset is due.
bool TellDayStamp(CheckReport& r, const PathAccess& stamp) {
    const uint16_t today = DayStamp(GetDate());
    if (!stamp.Exists) {
        r.Say("Day stamp: no ostrtime.dat, so a daily reset is due (today's stamp %u)", today);
        return true;
    }
    const std::string held = FirstLine(stamp.Path);
    const bool due = held != std::to_string(today);
    r.Say("Day stamp: ostrtime.dat holds \"%s\", today's is %u: %s", held.c_str(), today,
          due ? "a daily reset is due" : "no reset today");
    if (due && !stamp.Write) r.Fail(stamp.Path + " cannot be written: Runtime error 5");
    return due;
}

void TellDailyRecord(CheckReport& r, const PathAccess& daily, bool resetDue) {
    const int number = Door.Drop.PlayerNumber;
    bool found = false;
    if (!daily.Exists || resetDue) {
        r.Say("Daily record: osplayer.dat is made anew with %d records", DailyRecordCount);
        found = number < DailyRecordCount;
    } else {
        std::vector<DailyRecord> records(std::max<size_t>(DailyRecordCount, number + 1));
        int fd = OsOpen(daily.Path, O_RDONLY);
        long got = fd >= 0 ? OsRead(fd, records.data(), records.size() * sizeof(DailyRecord)) : -1;
        if (fd >= 0) (void)OsClose(fd);
        records.resize(got > 0 ? size_t(got) / sizeof(DailyRecord) : 0);
        if (records.empty()) return r.Fail(daily.Path + " is empty: Runtime error 100");
        for (const DailyRecord& d : records) found = found || d.PlayerIndex == number;
        r.Say("Daily record: osplayer.dat has %zu records", records.size());
    }
    if (!found)
        r.Note("no daily record for player " + std::to_string(number) +
               ": the visit says \"Something is wrong, I cannot find everything I need\"");
}

void TellModuleFiles(CheckReport& r) {
    const std::string& dir = Door.ProgramDirectory;
    PathAccess d = Probe(dir.empty() ? "./" : dir, false);
    r.Say("Module directory %s: %s", dir.c_str(), AccessText(d).c_str());
    PathAccess text = Probe(dir + "OSTRTEXT.DAT");
    r.Say("%s", FileSays("OSTRTEXT.DAT", text).c_str());
    if (!text.Exists) r.Fail(text.Path + " is missing: the visit stops with Runtime error 2");
    if (text.Exists && !text.Read) r.Fail(text.Path + " cannot be read: Runtime error 5");
    if (!d.Write)
        r.Fail(
            "the module directory cannot be written (the lock and the daily files are made "
            "there): Runtime error 5");
    const LockFinding lock = ProbeLock();
    if (!lock.Present) {
        r.Say("  %-14s absent", "wait (lock)");
    } else if (lock.Abandoned) {
        r.Say("  %-14s stale (its holder is gone), unchanged for %lld s", "wait (lock)",
              static_cast<long long>(lock.AgeSeconds));
        r.Note("a node left the lock behind: the visit takes it over");
    } else {
        r.Say("  %-14s held, changed %lld s ago", "wait (lock)",
              static_cast<long long>(lock.AgeSeconds));
        r.Note("another node holds the lock: the visit waits until it is released");
    }
    PathAccess stamp = Probe(dir + "ostrtime.dat");
    r.Say("%s", FileSays("ostrtime.dat", stamp).c_str());
    if (stamp.Exists && !stamp.Read) r.Fail(stamp.Path + " cannot be read: Runtime error 5");
    PathAccess daily = Probe(DailyFilePath());
    r.Say("%s", FileSays("osplayer.dat", daily).c_str());
    if (daily.Exists && !daily.Read) r.Fail(daily.Path + " cannot be read: Runtime error 5");
    PathAccess temp = Probe(dir + "templist.dat");
    r.Say("%s", FileSays("templist.dat", temp).c_str());
    const bool resetDue = TellDayStamp(r, stamp);
    if (temp.Exists && !temp.Write && !resetDue)
        r.Fail(temp.Path + " cannot be written: Runtime error 5");
    if (!daily.Exists || daily.Read) TellDailyRecord(r, daily, resetDue);
    PathAccess wishes = Probe(dir + "wishlist.dat");
    r.Say("%s", FileSays("wishlist.dat", wishes).c_str());
    if (!wishes.Exists || !wishes.Read)
        r.Fail(wishes.Path + " cannot be read: Runtime error " + (wishes.Exists ? "5" : "2") +
               " at the icon");
    PathAccess log = Probe(dir + "ostrel.log");
    r.Say("%s", FileSays("ostrel.log", log).c_str());
    if ((log.Exists && !log.Write) || (!log.Exists && !d.Write))
        r.Note("ostrel.log cannot be written: visits go unlogged");
}

}  // namespace

int SetupCheck(int argc, char** argv) {
    CheckReport r;
    if (argc != 4) {
        std::fputs("Usage: ostrel --check NODE HOSTDIR\n", stdout);
        return 1;
    }
    std::string given = argv[0];
    for (int i = 1; i < argc; ++i) given += std::string(" ") + argv[i];
    r.Say("Command line: %s", given.c_str());
    Door.Args = {argv[0], argv[2], argv[3]};
    NameVisitPaths();
    int32_t node = 0;
    const bool nodeGood = ParseWholeNumber(Door.NodeText, node);
    r.Say("  module directory %s", Door.ProgramDirectory.c_str());
    r.Say("  node             %s", Door.NodeText.c_str());
    r.Say("  host directory   %s", Door.HostDirectory.c_str());
    if (!nodeGood) r.Fail("the node (parameter 1) is not a whole number: the visit ends at once");

    PathAccess host = Probe(Door.HostDirectory.empty() ? "./" : Door.HostDirectory, false);
    r.Say("Host directory %s: %s", Door.HostDirectory.c_str(), AccessText(host).c_str());
    std::vector<std::string> lines;
    const PathAccess drop = Probe(Door.DropFilePath);
    r.Say("Drop file %s: %s", drop.Path.c_str(), AccessText(drop).c_str());
    const bool dropRead = ReadDropLines(Door.DropFilePath, lines) == DosOk;
    if (dropRead) {
        Door.Drop = ParseDropFile(lines);
        TellDropFile(r, lines, Door.Drop);
        TellLine(r);
        r.Say("Host files in %s", Door.HostDirectory.c_str());
        TellPlayerFile(r);
        if (Door.Drop.MinutesLeft <= 0)
            r.Fail("no minutes left (line 5): the visit ends at once on the time limit");
    } else {
        r.Fail(
            "the drop file cannot be read: the visit says \"The INFO.* file was ** NOT ** "
            "found!!!\"");
    }
    TellModuleFiles(r);
    if (dropRead) TellDropRewrite(r);

    if (r.Problem.empty()) {
        r.Say("Ready: a visit can start.");
        return 0;
    }
    r.Say("NOT READY: %s", r.Problem.c_str());
    return 1;
}
