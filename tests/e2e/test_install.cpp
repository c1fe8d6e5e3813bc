// cmake --install of this build: the door directory, hostsim, the two man pages (rendered by man
// without a warning) and the documents, and an installed hostsim that runs the installed door.
// An install or a configure over a door directory in use keeps the sysop's files, and one cut
// short leaves a door that runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/caller.h"
#include "support/command.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// `env` goes before the command, as a sysop's shell would put it.
CommandResult InstallInto(const std::string& prefix, const std::string& env = "") {
    return RunShell(env + " cmake --install '" OSTREL_BUILD_DIR "' --prefix '" + prefix + "'");
}

struct Installed {
    TempDir Prefix;
    CommandResult Result;
    Installed() { Result = InstallInto(Prefix.Path); }
    std::string File(const std::string& name) const { return Prefix.File(name); }
};

std::string Shipped(const std::string& name) {
    return ReadWholeFile(std::string(OSTREL_SOURCE_DIR) + "/data/" + name);
}

// A door directory some visits have used: a wish, the day's files, the log and a text the sysop
// edited.
const std::pair<const char*, std::string> SysopFiles[] = {
    {"wishlist.dat", "Sir Galahad\tI wish for a quiet night\r\n"},
    {"OSTRTEXT.DAT", "@#LOGO\r\nThe Chapel of our own BBS\r\n"},
    {"osplayer.dat", std::string(29 * 3, 'p')},
    {"ostrtime.dat", "2038\r\n"},
    {"ostrel.log", "2026-12-24 21:14:03 node 1: daily reset\n"},
};

void LeaveSysopFiles(const std::string& door) {
    fs::create_directories(door);
    for (const auto& [name, bytes] : SysopFiles) WriteWholeFile(door + name, bytes);
}

// Every file as the sysop left it, the shipped text beside the edited one.
void ExpectSysopFilesKept(const std::string& door, const std::string& log) {
    for (const auto& [name, bytes] : SysopFiles)
        EXPECT_EQ(ReadWholeFile(door + name), bytes) << name << "\n" << log;
    EXPECT_EQ(ReadWholeFile(door + "OSTRTEXT.DAT.new"), Shipped("OSTRTEXT.DAT")) << log;
}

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
          "OSTREL_CHARSET=utf-8", "OSTREL_CHARSET=auto", "ostrel.log", "copytruncate",
          "EXIT STATUS", "hostsim(1)", "WIRING IT INTO A BBS", "Synchronet", "ENiGMA", "Mystic",
          "WWIV", "raw-socket BBS", "Not run here"}},
        {"share/man/man1/hostsim.1",
         "HOSTSIM(1)",
         {"NAME", "hostsim init DIR", "--wide", "--port P", "--utf8", "--raw", "--charset",
          "--login-timeout", "SIGKILL", "numbered from 0", "EXIT STATUS", "ostrel(6)"}},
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
        // Justified lines stretch the blanks between words, col puts tabs for them, and a part
        // may run on into the next line.
        std::string words;
        for (char c : page.Out) {
            const bool blank = c == ' ' || c == '\t' || c == '\n';
            if (!blank || (!words.empty() && words.back() != ' ')) words += blank ? ' ' : c;
        }
        for (const char* part : p.Parts) EXPECT_NE(words.find(part), std::string::npos) << part;
        for (const std::string& line : SplitLines(page.Out))
            EXPECT_LE(line.size(), 80u) << p.Page << ": " << line;
    }
}

TEST(Install, KeepsTheSysopsFilesAndPutsTheShippedTextBeside) {
    TempDir prefix;
    const std::string door = prefix.File("door/");
    LeaveSysopFiles(door);
    CommandResult r = InstallInto(prefix.Path);
    ASSERT_EQ(r.Code, 0) << r.Out;
    ExpectSysopFilesKept(door, r.Out);
    EXPECT_NE(r.Out.find("OSTRTEXT.DAT.new"), std::string::npos) << r.Out;

    // A file lost since is made again; merged back to the shipped text, the .new goes.
    fs::remove(door + "wishlist.dat");
    WriteWholeFile(door + "OSTRTEXT.DAT", Shipped("OSTRTEXT.DAT"));
    r = InstallInto(prefix.Path);
    ASSERT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(ReadWholeFile(door + "wishlist.dat"), Shipped("wishlist.dat"));
    EXPECT_FALSE(fs::exists(door + "OSTRTEXT.DAT.new"));
    EXPECT_EQ(ReadWholeFile(door + "ostrel.log"), SysopFiles[4].second);
}

