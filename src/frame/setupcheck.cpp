// ostrel --check NODE HOSTDIR: what a visit of the node would find, told on standard output
// without starting a visit, without writing any file and without waiting on any. The paths
// come from the visit's own rules and the findings are told in the order the visit meets them,
// so the first problem named is the one that would stop it. Nothing read is printed raw.
#include "frame/setupcheck.h"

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

// Formats into a fixed buffer, so a line is cut after 2047 bytes. The finished line is escaped as
// a whole, which lets callers pass file contents and paths through %s as they are; the line feed
// is added after that and stays a real one.
void CheckReport::Say(const char* format, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::fputs(Escaped(line).c_str(), stdout);
    std::fputc('\n', stdout);
}

// Only the first call sets Problem; later ones are printed but leave it alone. SetupCheck takes
// its verdict from Problem, so the order of the checks decides which one is named at the end.
void CheckReport::Fail(const std::string& what) {
    if (Problem.empty()) Problem = what;
    Say("  ** %s", what.c_str());
}

// Leaves Problem untouched, so a note does not change the exit code.
void CheckReport::Note(const std::string& what) {
    Say("  -- %s", what.c_str());
}

// Replaces each byte that ControlByte picks with a backslash, an x and two hex digits: an escape
// byte, 27, comes out as the four characters \x1B. Other bytes pass unchanged.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // char may be signed, and a byte of 128 or more would then reach the test and the hex
        // output as a negative number.
        const auto b = static_cast<uint8_t>(c);
        if (!ControlByte(b)) {
            out += c;
            continue;
        }
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", unsigned{b});
        out += code;
    }
    return out;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The drop file, line by line.

enum class LineKind { Number, Text, Flag };
// Kind decides what TellDropFile remarks on: a Text line is not compared with its parsed form, and
// only a Number line is marked for reading as 0.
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

// Formats the parsed values back into lines and compares them with the raw ones, which shows where
// the door understood something other than what was written. If a Number line "007" came back as
// "7", the note would be: read "007".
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
        // Added to an earlier note where there is one, so an absent number line that parses to 0
        // says "missing, reads as 0". A plain 0 in the file is marked too.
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
    // TellLine compares against this exact text to find a closed descriptor, so the two have to
    // change together.
    if (OsFstat(fd, st) != 0) return "not open";
    char target[PATH_MAX] = "";
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminating NUL, hence the byte kept back and the NUL set below. If it
    // fails, target stays the empty string and the kind is told without a name.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) target[n] = '\0';
    if (isatty(fd)) return std::string("terminal ") + target;
    if (S_ISFIFO(st.st_mode)) return "pipe";
    if (S_ISSOCK(st.st_mode)) {
        // Stays 0 if getsockopt fails, which gives the plain "socket" below.
        int type = 0;
        socklen_t len = sizeof type;
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
        return type == SOCK_STREAM ? "socket (stream)" : "socket";
    }
    if (S_ISREG(st.st_mode)) return std::string("regular file ") + target;
    return std::string("device ") + target;
}

// Needs Door.Drop filled in first. SettleLine has to succeed before the line's mode and port index
// are read; when it refuses the port, the operator's screen and the caller's settings are not told
// either.
void TellLine(CheckReport& r) {
    if (!SettleLine()) {
        r.Say("Line: port %d", Door.Drop.CommPort);
        r.Fail("the com port (line 9) is past 8: the visit ends at once");
        return;
    }
    if (Door.LocalMode) {
        r.Say("Line: local (port 0): no caller, nothing is sent");
    } else if (DoorSession.CommMethod == CommFossil) {
        // PortIndex counts from 0, so index 2 is shown as port 3.
        r.Say("Line: FOSSIL, standard input and output (port %d is shown only)",
              DoorSession.PortIndex + 1);
        const std::string in = DescriptorText(0), out = DescriptorText(1);
        r.Say("  standard input  %s", in.c_str());
        r.Say("  standard output %s", out.c_str());
        r.Say("  (as this check was started; the BBS hands each visit its own)");
        if (in == "not open" || out == "not open")
            r.Fail("standard input or output is not open: there is no caller's line");
    } else {
        const std::string device = SerialLineDevice(DoorSession.PortIndex);
        const std::string name = "OSTREL_COM" + std::to_string(DoorSession.PortIndex + 1);
        // The joined ", from" text is a temporary that lives until this call ends; its pointer
        // must not be kept in a variable beyond the statement.
        r.Say("Line: serial device %s (port %d%s)", device.c_str(), DoorSession.PortIndex + 1,
              std::getenv(name.c_str()) != nullptr ? (", from " + name).c_str() : "");
        PathAccess a = Probe(device, false);
        r.Say("  %s", AccessText(a).c_str());
        if (!a.Exists || !a.Read || !a.Write)
            r.Fail(device +
                   " cannot be opened for reading and writing: the visit says \"Async "
                   "Structure was NOT initialized properly!\"");
    }
    // 0 stands for standard input, which stays open; a positive result is a descriptor to describe
    // and then close here; a negative one means no terminal.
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
    const char* charset = std::getenv("OSTREL_CHARSET");
    r.Say("Caller's settings: OSTREL_TELNET %s, OSTREL_CHARSET %s",
          s.Telnet ? "on (telnet on the line)" : "off (bytes as they are)",
          s.Utf8          ? "utf-8 (CP437 turned into UTF-8)"
          : s.AutoCharset ? "auto (a cursor probe at start-up tells UTF-8 from CP437)"
          : charset != nullptr && *charset != '\0' ? "CP437"
                                                   : "unset (CP437)");
    // A setting that was not understood counts as a problem and makes the check end with 1.
    const std::string unknown = LineSettingsNotUnderstood();
    if (!unknown.empty()) r.Fail(unknown);
}

}  // namespace

