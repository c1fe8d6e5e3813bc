// Links in a directory other users may write: a node (uid 1501) follows a link only as the
// kernel's protected_symlinks rule would, whoever made it and whatever the directory, and never
// reads, truncates or rewrites through one the rule refuses. Each case runs the file layer in
// a child as that user; the tests run as root to set the owners up.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t Node = 1501, Planter = 1502, Sysop = 1600;
const std::string Old = "the target's own contents\r\n";

struct LinkCase {
    const char* Name;
    uid_t DirOwner;
    mode_t DirMode;
    uid_t LinkOwner;
    bool Chained;  // the link points at a second link, the planter's, beside it
    bool Followed;
};

const LinkCase LinkCases[] = {
    {"OwnLinkInAStickyDirectory", 0, 01777, Node, false, true},
    {"DirectoryOwnersLink", Sysop, 01777, Sysop, false, true},
    {"SysopsLinkInADirectoryOnlyItsOwnerWrites", 0, 0755, Sysop, false, true},
    {"AnotherUsersLinkInAStickyDirectory", 0, 01777, Planter, false, false},
    {"AnotherUsersLinkInAWorldWritableDirectory", 0, 0777, Planter, false, false},
    {"AnotherUsersLinkInAGroupWritableDirectory", 0, 0775, Planter, false, false},
    {"OwnLinkToAnotherUsersLink", 0, 01777, Node, true, false},
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.Name;
}

// Runs `body` as the node's user in a child; its result, or -1.
int AsNode(int (*body)(const std::string&), const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(Node) != 0 || setuid(Node) != 0) _exit(200);
        _exit(body(path));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int OpenForReading(const std::string& path) {
    DosFile f;
    const int error = FileOpen(f, path, FileMode::Read);
    if (error == DosOk) FileClose(f);
    return error;
}

int CreateAnew(const std::string& path) {
    DosFile f;
    const int error = FileOpen(f, path, FileMode::Create);
    if (error != DosOk) return error;
    FileWrite(f, "x", 1);
    FileClose(f);
    return error;
}

int Replace(const std::string& path) {
    return ReplaceFile(path, "new\r\n");
}

// A refusal says which link and why, once the run is over.
int RefusalNamesTheLink(const std::string& path) {
    DosFile f;
    if (FileOpen(f, path, FileMode::Read) != DosAccessDenied) return 1;
    return FileLayer.Refusal.find("link of another user") != std::string::npos ? 0 : 2;
}

class Links : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Links, AreFollowedOnlyAsTheRuleAllows) {
    const LinkCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "sets owners and runs as other users: run as root";
    TempDir top;
    ASSERT_EQ(chmod(top.Path.c_str(), 0755), 0);
    const std::string shared = top.File("door"), away = top.File("elsewhere");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(away.c_str(), 0777), 0);
    const std::string target = away + "/target.dat";
    const std::string link = shared + "/osplayer.dat";
    for (auto* body : {OpenForReading, CreateAnew, Replace}) {
        WriteWholeFile(target, Old);
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);  // only the rule keeps the node out
        fs::remove(link);
        fs::remove(shared + "/second");
        if (c.Chained) {
            ASSERT_EQ(symlink(target.c_str(), (shared + "/second").c_str()), 0);
            ASSERT_EQ(lchown((shared + "/second").c_str(), Planter, Planter), 0);
            ASSERT_EQ(symlink("second", link.c_str()), 0);
        } else {
            ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        }
        ASSERT_EQ(lchown(link.c_str(), c.LinkOwner, c.LinkOwner), 0);
        ASSERT_EQ(chown(shared.c_str(), c.DirOwner, Sysop), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.DirMode), 0);
        const int error = AsNode(body, link);
        EXPECT_EQ(error, c.Followed ? DosOk : DosAccessDenied);
        if (!c.Followed) {
            EXPECT_EQ(ReadWholeFile(target), Old) << "written through a refused link";
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(AsNode(RefusalNamesTheLink, link), 0);
        } else if (body != OpenForReading) {
            EXPECT_NE(ReadWholeFile(target), Old);
            EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
        }
        ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EachSetUp, Links, ::testing::ValuesIn(LinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
