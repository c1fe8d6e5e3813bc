// The operator's console of a headless node, offered to a sysop on another terminal: a Unix
// socket in the module's directory (watchserver.cpp, in the node) and `ostrel --watch`
// (watchclient.cpp, on the sysop's terminal). The node sends whole screens, the watcher sends
// keys already decoded into PC keys; both ends are this program, so the messages are plain
// fixed records, one SOCK_SEQPACKET message each.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

constexpr uint8_t WatchVersion = 2;
// The socket of node N in the module's directory.
std::string WatchSocketName(int node);
// Whether a directory entry is a node's socket; its node number.
bool IsWatchSocketName(const std::string& name, int& node);

// The detach key of the watcher: Ctrl-], as telnet's escape.
constexpr uint8_t WatchDetachKey = 0x1D;
constexpr const char* WatchDetachKeyName = "Ctrl-]";

enum WatchMessageType : uint8_t {
    WatchHello = 1,     // watcher: what it wants (attach or list)
    WatchKeys = 2,      // watcher: PC keys, as the keyboard queue holds them
    WatchInfoType = 3,  // node: who plays, and whether the hello was granted
    WatchFrameType = 4  // node: the whole screen
};

enum WatchWant : uint8_t { WatchWantList = 1, WatchWantAttach = 2 };

enum WatchAnswer : uint8_t {
    WatchAnswerListed = 1,    // the listing's line
    WatchAnswerAttached = 2,  // this connection now watches the node
    WatchAnswerBusy = 3       // another watcher is attached: refused
};

constexpr uint32_t WatchNobody = 0xFFFFFFFF;

// Laid out with no padding of the compiler's, every field on its own alignment, so a message is
// its bytes on the socket and a field can be read in place.
struct WatchHelloMessage {
    uint8_t Type;  // WatchHello
    uint8_t Version;
    uint8_t Want;
};

struct WatchNodeInfo {
    int64_t StartedMs;  // since when it can be watched, on the wall clock (ms since 1970)
    int64_t WatchedSinceMs;
    int32_t SecondsLeft;  // of the caller's time
    int32_t Pid;          // the node's process
    uint32_t WatcherUid;  // the watcher attached, WatchNobody for none
    uint16_t Node;
    char Player[41];  // NUL-ended
    uint8_t Unused;
};

struct WatchInfoMessage {
    uint8_t Type;  // WatchInfoType
    uint8_t Answer;
    uint8_t Unused[6];
    WatchNodeInfo Info;
};

struct WatchFrameMessage {
    uint8_t Type;  // WatchFrameType
    uint8_t CursorX, CursorY;
    uint8_t Bell;
    Cell Cells[ScreenRows][ScreenColumns];
};

static_assert(sizeof(WatchHelloMessage) == 3);
static_assert(sizeof(WatchNodeInfo) == 72);
static_assert(sizeof(WatchInfoMessage) == 80);
static_assert(sizeof(WatchFrameMessage) == 4 + 2 * ScreenRows * ScreenColumns);

constexpr size_t WatchMaxKeys = 256;  // keys in one message

// The address of `name` in `directory`, open as `dirFd`: the path itself when it fits a socket
// address, else the same file through /proc/self/fd (a door directory may have a long path).
bool WatchAddress(int dirFd, const std::string& directory, const std::string& name,
                  sockaddr_un& address);
// The user at the other end of a connected socket, WatchNobody when it cannot be told.
uint32_t WatchPeerUid(int fd);
// Its process, 0 when it cannot be told.
int WatchPeerPid(int fd);

// ---------------------------------------------------------------------------------------------
// watchserver.cpp: the node's side.

// What the node tells about itself and is told: filled in by the door.
struct WatchHooks {
    void (*Describe)(WatchNodeInfo& info);  // the listing's line as it is now
    void (*Attached)(uint32_t uid);
    void (*Detached)(uint32_t uid);
};

enum class WatchOfferResult {
    Offered,
    InUse,    // a live node answers on that name
    NotOurs,  // something else has the name: left alone
    Failed    // the socket could not be made
};

// Makes the socket `name` in `directory` (a stale one of ours replaced) and listens on it.
WatchOfferResult WatchOffer(const std::string& directory, const std::string& name,
                            const WatchHooks& hooks);
// Ends the watcher's connection and removes the socket while it is still ours.
void WatchWithdraw();
// Takes in new connections, hellos and keys (keys go to the keyboard queue). Never blocks.
void WatchPump();
// Sends the screen to the watcher when it changed or one is owed; never waits.
void WatchPresent();
// The descriptor a blocking wait watches for the watcher (and new connections), or -1.
int WatchWaitFd();
bool WatchAttached();
// The program's start (and tests): nothing offered, nothing open.
void WatchInit();

// ---------------------------------------------------------------------------------------------
// watchclient.cpp: `ostrel --watch`.

// Attaches this terminal to node `node` of `directory` until the detach key, the visit's end
// or a signal. Returns the exit status.
int WatchNode(const std::string& directory, int node);
// Lists the nodes of `directory` that can be watched. Returns the exit status.
int WatchList(const std::string& directory);
