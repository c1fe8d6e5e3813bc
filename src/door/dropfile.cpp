// The command line and the node's drop file INFO.<node>. The drop file is rewritten through
// ReplaceFile, so a failed write-back never leaves the host's file worse than it was, and a node
// file the door may write in a LORD directory it may not is rewritten in place; a drop file of
// any bytes at all is read without harm.
#include <cstdlib>

#include "door/door.h"

namespace {

[[noreturn]] void ShowUsage();
// The drop file's failure screen; `refused` puts the file's refusal (FileLayer.Refusal) above it.
[[noreturn]] void DropFileFailure(bool refused = false);

constexpr int DropFileLines = 14;
constexpr size_t DropLineMax = 255;
constexpr char DosEndOfFile = '\x1a';  // Ctrl-Z

// A drop file number: anything that is not a whole number reads as 0.
int32_t NumberOrZero(const std::string& text) {
    int32_t value = 0;
    ParseWholeNumber(text, value);
    return value;
}

std::string DirectoryOfRunningProgram() {
    std::string path;
    if (OsRealPath("/proc/self/exe", path) != 0) return "";
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

std::string NormaliseDirectory(const std::string& path) {
    if (path.empty() || path.back() == '/' || path.back() == ':') return path;
    return path + "/";
}

namespace {

void NameProgramDirectory() {
    std::string program = DoorSession.Args.empty() ? "" : DoorSession.Args[0];
    size_t slash = program.rfind('/');
    DoorSession.ProgramDirectory =
        slash == std::string::npos ? DirectoryOfRunningProgram() : program.substr(0, slash + 1);
}

void NameHostPaths() {
    DoorSession.HostDirectory = NormaliseDirectory(DoorSession.Args[2]);
    DoorSession.HostRecordPath = DoorSession.HostDirectory + "PLAYER.DAT";
    DoorSession.DropFilePath = DoorSession.HostDirectory + "INFO." + DoorSession.NodeText;
}

}  // namespace

void NameVisitPaths() {
    NameProgramDirectory();
    if (DoorSession.Args.size() < 3) return;
    DoorSession.NodeText = DoorSession.Args[1];
    NameHostPaths();
}

void ReadCommandLine() {
    NameProgramDirectory();
    if (DoorSession.Args.size() < 3) ShowUsage();
    DoorSession.NodeText = DoorSession.Args[1];
    int32_t node = 0;
    if (!ParseWholeNumber(DoorSession.NodeText, node)) {
        NoteVisitEnd(VisitEnd::BadCommandLine);
        Halt(0);
    }
    // A big BBS may run node 300: its own INFO file, the number shown held to one byte.
    Door.NodeNumber = static_cast<uint8_t>(node < 0 ? 0 : (node > 255 ? 255 : node));
    NameHostPaths();
}

int ReadDropLines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    TextReader reader;
    int error = TextOpen(reader, path);
    if (error != DosOk) return error;
    std::string line;
    while (lines.size() < DropFileLines && TextReadLine(reader, line, DropLineMax, &error)) {
        if (error != DosOk) break;
        // A DOS editor's end-of-file mark: what follows it is not the file's.
        const size_t mark = line.find(DosEndOfFile);
        lines.push_back(line.substr(0, mark));
        if (mark != std::string::npos) break;
    }
    int closeError = TextClose(reader);
    if (error != DosOk) return error;
    // Cut short: a drop file past any sane size.
    if (closeError == DosOk && reader.Cut) return DosReadPastEnd;
    return closeError;
}

void ReadDropFile() {
    std::vector<std::string> lines;
    if (ReadDropLines(DoorSession.DropFilePath, lines) != DosOk)
        DropFileFailure(!FileLayer.Refusal.empty());
    Door.Drop = ParseDropFile(lines);
    DoorSession.DropFileRead = true;
}

DropInfo ParseDropFile(const std::vector<std::string>& lines) {
    std::string l[DropFileLines];
    for (size_t i = 0; i < DropFileLines && i < lines.size(); ++i)
        l[i] = lines[i].substr(0, DropLineMax);
    DropInfo d{};
    d.PlayerNumber = static_cast<uint16_t>(NumberOrZero(l[0]));
    d.GraphicsMode = static_cast<uint8_t>(NumberOrZero(l[1]));
    d.RipFlag = l[2] == "RIP YES";
    d.FairyFlag = l[3] == "FAIRY YES";
    d.MinutesLeft = NumberOrZero(l[4]);
    d.Text6 = l[5];
    d.Text7 = l[6];
    d.Text8 = l[7];
    d.CommPort = static_cast<uint8_t>(NumberOrZero(l[8]));
    d.Number10 = NumberOrZero(l[9]);
    d.Number11 = NumberOrZero(l[10]);
    d.FossilFlag = l[11] == "FOSSIL";
    d.Line13 = l[12];
    d.CleanModeFlag = l[13] == "CLEAN MODE ON";
    return d;
}

std::vector<std::string> FormatDropFile(const DropInfo& d) {
    return {std::to_string(d.PlayerNumber),
            std::to_string(d.GraphicsMode),
            d.RipFlag ? "RIP YES" : "RIP NO",
            d.FairyFlag ? "FAIRY YES" : "FAIRY NO",
            std::to_string(d.MinutesLeft),
            d.Text6,
            d.Text7,
            d.Text8,
            std::to_string(d.CommPort),
            std::to_string(d.Number10),
            std::to_string(d.Number11),
            d.FossilFlag ? "FOSSIL" : "INTERNAL",
            d.Line13,
            d.CleanModeFlag ? "CLEAN MODE ON" : "CLEAN MODE OFF"};
}

std::string DropFileWriteTarget() {
    return ReplaceFileTarget(DoorSession.DropFilePath);
}

void WriteDropFile() {
    std::string text;
    for (const std::string& line : FormatDropFile(Door.Drop)) text += line + "\r\n";
    const std::string refusedBefore = FileLayer.Refusal;
    FileLayer.Refusal.clear();
    const int error = ReplaceFile(DoorSession.DropFilePath, text);
    if (FileLayer.Refusal.empty()) FileLayer.Refusal = refusedBefore;
    if (error != DosOk) DropFileFailure(FileLayer.Refusal != refusedBefore);
    DoorSession.DropFileWritten = true;
}

namespace {

[[noreturn]] void ShowUsage() {
    NoteVisitEnd(VisitEnd::BadCommandLine);
    ScreenClear();
    ConsoleMessageLn("**** One or more of the required param strings are missing!!!! ****");
    ConsoleMessageLn("Make sure the following lines are in your 3RDPARTY.DAT file.");
    ConsoleMessageLn("Proper usage for this file is :");
    ConsoleMessageLn(Door.ModuleName + " * C:\\LORDs\\Directory");
    ConsoleMessageLn("");
    Delay(1500);
    Halt(0);
}

[[noreturn]] void DropFileFailure(bool refused) {
    if (DoorSession.DropFileRead)
        DoorSession.DropWriteFailed = true;
    else
        NoteVisitEnd(VisitEnd::BadDropFile);
    if (refused) ConsoleMessageLn(FileLayer.Refusal);
    ConsoleMessageLn("The INFO.* file was ** NOT ** found!!!");
    Delay(1500);
    Halt(0);
}

}  // namespace
