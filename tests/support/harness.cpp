// The test harness: temporary directories, realistic host files, and the resets that put every
// subsystem back to the state at program start, so in-process runs do not leak into each other.
#include "support/harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

TempDir::TempDir() {
    char pattern[] = "/tmp/ostrel-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        // "/tmp/" also marks the failure: the destructor tests for it, so that it never removes
        // the whole of /tmp.
        Path = "/tmp/";
        return;
    }
    // The slash at the end lets file names be appended directly.
    Path = std::string(made) + "/";
}

TempDir::~TempDir() {
    if (Path == "/tmp/") return;
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Marks the test failed but lets it go on, with empty contents.
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string StripAnsi(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == 27 && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            // Skips to the byte that ends the sequence, and the loop's own ++i steps over that
            // one: ESC "[1;31mHi" gives "Hi". A sequence cut off by the end of the text is
            // dropped, while an ESC without '[' is kept.
            i += 2;
            while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
            continue;
        }
        out += bytes[i];
    }
    return out;
}

// CR is dropped wherever it stands, and empty lines are kept: "a\r\n\r\nb" gives "a", "" and "b".
// A newline at the very end adds no further line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

namespace {

// A length-prefixed string field; bytes after the text keep the pattern, as a real host leaves
// whatever an earlier, longer value left there.
void PutString(uint8_t* field, size_t capacity, const std::string& text) {
    // Text beyond `capacity` is cut. The field takes capacity + 1 bytes in all, the length byte
    // included.
    size_t n = text.size() < capacity ? text.size() : capacity;
    field[0] = static_cast<uint8_t>(n);
    std::memcpy(field + 1, text.data(), n);
}

// For places in the record written by byte offset; memcpy works there whatever the alignment.
template <typename T>
void PutAt(HostRecord& r, size_t offset, T value) {
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + offset, &value, sizeof value);
}

}  // namespace

// The values follow from the arguments so that tests can work them out: level 5 gives 55 of 75 hit
// points, strength 55 and experience 5037. `gold` may be at most 1,073,741,823, because its double
// must fit an int32_t.
HostRecord MakeHostRecord(const std::string& name, int16_t level, int32_t gold) {
    HostRecord r;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&r);
    // Fills the record with changing bytes (A0, A7, AE, ...) before the fields are set, so a byte
    // that should have been left alone but was cleared or shifted shows up in a comparison.
    for (int i = 0; i < HostRecordSize; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i * 7);
    PutString(r.Name, 20, name);
    PutString(r.RealName, 50, "Sir " + name + " of the Realm");
    r.HitPoints = static_cast<int16_t>(level * 11);
    r.HitPointsMax = static_cast<int16_t>(level * 15);
    PutAt<int16_t>(r, 80, level);  // weapon number
    PutString(bytes + 82, 20, "Broad Sword");
    r.ForestFights = 15;
    r.UserFights = 3;
    r.Gold = gold;
    r.BankGold = gold * 2;
    r.Strength = static_cast<int16_t>(level * 10 + 5);
    r.Charm = 12;
    r.Level = level;
    PutString(bytes + 131, 20, "Chain Mail");
    r.EmergencyClearA = 5;
    r.Gems = 4;
    r.Experience = level * 1000 + 37;
    r.EmergencyClearB = 1;
    return r;
}

void WritePlayerFile(const std::string& path, const std::vector<HostRecord>& records) {
    std::string bytes(records.size() * HostRecordSize, '\0');
    // Records lie back to back without a header, so record k starts at k * HostRecordSize. No
    // records give an empty file.
    if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
    WriteWholeFile(path, bytes);
}

HostRecord ReadPlayerRecord(const std::string& path, int index) {
    HostRecord r{};
    std::string bytes = ReadWholeFile(path);
    size_t at = static_cast<size_t>(index) * HostRecordSize;
    // The negative index is tested first, as it would have made `at` a huge number. On failure the
    // caller gets a zeroed record.
    if (index < 0 || bytes.size() < at + HostRecordSize) {
        ADD_FAILURE() << path << " has no record " << index;
        return r;
    }
    std::memcpy(&r, bytes.data() + at, HostRecordSize);
    return r;
}

std::string MakeDropFile(int player, int minutes, int port, int graphics, bool fossil) {
    DropInfo d{};
    d.PlayerNumber = static_cast<uint16_t>(player);
    d.GraphicsMode = static_cast<uint8_t>(graphics);
    d.MinutesLeft = minutes;
    d.Text6 = "Gawain";
    d.Text7 = "John";
    d.Text8 = "Smith";
    d.CommPort = static_cast<uint8_t>(port);
    // Port 0 stands for a local visit, which has no line and so no speeds.
    d.Number10 = port == 0 ? 0 : 14400;
    d.Number11 = port == 0 ? 0 : 38400;
    d.FossilFlag = fossil;
    d.Line13 = "REGISTERED";
    std::string text;
    for (const std::string& line : FormatDropFile(d)) text += line + "\r\n";
    return text;
}

