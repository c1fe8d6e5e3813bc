// cmake --install of this build: the door directory, hostsim, the two man pages (rendered by man
// without a warning) and the documents, and an installed hostsim that runs the installed door.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/command.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

struct Installed {
    TempDir Prefix;
    CommandResult Result;
    Installed() {
        Command install;
        install.Argv = {"cmake", "--install", OSTREL_BUILD_DIR, "--prefix", Prefix.Path};
        install.MergeErrors = true;
        Result = RunCommand(install);
    }
    std::string File(const std::string& name) const { return Prefix.File(name); }
};

TEST(Install, PutsEachFileWhereTheReadmeSays) {
    Installed tree;
    ASSERT_EQ(tree.Result.Code, 0) << tree.Result.Out;
    const struct {
        const char* Path;
        bool Executable;
    } files[] = {
        {"door/ostrel", true},
        {"door/OSTRTEXT.DAT", false},
        {"door/wishlist.dat", false},
        {"bin/hostsim", true},
        {"share/man/man6/ostrel.6", false},
        {"share/man/man1/hostsim.1", false},
        {"share/doc/ostrel/README.md", false},
        {"share/doc/ostrel/3RDPARTY.DAT", false},
    };
    for (const auto& f : files) {
        struct stat st {};
        ASSERT_EQ(stat(tree.File(f.Path).c_str(), &st), 0) << f.Path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << f.Path;
        EXPECT_EQ((st.st_mode & S_IXUSR) != 0, f.Executable) << f.Path;
    }
    // The sample names the installed door as LORD's command and the module as players see it.
    EXPECT_EQ(ReadWholeFile(tree.File("share/doc/ostrel/3RDPARTY.DAT")),
              "/opt/ostrel/door/ostrel * /home/bbs/lord/\r\nChapel of St Ostrel\r\n");
}

TEST(Install, ManPagesRenderWithoutWarnings) {
    Installed tree;
    ASSERT_EQ(tree.Result.Code, 0) << tree.Result.Out;
    const struct {
        const char* Page;
        const char* Header;
        std::vector<const char*> Parts;  // sections and words a reader looks for
    } pages[] = {
        {"share/man/man6/ostrel.6",
         "OSTREL(6)",
         {"NAME", "the Chapel of St Ostrel", "--check", "3RDPARTY.DAT", "FOSSIL", "OSTREL_TELNET=1",
          "OSTREL_CHARSET=utf-8", "ostrel.log", "copytruncate", "EXIT STATUS", "hostsim(1)"}},
        {"share/man/man1/hostsim.1",
         "HOSTSIM(1)",
         {"NAME", "hostsim init DIR", "--wide", "--port P", "--utf8", "--raw", "SIGKILL",
          "numbered from 0", "EXIT STATUS", "ostrel(6)"}},
    };
    for (const auto& p : pages) {
        const std::string path = tree.File(p.Page);
        // Warnings go to standard error; the page itself is thrown away here.
        for (const char* locale : {"C", "C.UTF-8"}) {
            const CommandResult warnings =
                RunShell(std::string("LC_ALL=") + locale + " MANWIDTH=80 man --warnings=w -l '" +
                         path + "' 2>&1 >/dev/null");
            EXPECT_EQ(warnings.Code, 0) << p.Page << " " << locale;
            EXPECT_EQ(warnings.Out, "") << p.Page << " " << locale;
        }
        const CommandResult page =
            RunShell("LC_ALL=C MANWIDTH=80 man -l '" + path + "' 2>/dev/null | col -b");
        EXPECT_EQ(page.Out.rfind(p.Header, 0), 0u) << page.Out;
        for (const char* part : p.Parts) EXPECT_NE(page.Out.find(part), std::string::npos) << part;
        for (const std::string& line : SplitLines(page.Out))
            EXPECT_LE(line.size(), 80u) << p.Page << ": " << line;
    }
}

// The installed hostsim finds the installed door (../door/ostrel) and its data files.
TEST(Install, InstalledHostsimVisitsTheInstalledDoor) {
    Installed tree;
    ASSERT_EQ(tree.Result.Code, 0) << tree.Result.Out;
    TempDir host;
    const std::string hostsim = tree.File("bin/hostsim");
    Command init;
    init.Argv = {hostsim, "init", host.Path};
    ASSERT_EQ(RunCommand(init).Code, 0);
    Command visit{{hostsim, "visit", host.Path, "--line", "fossil"}, "N", InputEnd::AtExit, true};
    const CommandResult r = RunCommand(visit);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("ended with exit code 0"), std::string::npos) << r.Out;
    EXPECT_TRUE(fs::exists(tree.File("door/ostrtime.dat"))) << r.Out;
}

}  // namespace