TEST(Install, AFreshDoorDirectoryGetsTheShippedFiles) {
    Installed tree;
    ASSERT_EQ(tree.Result.Code, 0) << tree.Result.Out;
    for (const char* name : {"OSTRTEXT.DAT", "wishlist.dat"})
        EXPECT_EQ(ReadWholeFile(tree.File("door/") + name), Shipped(name)) << name;
    EXPECT_FALSE(fs::exists(tree.File("door/OSTRTEXT.DAT.new")));
    // Nobody named: the install says how to make the directory the door user's.
    EXPECT_NE(tree.Result.Out.find("OSTREL_DOOR_USER"), std::string::npos) << tree.Result.Out;
}

// Configuring again (as make play, make serve and make app do) over the build's door directory.
TEST(Install, ConfiguringAgainKeepsTheBuildsDoorFiles) {
    TempDir build;
    const std::string configure =
        "cmake -S '" OSTREL_SOURCE_DIR "' -B '" + build.Path + "' -DOSTREL_TESTS=OFF >/dev/null";
    CommandResult r = RunShell(configure);
    ASSERT_EQ(r.Code, 0) << r.Out;
    for (const char* name : {"OSTRTEXT.DAT", "wishlist.dat"})
        EXPECT_EQ(ReadWholeFile(build.File(name)), Shipped(name)) << name;
    LeaveSysopFiles(build.Path);
    r = RunShell(configure);
    ASSERT_EQ(r.Code, 0) << r.Out;
    ExpectSysopFilesKept(build.Path, r.Out);
}

