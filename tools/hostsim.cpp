// hostsim: the command line of the substitute host. Each verb takes its options in any order,
// as --name value or --name=value; --help prints the usage to standard output.
#include "hostsim.h"

#include <getopt.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns a command line into one call of the substitute host. The verb is looked up in a table that
// also holds its help text, ParseVerb then sorts the remaining arguments into options and plain
// words, and main checks the words before it calls Init, Show, Set, RunVisit or Serve. Init, Show
// and Set return the exit code themselves: 0 for success and 1, through Fail, for an operation
// that failed. Bad usage ends with 2.
struct Verb {
    const char* Name;
    const char* Usage;
};

// PrintUsage puts "usage: " in front, so each text begins with the command itself. A verb added
// here also needs a branch in main, where whatever matches no earlier branch runs as serve.
const Verb Verbs[] = {
    {"init",
     "hostsim init DIR [--players N]\n"
     "  A host directory with PLAYER.DAT of N sample players (default 5).\n"},
    {"show",
     "hostsim show DIR [PLAYER] [--wide]\n"
     "  The players' main fields in 80 columns (--wide: all known fields), or every\n"
     "  known field of one player (players are numbered from 0).\n"},
    {"set",
     "hostsim set DIR PLAYER FIELD=VALUE...\n"
     "  Changes fields of one player; every value is checked first, so nothing\n"
     "  changes on an error.\n"},
    {"visit",
     "hostsim visit DIR [--player N] [--node K] [--minutes M] [--plain]\n"
     "                  [--line local|fossil|serial] [--device DEVICE]\n"
     "  Writes INFO.<K> as LORD does, runs the module in this terminal and reports\n"
     "  what changed. --plain: no ANSI (graphics 1); --line fossil: the terminal is\n"
     "  the caller's line; --line serial: DEVICE is the caller's line.\n"},
    {"serve",
     "hostsim serve DIR [--port P] [--utf8 | --charset auto|utf-8|cp437] [--raw]\n"
     "                  [--login-timeout S]\n"
     "  A telnet BBS on 127.0.0.1:P (default 2323; 0 picks a free port). The port\n"
     "  listened on is printed on standard output. Ctrl-C stops it. A caller whose\n"
     "  terminal type is a UTF-8 terminal (xterm, screen, tmux...) and no BBS\n"
     "  terminal gets the CP437 screens as UTF-8, form feeds as clear screen;\n"
     "  --utf8: every caller does. --raw: the module gets the caller's socket\n"
     "  itself with OSTREL_TELNET=1 (no pty, no telnet in hostsim after the login).\n"
     "  --charset: hostsim translates nothing and hands the module OSTREL_CHARSET\n"
     "  (auto: the module asks each caller's terminal itself). A caller who has not\n"
     "  picked a player within S seconds (default 120) is let go. SIGTERM, SIGINT or\n"
     "  SIGHUP hang every caller up, end their visits and stop the server.\n"},
};

// With a null verb it prints the help of all verbs. The field names follow there and for set and
// show, the verbs that deal in fields.
void PrintUsage(FILE* to, const Verb* only) {
    if (only) {
        std::fprintf(to, "usage: %s", only->Usage);
    } else {
        std::fprintf(to, "usage: hostsim VERB DIR [OPTIONS]   (hostsim VERB --help for one)\n\n");
        for (const Verb& v : Verbs) std::fprintf(to, "%s\n", v.Usage);
    }
    if (!only || std::strcmp(only->Name, "set") == 0 || std::strcmp(only->Name, "show") == 0) {
        std::fprintf(to, "fields:");
        // The width of "fields:", which is also the indent of the continuation lines, so the names
        // line up.
        int column = 7;
        for (const FieldInfo& f : KnownFields()) {
            const int width = int(std::strlen(f.Name)) + 1;
            // The width includes the leading space. At column 75 a four-letter name needs 5, would
            // reach 80 and so starts a new line.
            if (column + width > 79) std::fprintf(to, "\n       "), column = 7;
            std::fprintf(to, " %s", f.Name);
            column += width;
        }
        std::fprintf(to, "\n");
    }
}

