// The drop file INFO.<node> of any bytes: parsed straight from its lines, and read from disk,
// written back and read again. What the door writes back must read as what it read.
#include <vector>

#include "fuzz.h"
#include "support/harness.h"

namespace {

std::vector<std::string> FirstRead, SecondRead;

void ReadWriteRead() {
    ReadDropFile();
    FirstRead = FormatDropFile(Door.Drop);
    WriteDropFile();
    ReadDropFile();
    SecondRead = FormatDropFile(Door.Drop);
}

std::vector<std::string> SplitLines(const uint8_t* data, size_t size) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size && lines.size() <= 16; ++i) {
        if (data[i] == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(static_cast<char>(data[i]));
        }
    }
    return lines;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size) {
    std::vector<std::string> direct = FormatDropFile(ParseDropFile(SplitLines(data, size)));
    FuzzCheck(FormatDropFile(ParseDropFile(direct)) == direct, "drop file lines do not round-trip");

    FuzzStartDoor("");
    DoorSession.DropFilePath = FuzzWriteScratch("INFO.1", data, size);
    FirstRead.clear();
    SecondRead.clear();
    int code = RunProgram(ReadWriteRead);
    FuzzCheck(code == 0, "reading the drop file ended the run");
    FuzzCheck(!FirstRead.empty() && FirstRead == SecondRead,
              "the drop file written back reads differently");
    return 0;
}