// The named door user and group own the directory and its data files and may make files there
// and add to the wishes; another user may not.
TEST(Install, GivesTheDoorDirectoryToTheNamedDoorUser) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    TempDir prefix;
    LeaveSysopFiles(prefix.File("door/"));
    const CommandResult r =
        InstallInto(prefix.Path, "OSTREL_DOOR_USER=1501 OSTREL_DOOR_GROUP=1501");
    ASSERT_EQ(r.Code, 0) << r.Out;
    chmod(prefix.Path.c_str(), 0755);  // the temporary directory itself is root's alone
    for (const char* name : {"door", "door/wishlist.dat", "door/OSTRTEXT.DAT", "door/ostrel.log",
                             "door/OSTRTEXT.DAT.new"}) {
        struct stat st {};
        ASSERT_EQ(stat(prefix.File(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, 1501u) << name;
        EXPECT_EQ(st.st_gid, 1501u) << name;
    }
    const std::string door = prefix.File("door/");
    const struct {
        const char* As;
        int Code;
    } users[] = {{"--reuid=1501 --regid=1501 --clear-groups", 0},
                 {"--reuid=1502 --regid=1502 --groups=1501", 0},
                 {"--reuid=1502 --regid=1502 --clear-groups", 1}};
    for (const auto& u : users) {
        const CommandResult w =
            RunShell(std::string("setpriv ") + u.As + " sh -c " + "'mktemp -p " + door +
                     " && echo a >>" + door + "wishlist.dat' 2>/dev/null");
        EXPECT_EQ(w.Code, u.Code) << u.As << ": " << w.Out;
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

// A file size limit cuts the install short as a full disk would, and kills it as a sysop's
// Ctrl-C might: the door still runs the old program, and the next install finishes the job
// with nothing of the cut one taken for the sysop's.
TEST(Install, AnInstallCutShortLeavesADoorThatRuns) {
    const long program = long(fs::file_size(OSTREL_BUILD_DIR "/ostrel"));
    const struct {
        const char* Cut;
        const char* Deleted;  // by the sysop since the last install: made again
        long Limit;
    } cuts[] = {
        {"the program", nullptr, program / 2},
        {"a text made again", "OSTRTEXT.DAT", 1000},
    };
    for (const auto& c : cuts) {
        Installed tree;
        ASSERT_EQ(tree.Result.Code, 0) << tree.Result.Out;
        const std::string door = tree.File("door/");
        if (c.Deleted != nullptr) fs::remove(door + c.Deleted);
        // An older release's program, which install() would otherwise find up to date.
        fs::last_write_time(door + "ostrel",
                            fs::last_write_time(door + "ostrel") - std::chrono::hours(24 * 30));
        CommandResult r =
            InstallInto(tree.Prefix.Path, "prlimit --fsize=" + std::to_string(c.Limit));
        EXPECT_NE(r.Code, 0) << c.Cut << ": " << r.Out;
        const std::string version = "'" + door + "ostrel' --version";
        EXPECT_EQ(RunShell(version).Code, 0) << c.Cut;

        r = InstallInto(tree.Prefix.Path);
        ASSERT_EQ(r.Code, 0) << c.Cut << ": " << r.Out;
        EXPECT_EQ(ReadWholeFile(door + "OSTRTEXT.DAT"), Shipped("OSTRTEXT.DAT")) << c.Cut;
        EXPECT_FALSE(fs::exists(door + "OSTRTEXT.DAT.new")) << c.Cut << ": " << r.Out;
        EXPECT_EQ(ReadWholeFile(door + "ostrel"), ReadWholeFile(OSTREL_BUILD_DIR "/ostrel"));
        for (const auto& e : fs::directory_iterator(door))
            EXPECT_EQ(e.path().filename().string().find(".install-part"), std::string::npos)
                << c.Cut << ": " << e.path();
    }
}

// The door user owns the directory and may put a link in place of any file there: an install
// as root gives it the link, never what the link points at.
TEST(Install, GivesTheDoorUserNoFileALinkPointsAt) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    Installed tree;
    ASSERT_EQ(tree.Result.Code, 0) << tree.Result.Out;
    const std::string door = tree.File("door/");
    const std::string env = "OSTREL_DOOR_USER=1501 OSTREL_DOOR_GROUP=1501";
    CommandResult r = InstallInto(tree.Prefix.Path, env);
    ASSERT_EQ(r.Code, 0) << r.Out;
    chmod(tree.Prefix.Path.c_str(), 0755);
    TempDir elsewhere;
    const std::string secret = elsewhere.File("secret");
    WriteWholeFile(secret, "root's\n");
    chmod(secret.c_str(), 0600);
    for (const char* name : {"ostrel.log", "osplayer.dat"})
        ASSERT_EQ(RunShell("setpriv --reuid=1501 --regid=1501 --clear-groups ln -sf '" + secret +
                           "' '" + door + name + "'")
                      .Code,
                  0);
    r = InstallInto(tree.Prefix.Path, env);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("Left the link " + door + "ostrel.log"), std::string::npos) << r.Out;
    struct stat st {};
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// README's cure for a lost wishlist.dat is the install again, which a sysop runs without the
// door user this time: the file it makes is the door user's as the directory is, and a visit
// as that user leaves its wish there.
TEST(Install, AFileMadeAgainBelongsToTheDoorUserWhenNoneIsNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    Installed tree;
    ASSERT_EQ(tree.Result.Code, 0) << tree.Result.Out;
    const std::string door = tree.File("door/");
    CommandResult r = InstallInto(tree.Prefix.Path, "OSTREL_DOOR_USER=1501 OSTREL_DOOR_GROUP=1501");
    ASSERT_EQ(r.Code, 0) << r.Out;
    chmod(tree.Prefix.Path.c_str(), 0755);
    fs::remove(door + "wishlist.dat");
    r = InstallInto(tree.Prefix.Path);
    ASSERT_EQ(r.Code, 0) << r.Out;

    ModuleHost host(1, 1, 1000000);
    chmod(host.HostDir.Path.c_str(), 0777);
    for (const auto& e : fs::directory_iterator(host.HostDir.Path)) chmod(e.path().c_str(), 0666);
    Launch l = host.LaunchFor(0, std::to_string(QuietSeed()));
    l.Program = door + "ostrel";
    l.RunAsUid = 1501;
    const CallerScript visit{{"enter the chapel?", "Y"},
                             {"[T,S,H,L,?]", "H"},
                             {"[R,L,G,?]", "L"},
                             {"Enter your wish.", "a dry cellar\r"},
                             {"Leave this note here?", "y"},
                             {"[R,L,G,?]", "G"},
                             {"[T,S,H,L,?]", "L"},
                             {"How much will you donate?", "401\r"}};
    Caller c = StartCaller(l, &visit);
    EXPECT_TRUE(DriveCallers({&c}, std::chrono::seconds(30))) << Printable(c.Seen);
    EXPECT_TRUE(c.ExitedWith(0)) << Printable(c.Seen);
    EXPECT_NE(ReadWholeFile(door + "wishlist.dat").find("a dry cellar"), std::string::npos)
        << Printable(c.Seen);
}

}  // namespace
