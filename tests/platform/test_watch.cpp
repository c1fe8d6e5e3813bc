// The node's side of the watched console, driven by raw clients in the test: the socket's file
// (private, ours only, a stale one replaced, anything else left alone), the conversation (list,
// attach, one watcher at a time, keys into the keyboard queue, detach), a watcher that never
// reads, and a peer of another user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/watch.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Used as a bare number in lchown and setuid, so no account with this uid has to exist. Both uses
// run only as root, so it always differs from the test's own uid.
constexpr uid_t OtherUid = 1502;

// The hooks are free functions that cannot reach the fixture, so they log here in call order. The
// tests share it, which is why SetUp empties it.
std::vector<std::string> Events;

// Gives the fixed values the listing test expects back. Pid, start time and watcher are left alone
// here, yet that test checks them too, so they have to be filled in elsewhere.
void Describe(WatchNodeInfo& info) {
    info.Node = 7;
    std::snprintf(info.Player, sizeof info.Player, "%s", "Galahad");
    info.SecondsLeft = 600;
}
void OnAttached(uint32_t uid) {
    Events.push_back("attached " + std::to_string(uid));
}
void OnDetached(uint32_t uid) {
    Events.push_back("detached " + std::to_string(uid));
}
const WatchHooks Hooks{Describe, OnAttached, OnDetached};

// Node and client live in one process and one thread: the node side moves only when a test calls
// into it. Path is built from Dir and Name, so those two must stay declared above it.
struct WatchFixture : ::testing::Test {
    TempDir Dir;
    std::string Name = WatchSocketName(7);
    std::string Path = Dir.File(Name);
    std::vector<int> Open;
    void SetUp() override {
        // Watch and keyboard state belong to the process, not to the fixture, so both are set up
        // afresh before and after each test.
        WatchInit();
        KeyboardInit();
        Events.clear();
    }
    void TearDown() override {
        for (int fd : Open) close(fd);
        WatchInit();
        KeyboardInit();
    }
    // Connects as a raw client and leaves the node side untouched; an empty `directory` means the
    // fixture's own. The descriptor goes into Open, so TearDown closes it.
    int Connect(const std::string& directory = "") {
        const std::string dir = directory.empty() ? Dir.Path : directory;
        const int dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        sockaddr_un address;
        EXPECT_TRUE(WatchAddress(dirFd, dir, Name, address));
        const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const int r = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // Closed only after connect, since the address may lead through this descriptor when the
        // directory's path is too long for a socket address.
        close(dirFd);
        EXPECT_EQ(r, 0) << std::strerror(errno);
        Open.push_back(s);
        return s;
    }
    // Sends a hello and pumps once. The connection and its hello are both queued by then, so that
    // single pump has to take in both, and callers can read the answer right away.
    int Ask(uint8_t want) {
        const int s = Connect();
        const WatchHelloMessage hello{WatchHello, WatchVersion, want};
        EXPECT_EQ(send(s, &hello, sizeof hello, 0), ssize_t(sizeof hello));
        WatchPump();
        return s;
    }
};

// The next message of `s` within a second: its size, 0 at the end, -1 for none.
template <typename Message>
ssize_t Receive(int s, Message& m) {
    // A closed peer also makes the socket readable, and recv then gives 0; that is how the tests
    // tell a closed connection from a silent one. SOCK_SEQPACKET keeps message bounds, so one recv
    // takes one whole message and its size shows which kind came.
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return -1;
    return recv(s, &m, sizeof m, MSG_DONTWAIT);
}

// A timeout of 0 asks about this very moment and never waits. A hang-up counts as readable too.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Compares with the live Screen, so call it before the screen changes again.
void ExpectFrameIsScreen(const WatchFrameMessage& f) {
    EXPECT_EQ(f.Type, WatchFrameType);
    EXPECT_EQ(std::memcmp(f.Cells, Screen.Cells, sizeof f.Cells), 0);
    EXPECT_EQ(f.CursorX, Screen.CursorX);
    EXPECT_EQ(f.CursorY, Screen.CursorY);
}

