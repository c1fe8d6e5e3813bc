// The shared door node of the end-to-end tests of the real program: its host files, its start
// on a line, and the checks of the drop file and the player's record after a run.
#include "e2e/door_node.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/watch.h"

// The order of these fourteen lines is fixed: ExpectDropRewritten reads the minutes at index 4 and
// the RIP line at index 2, so a line put in before them breaks it. The first line is the index of
// the player's record, and only the twelfth depends on the kind of line.
std::vector<std::string> HostDropLines(LineKind kind) {
    return {std::to_string(Player),
            "3",
            "rip no",
            "FAIRY NO",
            "30",
            "Gawain",
            "John",
            "Smith",
            "1",
            "14400",
            "38400",
            kind == LineKind::Pty ? "INTERNAL" : "FOSSIL",
            "REGISTERED",
            "CLEAN MODE OFF"};
}

// Built afresh and identical on each call, Knight0 to Knight2, as ExpectSavedNotOnline calls it
// again after the run to have the records the file started from.
std::vector<HostRecord> HostPlayers() {
    std::vector<HostRecord> records;
    for (int i = 0; i < Players; ++i)
        records.push_back(MakeHostRecord("Knight" + std::to_string(i), 3, 100));
    return records;
}

// An empty `drop` stands for the default lines of this kind.
DoorNode::DoorNode(LineKind kind, std::vector<std::string> drop) : Kind(kind) {
    WritePlayerFile(Dirs.Host("PLAYER.DAT"), HostPlayers());
    PlayerFile = ReadWholeFile(Dirs.Host("PLAYER.DAT"));
    WriteWholeFile(Dirs.Host("INFO.1"), DropText(drop.empty() ? HostDropLines(kind) : drop));
}

void DoorNode::Start(const std::vector<std::string>& params) {
    std::vector<std::string> argv{Dirs.Program()};
    argv.insert(argv.end(), params.begin(), params.end());
    StartProgram(Run, Kind, argv, {"OSTREL_SEED=" + std::to_string(QuietSeed())});
}

std::string DoorNode::Errors() const {
    std::string text = Run.Errors();
    std::erase(text, '\r');
    return text;
}

// The minutes left depend on how long the run took, so they are checked against the list first and
// then copied into the expectation. The one comparison at the end then covers the other thirteen
// lines exactly. `before` needs at least five lines.
void ExpectDropRewritten(const DoorNode& n, const std::vector<std::string>& before,
                         std::initializer_list<const char*> minutes) {
    bool clean = false;
    std::vector<std::string> lines = CrLfLines(ReadWholeFile(n.Dirs.Host("INFO.1")), clean);
    EXPECT_TRUE(clean) << "every line ends in CR LF";
    ASSERT_EQ(lines.size(), 14u);
    std::vector<std::string> expected = before;
    expected[2] = "RIP NO";
    bool known = false;
    for (const char* m : minutes) known = known || lines[4] == m;
    EXPECT_TRUE(known) << "minutes written back: " << lines[4];
    expected[4] = lines[4];
    EXPECT_EQ(lines, expected);
}

// The two flags are cleared by field name and also checked by byte offset, so a change in the
// record's layout shows here too. The size is asserted first because the offsets index into the
// saved text.
void ExpectSavedNotOnline(const DoorNode& n) {
    std::vector<HostRecord> expected = HostPlayers();
    expected[Player].EmergencyClearA = 0;
    expected[Player].EmergencyClearB = 0;
    std::string bytes(Players * sizeof(HostRecord), '\0');
    std::memcpy(bytes.data(), expected.data(), bytes.size());
    const std::string saved = ReadWholeFile(n.Dirs.Host("PLAYER.DAT"));
    ASSERT_EQ(saved.size(), bytes.size());
    EXPECT_EQ(saved[Player * HostRecordSize + 155], 0);
    EXPECT_EQ(saved[Player * HostRecordSize + 170], 0);
    EXPECT_EQ(saved, bytes) << "no other byte changes";
}

// Each wait starts at the offset the one before returned, so text already passed cannot answer for
// a later step. At worst this takes 15 + 15 + 10 seconds.
size_t ToTheHallMenu(ProgramRun& run) {
    size_t at = 0;
    for (const auto& [shown, keys] : {std::pair{"enter the chapel?", "Y"}, {"MORE", " "}}) {
        at = run.WaitFor(shown, at, std::chrono::seconds(15));
        if (at == std::string::npos) return at;
        run.Type(keys);
    }
    return run.WaitFor("What is your wish", at, std::chrono::seconds(10));
}

int AttachWatcher(const std::string& socketPath) {
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (s < 0 || socketPath.size() >= sizeof address.sun_path) return -1;
    // copy() adds no terminator; the zeroed address and the length check above leave at least one
    // zero byte after the path.
    socketPath.copy(address.sun_path, socketPath.size());
    const WatchHelloMessage hello{WatchHello, WatchVersion, WatchWantAttach};
    WatchInfoMessage answer{};
    pollfd p{s, POLLIN, 0};
    // The steps run in order and stop at the first that fails. The socket keeps message
    // boundaries, so one recv gives one whole answer and comparing sizes is enough. MSG_NOSIGNAL
    // turns a peer that has closed into an error instead of a SIGPIPE that would end the tests.
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        send(s, &hello, sizeof hello, MSG_NOSIGNAL) != ssize_t(sizeof hello) ||
        poll(&p, 1, 5000) != 1 || recv(s, &answer, sizeof answer, 0) != ssize_t(sizeof answer) ||
        answer.Answer != WatchAnswerAttached) {
        close(s);
        return -1;
    }
    return s;
}

// Takes one message off the socket and judges only that one: another type or size gives false,
// even if a screen would follow.
bool WatcherShownAScreen(int watcher) {
    WatchFrameMessage frame{};
    pollfd p{watcher, POLLIN, 0};
    return poll(&p, 1, 5000) == 1 &&
           recv(watcher, &frame, sizeof frame, 0) == ssize_t(sizeof frame) &&
           frame.Type == WatchFrameType;
}

const std::vector<Answer> PoorBoxVisit = {
    {"enter the chapel?", "Y"}, {"MORE", " "}, {"<More>", " "}, {"What is your wish", "L"}};