// Returns the exit code for bad usage, so a caller can report and leave in one statement.
int Usage(const Verb* only) {
    PrintUsage(stderr, only);
    return 2;
}

// Accepts a whole decimal number from lo to hi, both included. On failure out is not touched, so a
// default stays in place.
bool ToInt(const char* s, int lo, int hi, int& out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    // Empty text is tested apart because strtol then stops at the terminator, as it does after a
    // good number. An overflowing number comes back as the largest or smallest long, which lies
    // outside the limits used here.
    if (*s == '\0' || *end != '\0' || v < lo || v > hi) return false;
    out = int(v);
    return true;
}

int Fail(const std::string& error) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 1;
}

int Init(const std::string& dir, int count) {
    // The result is not looked at, because mkdir also fails when the directory is already there,
    // which is fine. Only the last part of the path is created.
    mkdir(dir.c_str(), 0777);
    std::vector<HostRecord> players;
    for (int i = 0; i < count; ++i) players.push_back(SamplePlayer(i));
    std::string error;
    if (!WritePlayers(dir, players, error)) return Fail(error);
    std::printf("%s: PLAYER.DAT with %d players\n", dir.c_str(), count);
    return 0;
}

// A negative player number means the table of all players. The upper bound can be checked only
// here, once the file has been read.
int Show(const std::string& dir, int only, bool wide) {
    std::vector<HostRecord> players;
    std::string error;
    if (!ReadPlayers(dir, players, error)) return Fail(error);
    if (only >= 0) {
        if (only >= int(players.size())) return Fail("no player " + std::to_string(only));
        std::printf("Player %d\n", only);
        for (const FieldInfo& f : KnownFields())
            std::printf("  %-13s %s\n", f.Name, FieldValue(players[only], f).c_str());
        return 0;
    }
    struct Column {
        const char* Field;
        const char* Title;
        int Width;  // negative: left-aligned
    };
    // With the number column and a space before each field these widths add up to 77, which fits
    // 80 columns. A width of 11 holds even -2147483648. Field names here must exist in Fields, as
    // the lookup below is used without a check.
    static const Column narrow[] = {
        {"name", "name", -20},     {"level", "lvl", 3},     {"gold", "gold", 11},
        {"bank", "bank", 11},      {"gems", "gems", 6},     {"charm", "charm", 6},
        {"forestfights", "ff", 3}, {"userfights", "uf", 3}, {"onnow", "on", 2},
    };
    static const Column full[] = {
        {"name", "name", -20},
        {"level", "level", 9},
        {"gold", "gold", 9},
        {"bank", "bank", 9},
        {"gems", "gems", 9},
        {"charm", "charm", 9},
        {"strength", "strength", 9},
        {"hp", "hp", 9},
        {"hpmax", "hpmax", 9},
        {"forestfights", "forestfights", 9},
        {"userfights", "userfights", 9},
        {"experience", "experience", 9},
        {"inn", "inn", 9},
        {"onnow", "onnow", 9},
    };
    const Column* cols = wide ? full : narrow;
    const size_t count = wide ? std::size(full) : std::size(narrow);
    std::printf("%3s", "#");
    // printf takes a negative width as left-aligned, so the name is padded on its right.
    for (size_t c = 0; c < count; ++c) std::printf(" %*s", cols[c].Width, cols[c].Title);
    std::printf("\n");
    for (size_t i = 0; i < players.size(); ++i) {
        // As wide as the # heading. This is the number that show, set and visit take to pick a
        // player.
        std::printf("%3zu", i);
        for (size_t c = 0; c < count; ++c) {
            const std::string v = FieldValue(players[i], *FindField(cols[c].Field));
            std::printf(" %*s", cols[c].Width, v.c_str());
        }
        std::printf("\n");
    }
    return 0;
}

