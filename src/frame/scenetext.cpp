// The scene text file OSTRTEXT.DAT and the little page helpers every scene uses. The file is
// read afresh on each call so an operator's edit shows on the next screen.
#include <string>

#include "frame/frame.h"

namespace {

constexpr size_t TextLineMax = 255;
constexpr const char* SectionMarker = "@#";
// The operator's own screens may run long; past this the file is damaged, not long.
constexpr size_t SceneTextLimit = 1024 * 1024;

bool ReadTextLine(TextReader& t, std::string& line) {
    int error = DosOk;
    bool got = TextReadLine(t, line, TextLineMax, &error);
    if (error != DosOk) RunError(error);
    return got;
}

}  // namespace

void ShowTextSection(const std::string& name) {
    TextReader t;
    int error = TextOpen(t, DoorSession.ProgramDirectory + "OSTRTEXT.DAT", SceneTextLimit);
    if (error != DosOk) RunError(error);
    const std::string start = SectionMarker + name;
    std::string line;
    while (ReadTextLine(t, line)) {
        if (line.compare(0, start.size(), start) != 0) continue;
        while (ReadTextLine(t, line) && line.find(SectionMarker) == std::string::npos) {
            PrintLn(line);
        }
        break;
    }
    error = TextClose(t);
    if (error != DosOk) RunError(error);
}

void BlankLine() {
    PrintLn("");
}

void PauseForMore() {
    BlankLine();
    Print("`0<`2MORE`0>`2 ");
    GetKey();
    BlankLine();
    BlankLine();
}

void WishPrompt() {
    Print("`2What is your wish, `0");
    Print(HostName());
    Print("`2? ");
}
