// The operator's console of a node that has no operator's terminal, offered to the sysop's
// `ostrel --watch NODE` on a socket in the module's directory for as long as the visit runs.
// The watcher's keys are the operator's keys (they go through the local keyboard's queue); the
// visit log notes each watcher that comes and goes.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "platform/watch.h"

namespace {

void Describe(WatchNodeInfo& info) {
    info.Node = Door.NodeNumber;
    const std::string name =
        HostPlayerRecord.Name[0] != 0 ? HostName() : Door.Drop.Text6.substr(0, 40);
    std::snprintf(info.Player, sizeof info.Player, "%s", name.c_str());
    info.SecondsLeft = TimerRemaining(Door.TimeLimitTimer);
}

std::string Watcher(uint32_t uid) {
    passwd pw{}, *found = nullptr;
    char buf[1024];
    std::string who = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
        who = std::string(found->pw_name) + " (" + who + ")";
    return who;
}

void Attached(uint32_t uid) {
    LogNodeEvent("watched by " + Watcher(uid));
}

void Detached(uint32_t uid) {
    LogNodeEvent("no longer watched by " + Watcher(uid));
}

// The node as `ostrel NODE` names it on the status line: held to 0..255, node 0 is node 1.
int NodeOfParameter(int32_t node) {
    node = node < 0 ? 0 : (node > 255 ? 255 : node);
    return node == 0 ? 1 : node;
}

}  // namespace

void OfferOperatorConsole() {
    // A line inside the process (tests) has no sysop to watch it, as it has no console.
    const ComDriver* line =
        DoorSession.CommMethod == CommUart ? ComSetup.Drivers.Uart : ComSetup.Drivers.Fossil;
    if (!ConsoleHeadless() || !line->OperatorConsole) return;
    const std::string name = WatchSocketName(Door.NodeNumber);
    switch (
        WatchOffer(DoorSession.ProgramDirectory, name, WatchHooks{Describe, Attached, Detached})) {
        case WatchOfferResult::Offered:
            break;
        case WatchOfferResult::InUse:
            LogNodeEvent("console not offered: another node answers on " + name);
            break;
        case WatchOfferResult::NotOurs:
            LogNodeEvent("console not offered: " + name + " is not a socket of this user's");
            break;
        case WatchOfferResult::Failed:
            LogNodeEvent("console not offered: " + name + ": " + std::strerror(errno));
            break;
    }
}

void WithdrawOperatorConsole() {
    WatchWithdraw();
}

int WatchCommand(const std::vector<std::string>& args) {
    DoorSession.Args = args;
    NameVisitPaths();
    if (args.size() == 2) return WatchList(DoorSession.ProgramDirectory);
    int32_t node = 0;
    if (args.size() != 3 || !ParseWholeNumber(args[2], node)) {
        std::fprintf(stderr, "Usage: ostrel --watch [NODE]\n");
        return 2;
    }
    return WatchNode(DoorSession.ProgramDirectory, NodeOfParameter(node));
}