// Applies the changes in order, so a field given twice keeps the later value.
int Set(const std::string& dir, int index, const std::vector<std::string>& changes) {
    std::string error = ChangePlayer(dir, index, [&](HostRecord& r) -> std::string {
        // All changes go to a copy that replaces the record at the end. With gold=5 level=x the
        // copy gets the gold, level is refused and the record keeps both old values.
        HostRecord changed = r;
        for (const std::string& arg : changes) {
            // Splits at the first equals sign, so a text value may contain others. An argument
            // without one is reported as an unknown field.
            size_t eq = arg.find('=');
            const FieldInfo* f = eq == std::string::npos ? nullptr : FindField(arg.substr(0, eq));
            if (!f) return "unknown field in '" + arg + "'; nothing changed";
            // Nothing after the equals sign is an empty value: it clears a text field and is
            // refused for a number.
            std::string err = SetField(changed, *f, arg.substr(eq + 1));
            if (!err.empty()) return err + "; nothing changed";
        }
        r = changed;
        return "";
    });
    return error.empty() ? 0 : Fail(error);
}

// Options of one verb: `longs` with `help` added; calls `take` for each option found and
// collects the other words. Returns -1 to go on, else the exit code.
int ParseVerb(int argc, char** argv, const Verb& verb, std::vector<option> longs,
              const std::function<bool(int, const char*)>& take, std::vector<std::string>& words) {
    // The list is a copy, so the caller's stays as it was. The code h is taken by help, and a verb
    // must not use it for an option of its own.
    longs.push_back({"help", no_argument, nullptr, 'h'});
    // getopt_long finds the end of the list by this all-zero entry.
    longs.push_back({nullptr, 0, nullptr, 0});
    optind = 1;
    // Silences getopt's own messages, since the one below names the verb.
    opterr = 0;
    int c;
    // The short option string is empty, so a single-letter option comes back as an error; the
    // letters in the option lists are only return codes. GNU getopt_long moves plain words behind
    // the options as it goes, which allows any order.
    while ((c = getopt_long(argc, argv, "", longs.data(), nullptr)) != -1) {
        if (c == 'h') {
            PrintUsage(stdout, &verb);
            return 0;
        }
        if (c == '?' || c == ':' || !take(c, optarg)) {
            // Shows the last word used: 70000 for --port 70000, but the whole word for
            // --port=70000.
            std::fprintf(stderr, "hostsim %s: bad option '%s'\n", verb.Name, argv[optind - 1]);
            return Usage(&verb);
        }
    }
    for (int i = optind; i < argc; ++i) words.push_back(argv[i]);
    // Negative, so it cannot be mistaken for the exit codes 0 and 2 returned above.
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // A parent that ignored SIGCHLD would make our children unwaitable.
    signal(SIGCHLD, SIG_DFL);
    if (argc < 2) return Usage(nullptr);
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        PrintUsage(stdout, nullptr);
        return 0;
    }
    const Verb* verb = nullptr;
    for (const Verb& v : Verbs)
        if (cmd == v.Name) verb = &v;
    if (!verb) {
        std::fprintf(stderr, "hostsim: unknown verb '%s'\n", cmd.c_str());
        return Usage(nullptr);
    }
    std::vector<std::string> words;
    int vargc = argc - 1;
    // Drops the program name, so the verb takes the place of argv[0], which getopt_long skips.
    char** vargv = argv + 1;
    int done;

    if (cmd == "init") {
        int n = 5;
        done = ParseVerb(
            vargc, vargv, *verb, {{"players", required_argument, nullptr, 'n'}},
            [&](int, const char* v) { return ToInt(v, 1, 1000, n); }, words);
        if (done >= 0) return done;
        if (words.size() != 1) return Usage(verb);
        return Init(words[0], n);
    }
    if (cmd == "show") {
        bool wide = false;
        done = ParseVerb(
            vargc, vargv, *verb, {{"wide", no_argument, nullptr, 'w'}},
            [&](int, const char*) { return wide = true; }, words);
        if (done >= 0) return done;
        // Stays -1 without a PLAYER word, which Show takes as all players.
        int one = -1;
        if (words.empty() || words.size() > 2) return Usage(verb);
        if (words.size() == 2 && !ToInt(words[1].c_str(), 0, 65535, one)) return Usage(verb);
        return Show(words[0], one, wide);
    }
    if (cmd == "set") {
        // The verb has no options of its own, so only --help passes and any other option is
        // refused.
        done = ParseVerb(
            vargc, vargv, *verb, {}, [](int, const char*) { return false; }, words);
        if (done >= 0) return done;
        int index;
        // Needs the directory, the player and at least one change. The limit on the number is only
        // a coarse one.
        if (words.size() < 3 || !ToInt(words[1].c_str(), 0, 65535, index)) return Usage(verb);
        return Set(words[0], index, std::vector<std::string>(words.begin() + 2, words.end()));
    }
    if (cmd == "visit") {
        VisitOptions o;
        done = ParseVerb(
            vargc, vargv, *verb,
            {{"player", required_argument, nullptr, 'p'},
             {"node", required_argument, nullptr, 'k'},
             {"minutes", required_argument, nullptr, 'm'},
             {"plain", no_argument, nullptr, 'P'},
             {"line", required_argument, nullptr, 'l'},
             {"device", required_argument, nullptr, 'd'}},
            [&](int c, const char* v) {
                switch (c) {
                    case 'p':
                        return ToInt(v, 0, 65535, o.Player);
                    case 'k':
                        return ToInt(v, 0, 255, o.Node);
                    case 'm':
                        // May be negative: a required argument takes the next word even when it
                        // starts with a dash, as in --minutes -5.
                        return ToInt(v, -100000, 100000, o.Minutes);
                    case 'P':
                        return o.Plain = true;
                    case 'l':
                        o.Line = v;
                        // The text is stored before it is checked, which does no harm because a
                        // refusal ends the run.
                        return o.Line == "local" || o.Line == "fossil" || o.Line == "serial";
                    case 'd':
                        o.Device = v;
                        return true;
                }
                return false;
            },
            words);
        if (done >= 0) return done;
        // The device may also follow as a word: --line serial /dev/ttyUSB0.
        if (o.Line == "serial" && o.Device.empty() && words.size() == 2) {
            o.Device = words[1];
            words.pop_back();
        }
        // Once a device word has been taken off, only the directory may remain. A device must be
        // given with the serial line and must not be given with another: --line serial alone and
        // --device with fossil both end in the usage text.
        if (words.size() != 1 || (o.Line == "serial") != !o.Device.empty()) return Usage(verb);
        return RunVisit(words[0], o);
    }
    // Only serve can get this far, since unknown verbs were turned away above and the other verbs
    // have returned.
    ServeOptions o;
    done = ParseVerb(
        vargc, vargv, *verb,
        {{"port", required_argument, nullptr, 'p'},
         {"utf8", no_argument, nullptr, 'u'},
         {"raw", no_argument, nullptr, 'r'},
         {"charset", required_argument, nullptr, 'c'},
         {"login-timeout", required_argument, nullptr, 't'}},
        [&](int c, const char* v) {
            switch (c) {
                case 'p':
                    return ToInt(v, 0, 65535, o.Port);
                case 'u':
                    return o.Utf8 = true;
                case 'r':
                    return o.Raw = true;
                case 't':
                    return ToInt(v, 1, 86400, o.LoginSeconds);
                case 'c':
                    o.Charset = v;
                    return o.Charset == "auto" || o.Charset == "utf-8" || o.Charset == "cp437";
            }
            return false;
        },
        words);
    if (done >= 0) return done;
    // Either hostsim turns the screens into UTF-8 or the module does.
    if (words.size() != 1 || (o.Utf8 && !o.Charset.empty())) return Usage(verb);
    return Serve(words[0], o);
}
