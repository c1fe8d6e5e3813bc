// Whole-file rewrites: what each kind of file a sysop may have set up looks like afterwards
// (contents, mode, owner, links, the directory's other names), and what a refusal leaves. The
// cases about permissions run as nobody in a child process: root is refused nothing.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;
// A door user who reaches the BBS's files through a supplementary group.
constexpr uid_t Member = 1501;
constexpr gid_t BbsGroup = 1600;
const std::string Old = "old contents\r\n";
const std::string New = "the new contents, longer than the old\r\n";

struct Stat {
    struct stat St {};
    bool Ok = false;
};

Stat StatOf(const std::string& path, bool follow = true) {
    Stat s;
    s.Ok = (follow ? ::stat(path.c_str(), &s.St) : ::lstat(path.c_str(), &s.St)) == 0;
    return s;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

enum class Run { AsRoot, AsNobody, AsGroupMember };
enum class Limit { None, FileSize };

struct Case {
    const char* Name;
    Run As;
    Limit Lim;
    // Builds the directory `dir` (mode 0777, every file in it nobody's unless changed) and
    // returns the path to rewrite.
    std::function<std::string(const TempDir& dir)> Arrange;
    int Error;
    // Checks the result; `before` is the target's status before the rewrite.
    std::function<void(const TempDir& dir, const Stat& before)> Check;
};

std::string Plain(const TempDir& d, const char* name, mode_t mode) {
    WriteWholeFile(d.File(name), Old);
    EXPECT_EQ(chmod(d.File(name).c_str(), mode), 0);
    EXPECT_EQ(chown(d.File(name).c_str(), Nobody, Nobody), 0);
    return d.File(name);
}

// INFO.1 holds the new contents in its old inode with `mode`, and nothing was left beside it.
void RewrittenInPlace(const TempDir& d, const Stat& before, mode_t mode) {
    const Stat after = StatOf(d.File("INFO.1"));
    EXPECT_EQ(ReadWholeFile(d.File("INFO.1")), New);
    EXPECT_EQ(after.St.st_ino, before.St.st_ino);
    EXPECT_EQ(after.St.st_mode & 07777, mode);
    EXPECT_EQ(Names(d.Path), std::vector<std::string>{"INFO.1"});
}

void Unchanged(const TempDir& d, const std::string& name, const std::vector<std::string>& names) {
    EXPECT_EQ(ReadWholeFile(d.File(name)), Old);
    EXPECT_EQ(Names(d.Path), names);
}

const Case Cases[] = {
    {"PlainFile", Run::AsRoot, Limit::None,
     [](const TempDir& d) { return Plain(d, "osplayer.dat", 0644); }, DosOk,
     [](const TempDir& d, const Stat& before) {
         EXPECT_EQ(ReadWholeFile(d.File("osplayer.dat")), New);
         EXPECT_NE(StatOf(d.File("osplayer.dat")).St.st_ino, before.St.st_ino);  // renamed in
         EXPECT_EQ(Names(d.Path), std::vector<std::string>{"osplayer.dat"});
     }},
    {"NameInAnotherCase", Run::AsRoot, Limit::None,
     [](const TempDir& d) {
         Plain(d, "info.1", 0644);
         return d.File("INFO.1");
     },
     DosOk,
     [](const TempDir& d, const Stat&) {
         EXPECT_EQ(ReadWholeFile(d.File("info.1")), New);
         EXPECT_EQ(Names(d.Path), std::vector<std::string>{"info.1"});
     }},
    {"NewFile", Run::AsNobody, Limit::None, [](const TempDir& d) { return d.File("new.dat"); },
     DosOk,
     [](const TempDir& d, const Stat&) {
         EXPECT_EQ(ReadWholeFile(d.File("new.dat")), New);
         EXPECT_EQ(StatOf(d.File("new.dat")).St.st_uid, Nobody);
         EXPECT_EQ(Names(d.Path), std::vector<std::string>{"new.dat"});
     }},
    {"ModeAndOwnerKept", Run::AsRoot, Limit::None,
     [](const TempDir& d) { return Plain(d, "osplayer.dat", 0640); }, DosOk,
     [](const TempDir& d, const Stat&) {
         const Stat after = StatOf(d.File("osplayer.dat"));
         EXPECT_EQ(after.St.st_mode & 07777, 0640u);
         EXPECT_EQ(after.St.st_uid, Nobody);
         EXPECT_EQ(after.St.st_gid, Nobody);
     }},
    {"Symlink", Run::AsRoot, Limit::None,
     [](const TempDir& d) {
         fs::create_directory(d.File("node1"));
         Plain(d, "node1/INFO.1", 0640);
         fs::create_symlink("node1/INFO.1", d.File("INFO.1"));
         return d.File("INFO.1");
     },
     DosOk,
     [](const TempDir& d, const Stat&) {
         EXPECT_TRUE(fs::is_symlink(d.File("INFO.1")));
         EXPECT_EQ(ReadWholeFile(d.File("node1/INFO.1")), New);
         EXPECT_EQ(StatOf(d.File("node1/INFO.1")).St.st_mode & 07777, 0640u);
         EXPECT_EQ(Names(d.Path), (std::vector<std::string>{"INFO.1", "node1"}));
         EXPECT_EQ(Names(d.File("node1")), std::vector<std::string>{"INFO.1"});
     }},
    {"HardLinked", Run::AsRoot, Limit::None,
     [](const TempDir& d) {
         Plain(d, "wishlist.dat", 0644);
         fs::create_hard_link(d.File("wishlist.dat"), d.File("wishes.bak"));
         return d.File("wishlist.dat");
     },
     DosOk,
     [](const TempDir& d, const Stat& before) {
         EXPECT_EQ(ReadWholeFile(d.File("wishes.bak")), New);
         EXPECT_EQ(ReadWholeFile(d.File("wishlist.dat")), New);
         EXPECT_EQ(StatOf(d.File("wishlist.dat")).St.st_ino, before.St.st_ino);
         EXPECT_EQ(Names(d.Path), (std::vector<std::string>{"wishes.bak", "wishlist.dat"}));
     }},
    {"ShorterInPlace", Run::AsRoot, Limit::None,
     [](const TempDir& d) {
         WriteWholeFile(d.File("a"), New + New);
         fs::create_hard_link(d.File("a"), d.File("b"));
         return d.File("a");
     },
     DosOk, [](const TempDir& d, const Stat&) { EXPECT_EQ(ReadWholeFile(d.File("b")), New); }},
    {"ReadOnlyDirectoryWritableFile", Run::AsNobody, Limit::None,
     [](const TempDir& d) {
         Plain(d, "INFO.1", 0600);
         EXPECT_EQ(chmod(d.Path.c_str(), 0755), 0);  // root's, as the BBS's would be
         return d.File("INFO.1");
     },
     DosOk, [](const TempDir& d, const Stat& before) { RewrittenInPlace(d, before, 0600); }},
    {"OthersFileInStickyDirectory", Run::AsNobody, Limit::None,
     [](const TempDir& d) {
         WriteWholeFile(d.File("INFO.1"), Old);  // root's, as the BBS wrote it
         EXPECT_EQ(chmod(d.File("INFO.1").c_str(), 0666), 0);
         EXPECT_EQ(chmod(d.Path.c_str(), 01777), 0);
         return d.File("INFO.1");
     },
     DosOk,
     [](const TempDir& d, const Stat& before) {
         RewrittenInPlace(d, before, 0666);
         EXPECT_EQ(StatOf(d.File("INFO.1")).St.st_uid, 0u);
     }},
    // The group's directory (not set-group-ID) and the BBS's file in it: the new file is the
    // member's, but keeps the group, so the BBS and the other nodes can still write it.
    {"GroupKeptThroughASupplementaryGroup", Run::AsGroupMember, Limit::None,
     [](const TempDir& d) {
         WriteWholeFile(d.File("osplayer.dat"), Old);
         EXPECT_EQ(chown(d.File("osplayer.dat").c_str(), 0, BbsGroup), 0);
         EXPECT_EQ(chmod(d.File("osplayer.dat").c_str(), 0664), 0);
         EXPECT_EQ(chown(d.Path.c_str(), 0, BbsGroup), 0);
         EXPECT_EQ(chmod(d.Path.c_str(), 0775), 0);
         return d.File("osplayer.dat");
     },
     DosOk,
     [](const TempDir& d, const Stat& before) {
         const Stat after = StatOf(d.File("osplayer.dat"));
         EXPECT_EQ(ReadWholeFile(d.File("osplayer.dat")), New);
         EXPECT_NE(after.St.st_ino, before.St.st_ino);  // renamed in, not rewritten in place
         EXPECT_EQ(after.St.st_uid, Member);
         EXPECT_EQ(after.St.st_gid, BbsGroup);
         EXPECT_EQ(after.St.st_mode & 07777, 0664u);
         EXPECT_EQ(Names(d.Path), std::vector<std::string>{"osplayer.dat"});
     }},
    {"ReadOnlyFile", Run::AsNobody, Limit::None,
     [](const TempDir& d) { return Plain(d, "INFO.1", 0444); }, DosAccessDenied,
     [](const TempDir& d, const Stat&) { Unchanged(d, "INFO.1", {"INFO.1"}); }},
    {"ReadOnlyDirectoryAndFile", Run::AsNobody, Limit::None,
     [](const TempDir& d) {
         Plain(d, "INFO.1", 0444);
         EXPECT_EQ(chmod(d.Path.c_str(), 0755), 0);
         return d.File("INFO.1");
     },
     DosAccessDenied, [](const TempDir& d, const Stat&) { Unchanged(d, "INFO.1", {"INFO.1"}); }},
    {"NewFileInReadOnlyDirectory", Run::AsNobody, Limit::None,
     [](const TempDir& d) {
         EXPECT_EQ(chmod(d.Path.c_str(), 0755), 0);
         return d.File("new.dat");
     },
     DosAccessDenied,
     [](const TempDir& d, const Stat&) { EXPECT_EQ(Names(d.Path), std::vector<std::string>{}); }},
    {"MissingDirectory", Run::AsRoot, Limit::None,
     [](const TempDir& d) { return d.File("gone/new.dat"); }, DosPathNotFound,
     [](const TempDir& d, const Stat&) { EXPECT_EQ(Names(d.Path), std::vector<std::string>{}); }},
    {"FullDisk", Run::AsRoot, Limit::FileSize,
     [](const TempDir& d) { return Plain(d, "osplayer.dat", 0644); }, DosWriteFailed,
     [](const TempDir& d, const Stat&) { Unchanged(d, "osplayer.dat", {"osplayer.dat"}); }},
};

// ReplaceFile in a child, as nobody when asked and under the file size limit, so neither the
// user nor the limit stays with the test. Returns its DOS error, or -1.
int ReplaceInChild(const Case& c, const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        if (c.As == Run::AsNobody &&
            (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0))
            _exit(200);
        const gid_t groups[] = {BbsGroup};
        if (c.As == Run::AsGroupMember &&
            (setgroups(1, groups) != 0 || setgid(Member) != 0 || setuid(Member) != 0))
            _exit(200);
        if (c.Lim == Limit::FileSize) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit r{8, 8};
            if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(201);
        }
        _exit(ReplaceFile(path, New));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

class Replace : public ::testing::TestWithParam<Case> {};

TEST_P(Replace, LeavesTheFileAsItsOwnerSetItUp) {
    const Case& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "sets owners: run as root";
    FaultClear();
    TempDir d;
    ASSERT_EQ(chmod(d.Path.c_str(), 0777), 0);
    const std::string path = c.Arrange(d);
    const Stat before = StatOf(path);
    EXPECT_EQ(ReplaceInChild(c, path), c.Error);
    c.Check(d, before);
    chmod(d.Path.c_str(), 0777);
}

INSTANTIATE_TEST_SUITE_P(EachSetUp, Replace, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.Name);
                         });

