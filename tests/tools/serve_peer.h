// hostsim serve under test: the server on a free port with a stand-in module that records what
// it gets, and a scripted telnet peer that answers negotiations the way it is told.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"
#include "support/serve.h"

// The stand-in module: sends StandInScreen, records its environment and line kind in
// env.<node> and every byte it gets in input.<node>, in the host directory. With a file
// `stubborn` in that directory it ignores SIGHUP and SIGTERM and notes when each came; with a
// file `flood`, it sends 1,000,000 x's a second after the screen, reading nothing until then.
extern const char StandInScreen[];

struct ServeHost {
    TempDir Dir;
    ServeRun Server;  // ended before Dir is removed
    int Port = 0;

    // `players` sample players; `args` are serve's options.
    ServeHost(int players, const std::vector<std::string>& args);
    ServeHost(const ServeHost&) = delete;
    ServeHost& operator=(const ServeHost&) = delete;

    std::string File(const std::string& name) const { return Dir.File(name); }
    std::string ServerLog() const;
    // Waits until `path` holds `text` past byte `from`; true when it did within `ms`.
    bool WaitForFile(const std::string& path, const std::string& text, int ms = 10000,
                     size_t from = 0) const;
    bool WaitForLog(const std::string& text, int ms = 10000, size_t from = 0) const {
        return WaitForFile(Server.Log, text, ms, from);
    }
};

struct TelnetPeer {
    int Fd = -1;
    std::string Pending;  // bytes not parsed yet (a command cut by a read)
    std::string Data;     // what arrived as data
    std::vector<std::pair<int, int>> Negotiations;  // (verb, option) received, in order
    bool Acknowledge = true;            // answer each negotiation with its agreeing echo
    std::string Terminal = "ansi-bbs";  // the TERMINAL-TYPE given when asked

    explicit TelnetPeer(int port);
    ~TelnetPeer();
    TelnetPeer(const TelnetPeer&) = delete;
    TelnetPeer& operator=(const TelnetPeer&) = delete;

    void Send(const std::string& bytes);  // one segment
    // Reads for `ms`, answering as told; false when the server closed the connection.
    bool Pump(int ms);
    // Reads until the data holds `text`; true when it did within `ms`.
    bool WaitFor(const std::string& text, int ms = 10000);
    void HangUp();
};

std::string Bytes(std::initializer_list<int> bytes);