void ResetAll() {
    // Comes first, so that the test line, drivers and clock set below are not undone by the
    // program's own start values.
    ProgramInit();
    MemoryLineReset();
    ComSetup.Drivers = {&MemoryLineDriver, &MemoryLineDriver};
    PlatformSetup.ConsoleStderrCopy = false;
    // 12 * 60 * 60 * 1000 = 43,200,000 ms after midnight: the clock is set to noon.
    UseTestClock(DosDate{1995, 3, 10}, 12LL * 60 * 60 * 1000);
}

namespace {

// The source tree, for the shipped data files.
std::filesystem::path SourceDirectory() {
#ifdef OSTREL_SOURCE_DIR
    return OSTREL_SOURCE_DIR;
#else
    // Three steps up from tests/support/harness.cpp: support, tests, then the root. If the
    // compiler was given a relative path, this holds only when run from the same directory.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
#endif
}

}  // namespace

Visit::Visit() {
    ResetAll();
    std::error_code ec;
    std::filesystem::path data = SourceDirectory() / "data";
    if (std::filesystem::is_directory(data, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(data, ec)) {
            if (!entry.is_regular_file()) continue;
            // Errors go into `ec` and are not reported here; a file that was not copied shows only
            // when something needs it.
            std::filesystem::copy_file(
                entry.path(), std::filesystem::path(ModuleDir.Path) / entry.path().filename(),
                std::filesystem::copy_options::overwrite_existing, ec);
        }
    }
}

int Visit::Run() {
    // The same three arguments in the same order as StartCaller passes to a real process: program,
    // node, host directory.
    DoorSession.Args = {ModuleDir.Path + "ostrel", std::to_string(Node), HostDir.Path};
    return RunModule();
}

std::string Visit::Sent() const {
    return MemoryLineSent();
}

void StartDoorForTest(bool local, int32_t seconds) {
    ResetAll();
    Door.ModuleName = ModuleNameText;
    Door.ModuleVersion = ModuleVersionText;
    DoorSession.NodeText = "1";
    Door.NodeNumber = 1;
    // The drop file holds whole minutes while the callback returns the exact seconds: 90 gives
    // MinutesLeft 1 and a return value of 90.
    StartDoorLine({[local, seconds] {
                       Door.Drop =
                           ParseDropFile(SplitLines(MakeDropFile(0, seconds / 60, local ? 0 : 1)));
                       return seconds;
                   },
                   nullptr});
}

int RunBody(void (*body)()) {
    return RunProgram(body);
}

namespace {
// RunBody takes a plain function pointer, which a lambda with captures cannot become, so the body
// waits here for one without captures to call it. There is a single slot: a RunWhole inside a body
// would replace the one still running.
std::function<void()> PendingBody;
}  // namespace

int RunWhole(std::function<void()> body) {
    PendingBody = std::move(body);
    return RunBody([] { PendingBody(); });
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void TypeSlowly(const std::string& keys) {
    // The clock is read once and the keys are due one second apart from there: "abc" arrives after
    // 1, 2 and 3 seconds.
    const int64_t now = MillisSinceMidnight();
    for (size_t i = 0; i < keys.size(); ++i)
        MemoryLineFeedAt(now + 1000 * int64_t(i + 1), keys.substr(i, 1));
}

// Finds the smallest seed whose first draw of 100 is even and, unless `second` is negative, whose
// next draw of 2 equals it. Any other `second` must be a value RandomDraw(2) can give, or the
// search never ends. The generator is left past these draws, so seed it again with the result
// before use.
uint32_t QuietSeed(int second) {
    for (uint32_t s = 1;; ++s) {
        RandomSeed(s);
        if (RandomDraw(100) % 2 != 0) continue;
        if (second < 0 || RandomDraw(2) == second) return s;
    }
}

// GoogleTest wants letters and digits in the names of parameterized cases, so other characters go
// and the next word starts with a capital: "no carrier-1" gives "NoCarrier1". Labels that differ
// only in punctuation, like "a b" and "a-b", give the same name and cannot share a suite.
std::string CaseName(const std::string& label) {
    std::string name;
    bool wordStart = true;
    for (unsigned char c : label) {
        if (!std::isalnum(c)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
        wordStart = false;
    }
    return name.empty() ? "Empty" : name;
}

// Spells out what CaseName would drop, since here blanks and signs are what tells the cases apart:
// "-1 " gives "Minus1Blank", "$F" gives "HexF" and a carriage return "X0D".
std::string TypedName(const std::string& typed) {
    std::string name;
    for (unsigned char c : typed) {
        if (std::isalnum(c)) {
            name += static_cast<char>(c);
        } else if (c == ' ') {
            name += "Blank";
        } else if (c == '+') {
            name += "Plus";
        } else if (c == '-') {
            name += "Minus";
        } else if (c == '$') {
            name += "Hex";
        } else if (c == 8) {
            name += "Backspace";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "X%02X", c);
            name += hex;
        }
    }
    return name.empty() ? "Empty" : name;
}