int SetupCheck(int argc, char** argv) {
    CheckReport r;
    // The program's name, --check, NODE and HOSTDIR make four.
    if (argc != 4) {
        std::fputs("Usage: ostrel --check NODE HOSTDIR\n", stdout);
        return 1;
    }
    std::string given = argv[0];
    for (int i = 1; i < argc; ++i) given += std::string(" ") + argv[i];
    r.Say("Command line: %s", given.c_str());
    // Leaves --check out, so the node and the host directory stand at positions 1 and 2 as in a
    // visit's own command line: "ostrel --check 3 /lord/" is stored as ostrel, 3, /lord/. This has
    // to come before NameVisitPaths.
    DoorSession.Args = {argv[0], argv[2], argv[3]};
    NameVisitPaths();
    int32_t node = 0;
    // Only whether the text parses matters here. A bad node is recorded and the check goes on, so
    // one run shows the other findings as well.
    const bool nodeGood = ParseWholeNumber(DoorSession.NodeText, node);
    r.Say("  module directory %s", DoorSession.ProgramDirectory.c_str());
    r.Say("  node             %s", DoorSession.NodeText.c_str());
    r.Say("  host directory   %s", DoorSession.HostDirectory.c_str());
    if (!nodeGood) r.Fail("the node (parameter 1) is not a whole number: the visit ends at once");

    // An empty host directory means the current one, which needs a name to be probed. The result
    // is only told; the files inside decide whether a visit can run.
    PathAccess host =
        Probe(DoorSession.HostDirectory.empty() ? "./" : DoorSession.HostDirectory, false);
    r.Say("Host directory %s: %s", DoorSession.HostDirectory.c_str(), AccessText(host).c_str());
    std::vector<std::string> lines;
    const PathAccess drop = Probe(DoorSession.DropFilePath);
    r.Say("Drop file %s: %s", drop.Path.c_str(), AccessText(drop).c_str());
    const bool dropUsable =
        !FailUnusable(r, drop, "the visit says \"The INFO.* file was ** NOT ** found!!!\"");
    // Tried only on a usable file. One that fails the probe has its problem recorded by then,
    // while one that passes but does not read gets its own message below.
    const bool dropRead = dropUsable && ReadDropLines(DoorSession.DropFilePath, lines) == DosOk;
    if (dropRead) {
        // Has to precede the calls below, since TellLine takes the port from Door.Drop and the
        // time test its minutes.
        Door.Drop = ParseDropFile(lines);
        TellDropFile(r, lines, Door.Drop);
        TellLine(r);
        r.Say("Host files in %s", DoorSession.HostDirectory.c_str());
        TellPlayerFile(r);
        if (Door.Drop.MinutesLeft <= 0)
            r.Fail("no minutes left (line 5): the visit ends at once on the time limit");
    } else if (dropUsable) {
        r.Fail(
            "the drop file cannot be read: the visit says \"The INFO.* file was ** NOT ** "
            "found!!!\"");
    }
    // Does not depend on the drop file, so the module's own files are told even when that one is
    // absent.
    TellModuleFiles(r);
    if (dropRead) TellDropRewrite(r);

    if (r.Problem.empty()) {
        r.Say("Ready: a visit can start.");
        return 0;
    }
    r.Say("NOT READY: %s", r.Problem.c_str());
    return 1;
}
