// hostsim, the substitute host: a LORD-like host directory, drop files, visits of the module
// as LORD starts it, and a telnet front end standing in for the BBS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/door.h"

// hostrecords.cpp: PLAYER.DAT and its fields.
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
HostRecord NewPlayer(const std::string& name);
bool ReadPlayers(const std::string& dir, std::vector<HostRecord>& players, std::string& error);
bool WritePlayers(const std::string& dir, const std::vector<HostRecord>& players,
                  std::string& error);
std::string RecordName(const HostRecord& r);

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
int Serve(const std::string& dir, int port);
