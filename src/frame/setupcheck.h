// The set-up check's own pieces, shared by setupcheck.cpp (the command line, the drop file, the
// line) and checkfiles.cpp (the host's and the module's files).
#pragma once

#include <string>

#include "frame/frame.h"

struct CheckReport {
    std::string Problem;  // the first thing that would stop a visit; empty while none
    // One line on standard output; every byte a terminal would act on is shown escaped, as
    // names and paths come from the command line and the host's files.
    void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Fail(const std::string& what);
    void Note(const std::string& what);
};

// `text` with each byte below 32 and from 127 to 159 as \xNN.
std::string Escaped(const std::string& text);

// What the caller of the check may do with a path, as the visit would find it.
struct PathAccess {
    std::string Path;  // as found on disk (a DOS name in any case)
    bool Exists = false, IsDirectory = false, Read = false, Write = false;
    bool Hidden = false;       // a directory on the way may not be searched
    bool Regular = false;      // a regular file (what a link leads to)
    std::string Kind;          // what it is when it is neither a regular file nor a directory
    std::string LinkTarget;    // where a link the visit follows leads; empty for no link
    bool LinkRefused = false;  // a link the visit refuses (another user's in a shared directory)
};

PathAccess Probe(const std::string& path, bool resolve = true);
std::string AccessText(const PathAccess& a);
std::string FileSays(const std::string& name, const PathAccess& a);
std::string DirectoryOfPath(const std::string& path);
// Says a link the visit follows; fails a refused link and anything but a regular file with
// `stops` (what the visit does then). True when one was failed.
bool FailUnusable(CheckReport& r, const PathAccess& a, const std::string& stops);

void TellPlayerFile(CheckReport& r);
void TellModuleFiles(CheckReport& r);
void TellDropRewrite(CheckReport& r);
