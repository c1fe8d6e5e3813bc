// ostrel --help and --version: what a sysop setting the module up on Linux needs to know.
#include <cstdio>
#include <cstring>

#include "build_id.h"
#include "frame/frame.h"

namespace {

// One string literal, joined from its pieces at translation. It repeats by hand facts that the
// code holds elsewhere, such as the 15 wishes of WishCount and the file names, so a change there
// has to be carried over here.
const char* const HelpText =
    "Usage: ostrel NODE HOSTDIR\n"
    "       ostrel --check NODE HOSTDIR\n"
    "       ostrel --watch [NODE]\n"
    "       ostrel --help | --version\n"
    "\n"
    "The Chapel of St Ostrel, an in-game module for the door game LORD. LORD\n"
    "starts it for a player who picks the chapel, with the command its 3RDPARTY.DAT\n"
    "names (LORD puts the node number where the * is; write the LORD directory out\n"
    "in full):\n"
    "\n"
    "    /opt/ostrel/door/ostrel * /home/bbs/lord/\n"
    "    Chapel of St Ostrel\n"
    "\n"
    "It reads LORD's drop file HOSTDIR/INFO.NODE and the player's record in\n"
    "HOSTDIR/PLAYER.DAT, plays the chapel over the caller's line, writes both back\n"
    "and ends. Line 9 of the drop file is the port, 0 for a local run without a\n"
    "caller; line 12 picks how the line is handed over:\n"
    "  FOSSIL     the caller is standard input and output (a pty, a pipe pair or a\n"
    "             socket), as Linux BBS packages run native doors\n"
    "  other      a serial device: /dev/ttyS<n-1> for port n, or the device named by\n"
    "             OSTREL_COM<n>\n"
    "\n"
    "Environment:\n"
    "  OSTREL_COM1 .. OSTREL_COM8  the device of a serial port (USB adapter, pty)\n"
    "  OSTREL_SEED                 a decimal number: the random draws repeat exactly\n"
    "  OSTREL_TELNET=1             the line is the caller's raw telnet connection\n"
    "  OSTREL_CHARSET=utf-8        the caller's terminal is UTF-8, not CP437\n"
    "\n"
    "When a door does not start, run it first as ostrel --check NODE HOSTDIR\n"
    "by the BBS's door user: without starting a visit or writing a file it tells\n"
    "the drop file's values, the line, each file and its permissions, the lock and\n"
    "the day stamp, and ends 0 when a visit could run, else 1 naming the problem.\n"
    "\n"
    "A node with no operator's terminal (on a pty or a socket of the BBS's own)\n"
    "offers its operator's screen while the visit runs: ostrel --watch lists such\n"
    "nodes, ostrel --watch NODE makes this terminal that node's screen, its keys\n"
    "the operator's (F1, F2 chat, F7, F8, F10). Ctrl-] detaches and leaves the\n"
    "visit running. Only the door's user and root may watch; one at a time.\n"
    "\n"
    "Files, in the program's directory (writable by the BBS's door user):\n"
    "  OSTRTEXT.DAT, wishlist.dat  shipped: the long screens, the newest 15 wishes\n"
    "  osplayer.dat, templist.dat  what each player did today, made as needed\n"
    "  ostrtime.dat                the day stamp of the last daily reset\n"
    "  wait                        the lock between nodes, for milliseconds\n"
    "  ostrel.log                  one line per visit and per daily reset\n"
    "  ostrel-watch.NODE           a headless node's screen for --watch\n"
    "In HOSTDIR: PLAYER.DAT and INFO.NODE, LORD's own.\n"
    "\n"
    "Exit status: 0 at every orderly end and every stop of the door itself (bad\n"
    "command line, no drop file, lost carrier, time limit, keyboard timeout, the\n"
    "operator's kick); after a file error the DOS error number: 2 not found, 3 path\n"
    "not found, 5 access denied, 100 read past the end, 101 write failed.\n"
    "\n"
    "See ostrel(6).\n";

}  // namespace

// OstrelMain asks this right after ProgramInit, before the arguments are stored or the signal
// handlers installed. On true it returns 0 at once, so RunModule is not reached and no visit is
// logged.
bool ShowProgramInfo(int argc, char** argv) {
    // argc counts the program's name, so 2 means exactly one parameter. With a second one, as in
    // "ostrel --help 3", the answer is false and the start goes on as if no information had been
    // asked for. The test also guarantees that argv[1] exists for the comparisons below.
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(HelpText, stdout);
    } else if (std::strcmp(argv[1], "--version") == 0) {
        // The name and version are the constants that ModuleEntry copies into Door, there cut to
        // 60 and 10 characters, here printed whole. OSTREL_BUILD has to be a C string, since it
        // fills a %s.
        std::printf("%s %s\nbuild %s\n", ModuleNameText, ModuleVersionText, OSTREL_BUILD);
    } else {
        // Nothing has been printed yet, so OstrelMain can go on to its other modes: a bare --watch
        // also arrives with argc 2 and passes through here.
        return false;
    }
    // Pushes the text out before the caller acts on the result, since standard output is held in a
    // buffer when it goes to a pipe or a file.
    std::fflush(stdout);
    return true;
}
