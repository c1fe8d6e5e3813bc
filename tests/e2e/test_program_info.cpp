// ostrel --help and --version print to standard output and exit 0 without touching a file;
// every other short or odd command line still gets the door's usage screen or silence.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;

struct InfoCase {
    std::vector<std::string> Params;
    const char* Out;  // begins standard output ("" for nothing)
    const char* Err;  // found on standard error, the headless local screen ("" for nothing)
    bool Logged;      // a line in ostrel.log: the door started
};

TEST(ProgramInfo, HelpAndVersionAndTheOtherShortCommandLines) {
    const InfoCase cases[] = {
        {{"--help"}, "Usage: ostrel NODE HOSTDIR\n", "", false},
        {{"--version"}, "Chapel of St Ostrel 1.3\nbuild ", "", false},
        {{}, "", "**** One or more of the required param strings are missing!!!! ****", true},
        {{"--bogus"}, "", "Proper usage for this file is :", true},
        {{"-h"}, "", "Chapel of St Ostrel * C:\\LORDs\\Directory", true},
        {{"--help", "/tmp"}, "", "", true},  // parameter 1 is no number: the door ends silently
    };
    for (const InfoCase& c : cases) {
        ProgramDirs dirs;
        std::vector<std::string> argv{dirs.Program()};
        argv.insert(argv.end(), c.Params.begin(), c.Params.end());
        ProgramRun run;
        StartProgram(run, LineKind::Pipes, argv);
        ASSERT_TRUE(run.WaitExit(std::chrono::seconds(10))) << c.Params.size();
        const std::string label = c.Params.empty() ? "(none)" : c.Params[0];
        EXPECT_EQ(run.ExitCode(), 0) << label;
        if (*c.Out)
            EXPECT_EQ(run.Sent.rfind(c.Out, 0), 0u) << label << ": " << run.Sent;
        else
            EXPECT_EQ(run.Sent, "") << label;
        if (*c.Err)
            EXPECT_NE(run.Errors().find(c.Err), std::string::npos) << label << ": " << run.Errors();
        else
            EXPECT_EQ(run.Errors(), "") << label;
        // --help and --version are no visit: no log line, no file.
        EXPECT_EQ(fs::exists(dirs.ModuleDir.File("ostrel.log")), c.Logged) << label;
    }
}

TEST(ProgramInfo, HelpNamesWhatASysopSetsUp) {
    ProgramDirs dirs;
    ProgramRun run;
    StartProgram(run, LineKind::Pipes, {dirs.Program(), "--help"});
    ASSERT_TRUE(run.WaitExit(std::chrono::seconds(10)));
    for (const char* part : {"3RDPARTY.DAT", "INFO.NODE", "PLAYER.DAT", "FOSSIL", "OSTREL_COM1",
                             "OSTREL_SEED", "OSTREL_TELNET=1", "OSTREL_CHARSET=utf-8",
                             "--check NODE HOSTDIR", "ostrel.log", "Exit status", "ostrel(6)"})
        EXPECT_NE(run.Sent.find(part), std::string::npos) << part;
    size_t widest = 0, from = 0;
    for (size_t end; (end = run.Sent.find('\n', from)) != std::string::npos; from = end + 1)
        widest = std::max(widest, end - from);
    EXPECT_LE(widest, 79u);
}

}  // namespace
