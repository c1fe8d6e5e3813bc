// ostrel.log in the module's directory: one line for each visit and each daily reset, for the
// sysop. Every line is one write to a file opened anew with O_APPEND, so lines of nodes ending
// at once never interleave and a log moved away is simply started again. Nothing here may
// change how a visit goes: every failure is ignored.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "door/door.h"
#include "platform/oslayer.h"

namespace {

const char* EndText(VisitEnd end) {
    switch (end) {
        case VisitEnd::LeftChapel:
            return "left the chapel";
        case VisitEnd::LeftAtDoor:
            return "left at the door";
        case VisitEnd::Kicked:
            return "kicked by the operator";
        case VisitEnd::KeyboardTimeout:
            return "keyboard timeout";
        case VisitEnd::TimeLimit:
            return "time limit";
        case VisitEnd::CarrierLost:
            return "carrier lost";
        case VisitEnd::HangupSignal:
            return "hang-up signal";
        case VisitEnd::BadCommandLine:
            return "bad command line";
        case VisitEnd::BadDropFile:
            return "drop file not read";
        case VisitEnd::BadPort:
            return "bad port in the drop file";
        case VisitEnd::LineNotOpened:
            return "line not opened";
        case VisitEnd::Unknown:
            break;
    }
    return "ended";
}

// Every byte a terminal would act on, from a name, a path or the node, shown as '?', so a
// sysop's `cat ostrel.log` shows the line as it is.
std::string OneLogLine(std::string line) {
    for (char& c : line)
        if (ControlByte(static_cast<uint8_t>(c))) c = '?';
    return line;
}

// A name from the host's files, free of the quotes around it.
std::string Quoted(const std::string& name) {
    std::string s = "\"";
    for (char c : name) s += c == '"' ? '\'' : c;
    return s + "\"";
}

// The wall clock's local date and time, read together: the visit's own clock goes on from its
// start through a step of the wall clock, and would put a line hours or a day off.
std::string Stamp() {
    const LocalReading now = Os.LocalTime(Os.WallMs());
    const DosDate d = now.Date;
    const int64_t s = now.Millis / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02d:%02d:%02d", unsigned{d.Year},
                  unsigned{d.Month}, unsigned{d.Day}, int(s / 3600), int(s / 60 % 60), int(s % 60));
    return text;
}

void Append(const std::string& line) {
    if (DoorSession.ProgramDirectory.empty()) return;
    const std::string path = ResolvePath(DoorSession.ProgramDirectory + "ostrel.log");
    // A regular file only: a FIFO to a logger that has gone would hold the open until a reader
    // came, and another user's link would have our lines written where it points.
    const int fd = OpenFollowingAllowedLinks(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return;
    const std::string text = Stamp() + " " + OneLogLine(line) + "\n";
    (void)OsWrite(fd, text.data(), text.size());
    (void)OsClose(fd);
}

}  // namespace

void NoteVisitEnd(VisitEnd end) {
    if (DoorSession.End == VisitEnd::Unknown) DoorSession.End = end;
}

namespace {

// The node, and the player once the drop file is read.
std::string WhoLine() {
    std::string line = "node " + (DoorSession.NodeText.empty() ? "-" : DoorSession.NodeText);
    if (DoorSession.DropFileRead) {
        const std::string name =
            HostPlayerRecord.Name[0] != 0 ? HostName() : Door.Drop.Text6.substr(0, 40);
        line += " player " + std::to_string(Door.Drop.PlayerNumber) + " " + Quoted(name);
    }
    return line;
}

}  // namespace

void LogVisitNote(const std::string& note) {
    if (!note.empty()) Append(WhoLine() + ": " + note);
}

namespace {

std::string VisitLogLine(int exitCode) {
    std::string line = WhoLine();
    if (DoorSession.DropFileRead) {
        line += " minutes " + std::to_string(DoorSession.MinutesAtEntry) + " -> " +
                (DoorSession.DropFileWritten ? std::to_string(Door.Drop.MinutesLeft) : "-");
    }
    line += ": ";
    if (DoorSession.End == VisitEnd::Unknown && ExitChain.RunErrorCode != 0) {
        line += "runtime error " + std::to_string(ExitChain.RunErrorCode);
    } else {
        line += EndText(DoorSession.End);
        if (ExitChain.RunErrorCode != 0)
            line += ", then runtime error " + std::to_string(ExitChain.RunErrorCode);
    }
    if (DoorSession.DropWriteFailed) line += ", drop file not written back";
    if (!FileLayer.Refusal.empty()) line += " (" + FileLayer.Refusal + ")";
    return line + ", exit " + std::to_string(exitCode);
}

}  // namespace

void LogVisit(int exitCode) {
    Append(VisitLogLine(exitCode));
}

void LogDailyReset() {
    LogNodeEvent("daily reset");
}

void LogNodeEvent(const std::string& what) {
    Append("node " + DoorSession.NodeText + ": " + what);
}