TEST(WatchSocketNames, OnlyANodesOwnName) {
    const struct {
        const char* Name;
        int Node;  // -1: not a node's socket
    } cases[] = {{"ostrel-watch.1", 1},   {"ostrel-watch.255", 255},
                 {"ostrel-watch.01", -1}, {"ostrel-watch.", -1},
                 {"ostrel-watch.1x", -1}, {"ostrel-watch.1000", -1},
                 {"Ostrel-watch.1", -1},  {"wait", -1}};
    // The number must be the whole rest of the name, without a leading zero, and the prefix must
    // match in case. For a refused name `node` is not checked, so nothing may rely on it.
    for (const auto& c : cases) {
        int node = -1;
        EXPECT_EQ(IsWatchSocketName(c.Name, node), c.Node >= 0) << c.Name;
        if (c.Node >= 0) {
            EXPECT_EQ(node, c.Node) << c.Name;
        }
    }
    EXPECT_EQ(WatchSocketName(3), "ostrel-watch.3");
}

TEST_F(WatchFixture, PrivateSocketRemovedAtTheEndOnlyWhileOurs) {
    // Whatever the umask, nobody else may connect at any moment.
    const mode_t before = umask(0);
    ASSERT_EQ(WatchOffer(Dir.Path, Name, Hooks), WatchOfferResult::Offered);
    // The umask holds for the whole process, so it is put back before other files are made.
    umask(before);
    struct stat st;
    ASSERT_EQ(lstat(Path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear as
    // well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    WatchWithdraw();
    // symlink_status does not follow links, so even a dangling link left under the name would fail
    // this.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path)));

    // Another node's socket in its place by the end is not this node's to remove.
    ASSERT_EQ(WatchOffer(Dir.Path, Name, Hooks), WatchOfferResult::Offered);
    ASSERT_EQ(unlink(Path.c_str()), 0);
    WriteWholeFile(Path, "someone else's");
    WatchWithdraw();
    EXPECT_EQ(ReadWholeFile(Path), "someone else's");
}

TEST_F(WatchFixture, LongDirectoryThroughItsDescriptor) {
    // A Linux socket address holds 108 bytes of path, so 150 characters or more cannot be bound or
    // connected by full path. Each round adds 29: a start of 16 characters ends at 161 after five
    // rounds.
    std::string deep = Dir.Path;
    while (deep.size() < 150) deep += "a-rather-long-directory-name/";
    fs::create_directories(deep);
    ASSERT_EQ(WatchOffer(deep, Name, Hooks), WatchOfferResult::Offered);
    struct stat st;
    ASSERT_EQ(lstat((deep + Name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    const int s = Connect(deep);
    const WatchHelloMessage hello{WatchHello, WatchVersion, WatchWantList};
    ASSERT_EQ(send(s, &hello, sizeof hello, 0), ssize_t(sizeof hello));
    WatchPump();
    WatchInfoMessage info{};
    EXPECT_EQ(Receive(s, info), ssize_t(sizeof info));
    WatchWithdraw();
    EXPECT_FALSE(fs::exists(fs::symlink_status(deep + Name)));
}

// What is found under the socket's name at start-up.
enum class Found { StaleSocket, LiveSocket, RegularFile, Symlink, Directory, OtherUsersSocket };

// Label becomes the end of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct NameCase {
    const char* Label;
    Found What;
    WatchOfferResult Result;
};

const NameCase NameCases[] = {
    {"StaleSocketReplaced", Found::StaleSocket, WatchOfferResult::Offered},
    {"LiveNodeLeftAlone", Found::LiveSocket, WatchOfferResult::InUse},
    {"RegularFileLeftAlone", Found::RegularFile, WatchOfferResult::NotOurs},
    {"SymlinkLeftAlone", Found::Symlink, WatchOfferResult::NotOurs},
    {"DirectoryLeftAlone", Found::Directory, WatchOfferResult::NotOurs},
    {"OtherUsersSocketLeftAlone", Found::OtherUsersSocket, WatchOfferResult::NotOurs},
};

class WatchNameTaken : public WatchFixture, public ::testing::WithParamInterface<NameCase> {};

// Stands in for another node without using WatchOffer. bind creates the file and close does not
// remove it, so closing the result leaves a stale socket behind. The caller owns the descriptor;
// -1 means failure.
int BoundSocket(const std::string& path) {
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
        close(s);
        return -1;
    }
    return s;
}

TEST_P(WatchNameTaken, OnlyAStaleSocketOfOursIsReplaced) {
    const NameCase& c = GetParam();
    if (c.What == Found::OtherUsersSocket && geteuid() != 0)
        GTEST_SKIP() << "needs root to give a socket to another user";
    int live = -1;
    const std::string target = Dir.File("target");
    switch (c.What) {
        case Found::StaleSocket:
        case Found::OtherUsersSocket:
            live = BoundSocket(Path);
            ASSERT_GE(live, 0);
            close(live);  // the node was killed: the file stays, nobody listens
            live = -1;
            if (c.What == Found::OtherUsersSocket) {
                // This socket is just as stale as the one in the StaleSocket case; only the owner
                // differs, so the owner alone must turn Offered into NotOurs.
                ASSERT_EQ(lchown(Path.c_str(), OtherUid, 0), 0);
            }
            break;
        case Found::LiveSocket:
            live = BoundSocket(Path);
            ASSERT_GE(live, 0);
            // Kept open until TearDown, so the socket is still listening when WatchOffer tries the
            // name.
            Open.push_back(live);
            break;
        case Found::RegularFile:
            WriteWholeFile(Path, "data");
            break;
        case Found::Symlink:
            WriteWholeFile(target, "data");
            fs::create_symlink(target, Path);
            break;
        case Found::Directory:
            fs::create_directory(Path);
            break;
    }
    struct stat before;
    // lstat looks at the entry itself; stat would follow the symlink and miss its being replaced.
    ASSERT_EQ(lstat(Path.c_str(), &before), 0);
    EXPECT_EQ(WatchOffer(Dir.Path, Name, Hooks), c.Result);
    struct stat after;
    ASSERT_EQ(lstat(Path.c_str(), &after), 0);
    if (c.Result == WatchOfferResult::Offered) {
        EXPECT_TRUE(S_ISSOCK(after.st_mode));
        // A new socket in the stale one's place (the inode number may come back): it answers.
        WatchInfoMessage info{};
        EXPECT_EQ(Receive(Ask(WatchWantList), info), ssize_t(sizeof info));
        return;
    }
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(WatchWaitFd(), -1) << "nothing offered";
    if (c.What == Found::Symlink) {
        EXPECT_EQ(ReadWholeFile(target), "data");
    }
    if (c.What == Found::LiveSocket) {
        // The live node still gets its connections.
        const int s = Connect();
        // A listening socket turns readable once a connection is queued, so no accept is needed.
        pollfd p{live, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 1000), 1);
        (void)s;
    }
}

INSTANTIATE_TEST_SUITE_P(Found, WatchNameTaken, ::testing::ValuesIn(NameCases),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST_F(WatchFixture, ListAttachOneWatcherKeysAndDetach) {
    ASSERT_EQ(WatchOffer(Dir.Path, Name, Hooks), WatchOfferResult::Offered);
    ScreenInit();
    ScreenGotoXY(3, 2);
    for (char ch : std::string("Hall")) ScreenWriteChar(static_cast<uint8_t>(ch));

    // A listing is answered and closed; nobody watches yet.
    const int lister = Ask(WatchWantList);
    WatchInfoMessage info{};
    ASSERT_EQ(Receive(lister, info), ssize_t(sizeof info));
    EXPECT_EQ(info.Answer, WatchAnswerListed);
    EXPECT_EQ(int{info.Info.Node}, 7);
    EXPECT_STREQ(info.Info.Player, "Galahad");
    EXPECT_EQ(int32_t{info.Info.SecondsLeft}, 600);
    // The node side runs in this very process, hence our own pid.
    EXPECT_EQ(int32_t{info.Info.Pid}, getpid());
    EXPECT_EQ(uint32_t{info.Info.WatcherUid}, WatchNobody);
    EXPECT_GT(int64_t{info.Info.StartedMs}, 0);
    char end;
    EXPECT_EQ(Receive(lister, end), 0) << "closed after the answer";
    EXPECT_FALSE(WatchAttached());

    // The watcher is told it is attached and gets the whole screen at once.
    const int watcher = Ask(WatchWantAttach);
    ASSERT_EQ(Receive(watcher, info), ssize_t(sizeof info));
    EXPECT_EQ(info.Answer, WatchAnswerAttached);
    WatchFrameMessage frame{};
    ASSERT_EQ(Receive(watcher, frame), ssize_t(sizeof frame));
    ExpectFrameIsScreen(frame);
    // Writing began in column 3 of row 2, which is offset 2 in the row's text.
    EXPECT_EQ(ScreenRowText(2).substr(2, 4), "Hall");
    EXPECT_TRUE(WatchAttached());
    // Exactly one entry: the listing before it must not have called a hook.
    EXPECT_EQ(Events, std::vector<std::string>{"attached " + std::to_string(geteuid())});

    // An unchanged screen is not sent again; a changed one is.
    WatchPresent();
    EXPECT_FALSE(Readable(watcher));
    ScreenWriteChar('!');
    WatchPresent();
    ASSERT_EQ(Receive(watcher, frame), ssize_t(sizeof frame));
    ExpectFrameIsScreen(frame);

    // A second watcher is refused and told who watches since when.
    const int second = Ask(WatchWantAttach);
    ASSERT_EQ(Receive(second, info), ssize_t(sizeof info));
    EXPECT_EQ(info.Answer, WatchAnswerBusy);
    EXPECT_EQ(uint32_t{info.Info.WatcherUid}, geteuid());
    EXPECT_GT(int64_t{info.Info.WatchedSinceMs}, 0);
    EXPECT_EQ(Receive(second, end), 0);
    // The refused client was closed too, but it never attached, so it adds neither an attach nor a
    // detach.
    EXPECT_EQ(Events.size(), 1u);

    // The watcher's keys are local keys, an extended key as 0 and its scan code.
    const uint8_t keys[] = {WatchKeys, 0, 65, 'Y'};
    ASSERT_EQ(send(watcher, keys, sizeof keys, 0), ssize_t(sizeof keys));
    // No WatchPump after the send: LocalKeyWaiting itself has to take in what the socket holds.
    ASSERT_TRUE(LocalKeyWaiting());
    EXPECT_EQ(LocalReadKey(), 0);
    EXPECT_EQ(LocalReadKey(), 65);
    EXPECT_EQ(LocalReadKey(), 'Y');
    EXPECT_FALSE(LocalKeyWaiting());

    // Leaving is noticed; the next watcher may come.
    close(watcher);
    // Must come before WatchAttached, because this call is what makes the node side look at the
    // socket and find it closed.
    EXPECT_FALSE(LocalKeyWaiting());
    EXPECT_FALSE(WatchAttached());
    ASSERT_EQ(Events.size(), 2u);
    EXPECT_EQ(Events[1], "detached " + std::to_string(geteuid()));
    const int next = Ask(WatchWantAttach);
    ASSERT_EQ(Receive(next, info), ssize_t(sizeof info));
    EXPECT_EQ(info.Answer, WatchAnswerAttached);
    // Takes the first frame off the queue, so the next one received is the one sent at the end.
    ASSERT_EQ(Receive(next, frame), ssize_t(sizeof frame));

    // The end sends the last screen and closes the connection.
    ScreenClear();
    // The cleared screen was never presented, so the frame that follows can only come from the
    // withdrawal itself.
    WatchWithdraw();
    ASSERT_EQ(Receive(next, frame), ssize_t(sizeof frame));
    ExpectFrameIsScreen(frame);
    EXPECT_EQ(Receive(next, end), 0);
    EXPECT_EQ(Events.back(), "detached " + std::to_string(geteuid()));
}

TEST_F(WatchFixture, TheWaitWakesForConnectionsAndKeysOnly) {
    ASSERT_EQ(WatchOffer(Dir.Path, Name, Hooks), WatchOfferResult::Offered);
    // Without a terminal the wait watches the console's socket.
    const int fd = LocalKeyboardFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fd, WatchWaitFd());
    EXPECT_FALSE(Readable(fd)) << "nobody there: nothing to wake for";
    // Connect and not Ask, which would pump and so use up the wake-up being checked.
    const int s = Connect();
    EXPECT_TRUE(Readable(fd)) << "a connection wakes the wait";
    // False because no key came, but the call still accepts the connection, which quiets the
    // descriptor. Were it to stay readable with nothing to do, a wait on it would spin.
    EXPECT_FALSE(LocalKeyWaiting());
    EXPECT_FALSE(Readable(fd)) << "taken in; waits for what it wants";
    const WatchHelloMessage hello{WatchHello, WatchVersion, WatchWantAttach};
    ASSERT_EQ(send(s, &hello, sizeof hello, 0), ssize_t(sizeof hello));
    EXPECT_TRUE(Readable(fd));
    EXPECT_FALSE(LocalKeyWaiting());
    EXPECT_TRUE(WatchAttached());
    EXPECT_FALSE(Readable(fd)) << "an idle watcher wakes nothing";
    const uint8_t key[] = {WatchKeys, 'x'};
    ASSERT_EQ(send(s, key, sizeof key, 0), ssize_t(sizeof key));
    EXPECT_TRUE(Readable(fd));
    EXPECT_TRUE(LocalKeyWaiting());
    WatchWithdraw();
    EXPECT_EQ(LocalKeyboardFd(), -1);
}

TEST_F(WatchFixture, AWatcherThatNeverReadsHoldsNothingUpAndThenGetsTheScreenAsItIs) {
    ASSERT_EQ(WatchOffer(Dir.Path, Name, Hooks), WatchOfferResult::Offered);
    const int watcher = Ask(WatchWantAttach);
    ASSERT_TRUE(WatchAttached());
    ScreenInit();
    const auto start = Clock::now();
    // Each number differs from the one before in at least one cell, so no round can be skipped as
    // unchanged.
    for (int i = 0; i < 3000; ++i) {
        ScreenGotoXY(1, 1);
        for (char ch : std::to_string(i)) ScreenWriteChar(static_cast<uint8_t>(ch));
        WatchPresent();
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "the node waited for the watcher";
    EXPECT_TRUE(WatchAttached()) << "a slow watcher stays attached";
    // It reads again: what piled up, then at the next present the screen as it is now.
    WatchInfoMessage info{};
    ASSERT_EQ(Receive(watcher, info), ssize_t(sizeof info));
    WatchFrameMessage frame{};
    int piled = 0;
    // `frame` keeps the last message read, the newest of the pile, for the comparison below.
    while (Readable(watcher) && recv(watcher, &frame, sizeof frame, 0) == ssize_t(sizeof frame))
        ++piled;
    EXPECT_GT(piled, 0);
    // Fewer than one per round: frames that did not fit were dropped, not stored up.
    EXPECT_LT(piled, 3000);
    EXPECT_NE(std::memcmp(frame.Cells, Screen.Cells, sizeof frame.Cells), 0) << "fell behind";
    // Nothing was drawn since the last round, so the node must remember that this screen never
    // reached the watcher instead of taking it for unchanged.
    WatchPresent();
    ASSERT_EQ(Receive(watcher, frame), ssize_t(sizeof frame));
    ExpectFrameIsScreen(frame);
    // The last number drawn is 2999, so the first cell holds 2 and the fourth 9.
    EXPECT_EQ(frame.Cells[0][0].Ch, '2');
    EXPECT_EQ(frame.Cells[0][3].Ch, '9');
}

TEST_F(WatchFixture, AnotherUsersPeerGetsNoAnswer) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    ASSERT_EQ(WatchOffer(Dir.Path, Name, Hooks), WatchOfferResult::Offered);
    // Even where the file's mode would let it in (a sysop's chmod), the peer check refuses.
    ASSERT_EQ(chmod(Dir.Path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(Path.c_str(), 0666), 0);
    // Giving up root cannot be undone, so a child does it. It leaves by _exit, which skips the
    // parent's cleanup such as the removal of the directory.
    const pid_t pid = fork();
    if (pid == 0) {
        // Group first: once the uid is no longer root, setgid would be refused.
        if (setgid(OtherUid) != 0 || setuid(OtherUid) != 0) _exit(3);
        const int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", Path.c_str());
        if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) _exit(4);
        const WatchHelloMessage hello{WatchHello, WatchVersion, WatchWantAttach};
        if (send(s, &hello, sizeof hello, 0) != ssize_t(sizeof hello)) _exit(0);  // closed
        WatchInfoMessage info{};
        pollfd p{s, POLLIN, 0};
        // Three seconds is less than the parent's five, so a client left hanging can still report
        // 5 itself.
        if (poll(&p, 1, 3000) != 1) _exit(5);
        // An end or an error without data means no answer and exits 0; any bytes at all exit 1.
        _exit(recv(s, &info, sizeof info, 0) <= 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline) {
        // The node side lives in the parent, so without pumping here the child's connection would
        // never be looked at.
        WatchPump();
        usleep(5000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 4: could not connect, 5: left hanging";
    EXPECT_FALSE(WatchAttached());
    // A refused peer must not show up in the hooks either.
    EXPECT_TRUE(Events.empty());
}

}  // namespace
