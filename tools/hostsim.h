// hostsim, the substitute host: a LORD-like host directory, drop files, visits of the module
// as LORD starts it, and a telnet front end standing in for the BBS.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/cp437.h"
#include "transport/com.h"

// hostrecords.cpp: the fields of a PLAYER.DAT record and the sample players.
struct FieldInfo {
    const char* Name;
    int Offset;
    int Kind;  // 0 string (with its capacity in Size), 1 int16, 2 int32, 3 int8, 4 uint16, 5 bool
    int Size;
};
const std::vector<FieldInfo>& KnownFields();
std::string FieldValue(const HostRecord& r, const FieldInfo& f);
// Sets a field from text; returns an error message, empty on success.
std::string SetField(HostRecord& r, const FieldInfo& f, const std::string& value);
const FieldInfo* FindField(const std::string& name);
HostRecord SamplePlayer(int index);
HostRecord NewPlayer(const std::string& name);  // not online
std::string RecordName(const HostRecord& r);

// playerfile.cpp: PLAYER.DAT, every change in place under an exclusive flock of the file.
bool ReadPlayers(const std::string& dir, std::vector<HostRecord>& players, std::string& error);
// The whole file anew (init).
bool WritePlayers(const std::string& dir, const std::vector<HostRecord>& players,
                  std::string& error);
// Record `index` read, changed by `change` and written back, all under the lock; nothing is
// written when `change` returns an error. Returns the error, empty on success.
std::string ChangePlayer(const std::string& dir, int index,
                         const std::function<std::string(HostRecord&)>& change);
// Appends a record under the lock; its index, or -1.
int AddPlayer(const std::string& dir, const HostRecord& r);
// Marks the player online as LORD does while one plays (byte 170); refused, with the reason,
// when the player is online already.
std::string ClaimPlayer(const std::string& dir, int index);
// Marks the player as no longer online (the caller left the BBS).
void ReleasePlayer(const std::string& dir, int index);

// visit.cpp
struct VisitOptions {
    int Player = 0;
    int Node = 1;
    int Minutes = 30;
    bool Plain = false;
    std::string Line = "local";  // local, fossil, serial
    std::string Device;          // for serial
};
std::string DropFileFor(const HostRecord& r, const VisitOptions& o);
// The module program: beside hostsim, in ../door/ of an installed tree, or OSTREL_PROGRAM.
std::string FindModuleProgram();
int RunVisit(const std::string& dir, const VisitOptions& o);
// How a BBS ends a node: SIGHUP, SIGTERM after HangUpToTermMs, SIGKILL after TermToKillMs.
constexpr int HangUpToTermMs = 5000;
constexpr int TermToKillMs = 5000;
// Waits up to `ms` for the child to end; true with its status.
bool WaitChild(pid_t child, int ms, int& status);
std::string HowItEnded(int status);  // "exit code N" or "killed by SIGX"
// Ends the module as a BBS does; how it ended and what was sent ("exit code 0 (SIGHUP sent)").
std::string HangUpModule(pid_t child, int& status);
// Lines telling which known fields differ (before -> after).
std::vector<std::string> DescribeChanges(const HostRecord& before, const HostRecord& after);

// telnet.cpp: one caller's telnet connection, from the login to the end.
// Whether a terminal of this TERMINAL-TYPE shows UTF-8 rather than CP437 (no BBS terminal).
bool TerminalShowsUtf8(const std::string& type);

struct telnet_t;
union telnet_event_t;
class TelnetLink {
   public:
    // Starts the negotiation (into Out): we echo, suppress go-ahead, binary both ways, and the
    // client's terminal type. `utf8`: the caller gets UTF-8 whatever the terminal; `translate`
    // false: never, the module's bytes go as they are (the module deals with the charset).
    explicit TelnetLink(bool utf8 = false, bool translate = true);
    ~TelnetLink();
    TelnetLink(const TelnetLink&) = delete;
    TelnetLink& operator=(const TelnetLink&) = delete;

    // Bytes from the network: commands answered into Out, the caller's data appended to In.
    void Receive(const uint8_t* in, size_t n);
    // Bytes for the caller, CP437 as the module sends them: turned into what the caller's
    // terminal shows, 255 doubled, appended to Out.
    void Send(const uint8_t* data, size_t n);
    void Send(const std::string& text);

    bool Utf8() const;                           // the caller is sent UTF-8
    bool Echoes() const { return Echo; }         // we echo (the client has not refused it)
    bool SendsBinary() const { return Binary; }  // 8-bit bytes go out (not refused)
    const std::string& Terminal() const { return TerminalType; }

    // The caller's bytes: commands taken out, IAC IAC as 0xFF, CR LF and CR NUL as CR, and
    // for a UTF-8 caller each character as one CP437 byte.
    std::string In;
    std::string Out;  // bytes for the network

   private:
    static void Event(telnet_t* t, telnet_event_t* ev, void* self);
    void TakeData(const uint8_t* data, size_t n);

    telnet_t* State = nullptr;
    bool ForcedUtf8;
    bool Translate;
    // Options of ours in effect: only once the client agreed (libtelnet reports no refusal of
    // an offer, only the agreement and a later end).
    bool Binary = false;
    bool Echo = false;
    bool AfterCr = false;  // the last data byte was CR: an LF or NUL after it is part of Enter
    Utf8Keys Keys;
    TelnetGuard Guard;
    bool SkippingSub = false;  // the rest of a subnegotiation too long for libtelnet, to IAC SE
    std::string TerminalType;  // the client's first answer, empty until it gives one
};

// serve.cpp
struct ServeOptions {
    int Port = 2323;    // 0: a free port, printed on standard output
    bool Utf8 = false;  // every caller gets UTF-8, whatever the terminal
    bool Raw = false;   // the module gets the caller's socket itself (OSTREL_TELNET=1)
    // auto, utf-8 or cp437: OSTREL_CHARSET for the module, and hostsim translates nothing.
    std::string Charset;
    int LoginSeconds = 120;  // a caller who has not picked a player by then is let go
};
int Serve(const std::string& dir, const ServeOptions& o);
