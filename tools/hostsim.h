// hostsim, the substitute host: a LORD-like host directory, drop files, visits of the module
// as LORD starts it, and a telnet front end standing in for the BBS.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "door/door.h"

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
// Lines telling which known fields differ (before -> after).
std::vector<std::string> DescribeChanges(const HostRecord& before, const HostRecord& after);

// telnet.cpp: the caller's side of a telnet connection.
struct TelnetParser {
    int State = 0;
    uint8_t Verb = 0;
    bool LastWasCr = false;
};
// Takes bytes from the network; appends the caller's data bytes to `data` and the replies
// the negotiation needs to `reply`.
void TelnetReceive(TelnetParser& t, const uint8_t* in, size_t n, std::string& data,
                   std::string& reply);
// Bytes for the network: 255 doubled.
std::string TelnetEscape(const uint8_t* out, size_t n);
std::string TelnetGreeting();

// serve.cpp
struct ServeOptions {
    int Port = 2323;  // 0: a free port, printed on standard output
};
int Serve(const std::string& dir, const ServeOptions& o);