// Names another user could make first, each time a new one: never the next of a count.
TEST(TemporaryName, IsDrawnAfreshEachTime) {
    const std::string a = TemporaryName("/x/osplayer.dat"), b = TemporaryName("/x/osplayer.dat");
    const std::string head = "/x/osplayer.dat." + std::to_string(getpid()) + "-";
    ASSERT_EQ(a.rfind(head, 0), 0u);
    ASSERT_EQ(b.rfind(head, 0), 0u);
    const unsigned long long na = std::stoull(a.substr(head.size())),
                             nb = std::stoull(b.substr(head.size()));
    EXPECT_GT(na > nb ? na - nb : nb - na, 1000000ULL) << a << " " << b;
}

// Temporary names someone else holds already (any kind of file): the rewrite draws others and
// lands, with nothing of the squatter's touched. Os.Link and Os.Open are wrapped so the first
// names tried clash, with nameless files and without.
struct Clashes {
    static inline int Left = 0;
    static inline bool Nameless = true;
    static int Link(const char* from, const char* to) {
        if (Left > 0) {
            --Left;
            return -EEXIST;
        }
        return PosixOs.Link(from, to);
    }
    static int Open(const char* path, int flags, int mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE && !Nameless) return -EOPNOTSUPP;
        if ((flags & O_EXCL) != 0 && Left > 0) {
            --Left;
            return -EEXIST;
        }
        return PosixOs.Open(path, flags, mode);
    }
};

