// hostsim: the command line of the substitute host.
#include "hostsim.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns the exit status 2, so callers can simply return its result. The field list comes from
// the table and follows any change made there.
int Usage() {
    std::fprintf(stderr,
                 "usage: hostsim init DIR [--players N]\n"
                 "       hostsim show DIR [PLAYER]\n"
                 "       hostsim set DIR PLAYER FIELD=VALUE...\n"
                 "       hostsim visit DIR [--player N] [--node K] [--minutes M] [--plain]\n"
                 "                         [--line local|fossil|serial DEVICE]\n"
                 "       hostsim serve DIR [--port P]\n"
                 "fields: ");
    for (const FieldInfo& f : KnownFields()) std::fprintf(stderr, "%s ", f.Name);
    std::fprintf(stderr, "\n");
    return 2;
}

// Accepts a string only if all of it is a number within lo..hi, and leaves out untouched
// otherwise. "12x" and "" fail; a number too big for long comes back clamped and fails the range
// check.
bool ToInt(const char* s, int lo, int hi, int& out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*s == '\0' || *end != '\0' || v < lo || v > hi) return false;
    out = int(v);
    return true;
}

// Writes a new PLAYER.DAT over any that is there.
int Init(const std::string& dir, int count) {
    // The result is not looked at, because an existing directory is the ordinary case; if the
    // directory cannot be used, WritePlayers reports it. Parent directories are not made.
    mkdir(dir.c_str(), 0777);
    std::vector<HostRecord> players;
    for (int i = 0; i < count; ++i) players.push_back(SamplePlayer(i));
    std::string error;
    if (!WritePlayers(dir, players, error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: PLAYER.DAT with %d players\n", dir.c_str(), count);
    return 0;
}

void ShowOne(int index, const HostRecord& r) {
    std::printf("Player %d\n", index);
    for (const FieldInfo& f : KnownFields())
        std::printf("  %-13s %s\n", f.Name, FieldValue(r, f).c_str());
}

// A negative only prints the table of all players, otherwise every known field of that one player.
int Show(const std::string& dir, int only) {
    std::vector<HostRecord> players;
    std::string error;
    if (!ReadPlayers(dir, players, error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 1;
    }
    if (only >= 0) {
        if (only >= int(players.size())) {
            std::fprintf(stderr, "hostsim: no player %d\n", only);
            return 1;
        }
        ShowOne(only, players[only]);
        return 0;
    }
    // Each name must exist in the field table, because the pointer from FindField is used below
    // without a check.
    const char* cols[] = {"name",       "level",      "gold", "bank",  "gems",
                          "charm",      "strength",   "hp",   "hpmax", "forestfights",
                          "userfights", "experience", "inn",  "onnow"};
    std::printf("%3s", "#");
    // A negative width aligns left: the name fills 20 places from the left, while the numbers sit
    // at the right of 9.
    for (const char* c : cols) std::printf(" %*s", std::strcmp(c, "name") == 0 ? -20 : 9, c);
    std::printf("\n");
    for (size_t i = 0; i < players.size(); ++i) {
        std::printf("%3zu", i);
        for (const char* c : cols) {
            std::string v = FieldValue(players[i], *FindField(c));
            std::printf(" %*s", std::strcmp(c, "name") == 0 ? -20 : 9, v.c_str());
        }
        std::printf("\n");
    }
    return 0;
}

// argv holds just the FIELD=VALUE arguments here, with the command, directory and player already
// taken off by main.
int Set(const std::string& dir, int index, int argc, char** argv) {
    std::vector<HostRecord> players;
    std::string error;
    if (!ReadPlayers(dir, players, error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 1;
    }
    if (index < 0 || index >= int(players.size())) {
        std::fprintf(stderr, "hostsim: no player %d\n", index);
        return 1;
    }
    // Changes are gathered in a copy, so if the third argument is bad, the first two are not
    // written either.
    HostRecord r = players[index];
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Splits at the first '=', so "name=a=b" stores "a=b". An argument without one ends up as
        // an unknown field.
        size_t eq = arg.find('=');
        const FieldInfo* f = eq == std::string::npos ? nullptr : FindField(arg.substr(0, eq));
        if (!f) {
            std::fprintf(stderr, "hostsim: unknown field in '%s'; nothing changed\n", arg.c_str());
            return 1;
        }
        std::string err = SetField(r, *f, arg.substr(eq + 1));
        if (!err.empty()) {
            std::fprintf(stderr, "hostsim: %s; nothing changed\n", err.c_str());
            return 1;
        }
    }
    players[index] = r;
    // The whole file is rewritten, with the other records as they were read.
    if (!WritePlayers(dir, players, error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// Exit status is 2 for a wrong command line; init, show and set give 1 when the work failed and 0
// when it succeeded.
int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string cmd = argv[1], dir = argv[2];
    if (cmd == "init") {
        int n = 5;
        if (argc == 5 && std::strcmp(argv[3], "--players") == 0) {
            if (!ToInt(argv[4], 1, 1000, n)) return Usage();
        } else if (argc != 3) {
            return Usage();
        }
        return Init(dir, n);
    }
    if (cmd == "show") {
        // Stays -1 without a player argument, which Show takes as a request for the table.
        int one = -1;
        if (argc == 4 && !ToInt(argv[3], 0, 65535, one)) return Usage();
        if (argc > 4) return Usage();
        return Show(dir, one);
    }
    if (cmd == "set") {
        int index;
        // The count is tested first, so argv[3] exists when it is parsed, and at least one
        // FIELD=VALUE is present.
        if (argc < 5 || !ToInt(argv[3], 0, 65535, index)) return Usage();
        return Set(dir, index, argc - 4, argv + 4);
    }
    if (cmd == "visit") {
        VisitOptions o;
        // An option with a value steps i once more to pass over it. When the value is missing or
        // out of range, as in "--node 300", the condition fails, no later branch matches, and the
        // chain ends in Usage. A repeated option overrides the earlier one.
        for (int i = 3; i < argc; ++i) {
            std::string a = argv[i];
            bool more = i + 1 < argc;
            if (a == "--player" && more && ToInt(argv[i + 1], 0, 65535, o.Player))
                ++i;
            else if (a == "--node" && more && ToInt(argv[i + 1], 0, 255, o.Node))
                ++i;
            else if (a == "--minutes" && more && ToInt(argv[i + 1], -100000, 100000, o.Minutes))
                ++i;
            else if (a == "--plain")
                o.Plain = true;
            else if (a == "--line" && more) {
                o.Line = argv[++i];
                if (o.Line == "serial") {
                    // Only the serial line takes a second word, the device, so it needs its own
                    // check that one follows.
                    if (i + 1 >= argc) return Usage();
                    o.Device = argv[++i];
                } else if (o.Line != "local" && o.Line != "fossil") {
                    return Usage();
                }
            } else {
                return Usage();
            }
        }
        return RunVisit(dir, o);
    }
    if (cmd == "serve") {
        int port = 2323;
        if (argc == 5 && std::strcmp(argv[3], "--port") == 0) {
            if (!ToInt(argv[4], 1, 65535, port)) return Usage();
        } else if (argc != 3) {
            return Usage();
        }
        return Serve(dir, port);
    }
    return Usage();
}
