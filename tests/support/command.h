// A command run to its end with its output read back: the tools' tests and the shell steps of
// the end-to-end tests, without popen's shell quoting or a fixed sleep to keep input open.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct CommandResult {
    int Code = -1;    // the exit code, 128 + signal, or -1 when it could not start
    std::string Out;  // standard output (and standard error when merged)
    std::string Err;  // standard error when kept apart
};

enum class InputEnd {
    AfterInput,  // standard input closes once `input` is written: a caller who hangs up
    AtExit,      // it stays open until the command's output ends
};

struct Command {
    std::vector<std::string> Argv;
    std::string Input;
    InputEnd End = InputEnd::AfterInput;
    bool MergeErrors = false;                // standard error into Out
    std::chrono::milliseconds Limit{60000};  // then killed, Code 128 + SIGKILL
};

CommandResult RunCommand(const Command& command);
// `sh -c script`, standard error into the output.
CommandResult RunShell(const std::string& script);
// `word` as one word of a shell script, whatever it holds (a build directory with blanks).
std::string Quoted(const std::string& word);