TEST(ReplaceClashes, ATakenTemporaryNameIsDrawnAgain) {
    for (bool nameless : {true, false}) {
        SCOPED_TRACE(nameless ? "nameless file linked in" : "named file");
        TempDir d;
        WriteWholeFile(d.File("osplayer.dat"), Old);
        Clashes::Left = 5;
        Clashes::Nameless = nameless;
        const OsLayer saved = Os;
        Os.Link = Clashes::Link;
        Os.Open = Clashes::Open;
        const int error = ReplaceFile(d.File("osplayer.dat"), New);
        Os = saved;
        EXPECT_EQ(error, DosOk);
        EXPECT_EQ(Clashes::Left, 0);
        EXPECT_EQ(ReadWholeFile(d.File("osplayer.dat")), New);
        EXPECT_EQ(Names(d.Path), std::vector<std::string>{"osplayer.dat"});
    }
}

TEST(TemporaryName, IsUniqueAndRecognisedOnlyForItsOwnFile) {
    const std::string a = TemporaryName("/x/osplayer.dat"), b = TemporaryName("/x/osplayer.dat");
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsTemporaryNameOf(a.substr(3), "osplayer.dat"));
    EXPECT_TRUE(IsTemporaryNameOf(a.substr(3), "OSPLAYER.DAT"));
    EXPECT_FALSE(IsTemporaryNameOf(a.substr(3), "osplayer"));
    EXPECT_FALSE(IsTemporaryNameOf(a.substr(3), "wishlist.dat"));
    for (const char* name :
         {"osplayer.dat.tmp", "osplayer.dat.12.tmp", "osplayer.dat.12-.tmp", "osplayer.dat.-3.tmp",
          "osplayer.dat.1x-3.tmp", "osplayer.dat.1-3", "osplayer.dat1-3.tmp"})
        EXPECT_FALSE(IsTemporaryNameOf(name, "osplayer.dat")) << name;
}

// Every operation the rewrite makes, failed in turn: the error comes back, the old contents
// stay or the new ones are whole, and no temporary file is left.
TEST(ReplaceFaults, EachFailureLeavesOldOrNewAndNothingElse) {
    for (FileOp op : {FileOp::Open, FileOp::Write, FileOp::Sync, FileOp::Close, FileOp::Rename,
                      FileOp::Stat, FileOp::Mode, FileOp::Seek, FileOp::Link}) {
        for (int n = 1; n <= 3; ++n) {
            SCOPED_TRACE(std::to_string(int(op)) + " " + std::to_string(n));
            TempDir d;
            WriteWholeFile(d.File("osplayer.dat"), Old);
            FaultArm(op, n, DosWriteFailed);
            const int error = ReplaceFile(d.File("osplayer.dat"), New);
            FaultClear();
            const std::string now = ReadWholeFile(d.File("osplayer.dat"));
            EXPECT_TRUE(now == (error == DosOk ? New : Old)) << error;
            EXPECT_TRUE(error == DosOk || error == DosWriteFailed) << error;
            EXPECT_EQ(Names(d.Path), std::vector<std::string>{"osplayer.dat"});
        }
    }
}

}  // namespace
