// The operator's pane: a private tmux server per pane, read from outside through tmux itself.
#include "e2e/pane.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Takes off all newlines at the end, so empty lines there are lost as well; those inside the text
// stay.
std::string Chomp(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

const char Triangle[] = "\u25ba";

// The process id and the counter give each pane a server of its own, also when several test
// programs run at once. The shell runs under a limit of 180 seconds, so it ends even if the
// destructor never runs; --foreground lets it go on reading from the terminal.
Pane::Pane(int columns, int rows) : Columns(columns), Rows(rows) {
    static int panes = 0;
    Server = "ostrel-console-" + std::to_string(getpid()) + "-" + std::to_string(++panes);
    Tmux(Server, {"new-session", "-d", "-s", "op", "-x", std::to_string(columns), "-y",
                  std::to_string(rows), "timeout", "--foreground", "180", "env", "PS1=$ ", "sh"});
    // A detached session keeps the size it was made with, whatever clients come and go.
    Tmux(Server, {"set-option", "-t", "op", "window-size", "manual"});
}

Pane::~Pane() {
    TmuxKillServer(Server);
}

// With -l the command is typed as it is, so a word such as Enter in it is not taken for a key
// name. The closing Enter is meant as a name and goes through Key, which has no -l.
void Pane::Line(const std::string& command) const {
    Tmux(Server, {"send-keys", "-t", "op", "-l", command});
    Key("Enter");
}

void Pane::Key(const std::string& key) const {
    Tmux(Server, {"send-keys", "-t", "op", key});
}

// The text arrives in one burst, where Type sends one key at a time. The -- lets it begin with a
// dash, and -d drops the buffer once it is pasted.
void Pane::Paste(const std::string& text) const {
    Tmux(Server, {"set-buffer", "-b", "paste", "--", text});
    Tmux(Server, {"paste-buffer", "-d", "-b", "paste", "-t", "op"});
}

void Pane::Type(const std::string& text) const {
    // A UTF-8 character is one key of the pane's.
    for (size_t i = 0, n; i < text.size(); i += n) {
        // n grows over the continuation bytes, those of the form 10xxxxxx: an ASCII letter gives
        // 1, the three bytes of Triangle give 3.
        for (n = 1;
             i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80;)
            ++n;
        Tmux(Server, {"send-keys", "-t", "op", "-l", text.substr(i, n)});
    }
}

std::string Pane::Screen() const {
    return Tmux(Server, {"capture-pane", "-p", "-t", "op"});
}

std::string Pane::ScreenWithColours() const {
    return Tmux(Server, {"capture-pane", "-p", "-e", "-t", "op"});
}

// Rows count from 1 here and from 0 in tmux. Trailing spaces go only from plain text, which a row
// passed to TimeLeft needs, as its pattern is tied to the row's end.
std::string Pane::Row(int row, bool colours) const {
    const std::string at = std::to_string(row - 1);
    std::vector<std::string> args{"capture-pane", "-p", "-t", "op", "-S", at, "-E", at};
    if (colours) args.insert(args.begin() + 2, "-e");
    std::string text = Chomp(Tmux(Server, args));
    while (!colours && !text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Reads the row from the left, keeping the colours set so far, and returns them on reaching the
// cell asked for. Columns count from 1. -N keeps the spaces at the row's end, so cells after the
// last letter can be asked for too.
CellColours Pane::Colours(int row, int column) const {
    const std::string at = std::to_string(row - 1);
    const std::string text =
        Tmux(Server, {"capture-pane", "-p", "-e", "-N", "-t", "op", "-S", at, "-E", at});
    static const std::regex sgr("^\x1b\\[([0-9;]*)m");
    CellColours colours;
    int cell = 0;
    for (size_t i = 0; i < text.size() && text[i] != '\n';) {
        std::smatch m;
        // The ^ ties the match to position i. Without it the search would find a sequence further
        // on, and the cells before that would go uncounted.
        if (std::regex_search(text.begin() + long(i), text.end(), m, sgr)) {
            // The added semicolon ends the last number like the others: 1;33 becomes 1;33; and
            // gives 1, which is ignored, then 33, the foreground. A sequence without numbers
            // becomes a lone semicolon, whose empty number counts as 0, the reset.
            std::string params = m[1].str() + ";";
            for (size_t from = 0, semi; (semi = params.find(';', from)) != std::string::npos;
                 from = semi + 1) {
                const int code = semi == from ? 0 : std::stoi(params.substr(from, semi - from));
                if (code == 0) colours = CellColours{};
                if (code == 39 || (code >= 30 && code <= 37) || (code >= 90 && code <= 97))
                    colours.Foreground = code;
                if (code == 49 || (code >= 40 && code <= 47) || (code >= 100 && code <= 107))
                    colours.Background = code;
            }
            i += size_t(m.length(0));
            continue;
        }
        // One cell per character: UTF-8 continuation bytes belong to the one before.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++cell == column)
            return colours;
        ++i;
    }
    // The row ended before the column was reached.
    return CellColours{};
}

std::string Pane::Format(const std::string& format) const {
    return Chomp(Tmux(Server, {"display-message", "-p", "-t", "op", format}));
}

void Pane::Resize(int columns, int rows) {
    Columns = columns;
    Rows = rows;
    Tmux(Server,
         {"resize-window", "-t", "op", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

// Reads the terminal from outside, so it works while a program holds the pane. The space in front
// lets a search for a setting with a blank before it match the first word as well.
std::string Pane::Settings() const {
    const std::string tty = Format("#{pane_tty}");
    const std::string file = "/tmp/ostrel-stty-" + std::to_string(getpid());
    std::system(("stty -a -F " + tty + " >" + file + " 2>&1").c_str());
    std::string text = " " + ReadWholeFile(file);
    unlink(file.c_str());
    return text;
}

// With -o a second call on the same pane closes the running pipe instead of opening another, so
// call it once per pane.
void Pane::Record(const std::string& file) const {
    Tmux(Server, {"pipe-pane", "-o", "-t", "op", "cat >>" + file});
}

// The screen is looked at before the deadline, so even a limit of zero gets one look, and the last
// sleep is followed by another.
bool Pane::WaitScreen(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Screen().find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A sequence becomes a space, not nothing, because a cursor move often stands between two words.
// Runs of blanks then shrink to one, so text searched for in the result must have single spaces
// and no line breaks.
std::string StreamText(const std::string& stream) {
    static const std::regex escape("\x1b(\\[[0-9;?]*[ -/]*[@-~]|[()][0-9A-Za-z]|[=>78])");
    std::string text = std::regex_replace(stream, escape, " ");
    static const std::regex blanks("[ \r\n]+");
    return std::regex_replace(text, blanks, " ");
}

// The seconds left, or -1 if the row does not end in a time: " 28:45" gives 28 * 60 + 45 = 1725.
int TimeLeft(const std::string& row) {
    static const std::regex time(" ([0-9]+):([0-5][0-9])$");
    std::smatch m;
    if (!std::regex_search(row, m, time)) return -1;
    return std::stoi(m[1]) * 60 + std::stoi(m[2]);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The shell creates a redirected file empty before the command writes to it, so existing is
    // not enough. exists() comes first because file_size() throws for a missing file.
    while (!fs::exists(path) || fs::file_size(path) == 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

PaneNode::PaneNode(int columns, int rows) : Op(columns, rows) {
    std::vector<HostRecord> records{MakeHostRecord("Lancelot", 7, 900),
                                    MakeHostRecord("Galahad", 9, 5000)};
    WritePlayerFile(Dirs.Host("PLAYER.DAT"), records);
    Players = ReadWholeFile(Dirs.Host("PLAYER.DAT"));
}

// Returns once the line is typed, without waiting for the command. The script writes `settings`
// last, so the Expect methods wait for that file and then find `before`, `code` and `after` there.
// Recording starts before the line is typed, so none of the command's output is missed.
void PaneNode::Run(const std::string& command) const {
    WriteWholeFile(Module("visit.sh"), "cd " + Dirs.ModuleDir.Path + "\nstty -g >before\n" +
                                           command +
                                           "\necho $? >code\nstty -g >after\n"
                                           "echo the shell again\nstty -a >settings\n");
    Op.Record(Module("pane-output"));
    Op.Line("sh " + Module("visit.sh"));
}

void PaneNode::RunOnFifos(ProgramRun& caller, const std::string& before,
                          const std::string& after) const {
    ASSERT_EQ(mkfifo(Module("in").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Module("out").c_str(), 0600), 0);
    // The reading end opens at once even without a writer, and must be there first: the shell's
    // opening of `out` would otherwise wait for it.
    caller.Line = open(Module("out").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(caller.Line, 0);
    // exec keeps the process id, so the number written to `pid` is the program's own. The single
    // quotes leave $$ to the inner shell.
    Run(before + "sh -c 'echo $$ >pid; exec ./ostrel 1 " + Dirs.HostDir.Path + "' <in >out" +
        after);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // A FIFO cannot be opened for writing without blocking until it has a reader, so this fails
    // until the shell has come to its `<in`. The shell in turn waits there for this writer.
    while ((caller.Keys = open(Module("in").c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(caller.Keys, 0) << Op.Screen();
}

void PaneNode::ExpectShownBeforeLeaving(const std::string& text) const {
    ASSERT_TRUE(WaitForFile(Module("settings"), std::chrono::seconds(10))) << Op.Screen();
    const std::string written = Written();
    // The last switch back from the alternate screen counts; text written only after it is on the
    // shell's screen and does not pass.
    const size_t leave = written.rfind("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos) << "the alternate screen was never left";
    EXPECT_NE(StreamText(written.substr(0, leave)).find(text), std::string::npos)
        << StreamText(written);
}

// Equal settings before and after would also hold for a terminal that was raw from the start, so
// line editing and echo are checked to be on as well. The blank required in front keeps -echo from
// counting as echo, and the one behind keeps out echoe.
void PaneNode::ExpectTerminalBack() const {
    ASSERT_TRUE(WaitForFile(Module("settings"), std::chrono::seconds(10))) << Op.Screen();
    EXPECT_EQ(ReadWholeFile(Module("after")), ReadWholeFile(Module("before")));
    const std::string settings = " " + ReadWholeFile(Module("settings"));
    const std::regex on("[ \n](icanon|echo)[ \n]");
    const std::regex off("[ \n]-(icanon|echo)[ \n]");
    EXPECT_EQ(std::distance(std::sregex_iterator(settings.begin(), settings.end(), on),
                            std::sregex_iterator()),
              2)
        << settings;
    EXPECT_FALSE(std::regex_search(settings, off)) << settings;
}

void PaneNode::ExpectScreenBack() const {
    ASSERT_TRUE(WaitForFile(Module("settings"), std::chrono::seconds(10))) << Op.Screen();
    EXPECT_EQ(Op.Format("#{alternate_on}"), "0") << Op.Screen();
    const std::string screen = Op.ScreenWithColours();
    const size_t at = screen.find("the shell again");
    ASSERT_NE(at, std::string::npos) << screen;
    // Only the part of the marker's own line in front of the marker is searched. Without a newline
    // before it, the marker is on the top row and the part starts at 0.
    const size_t line = screen.rfind('\n', at);
    const std::string before = screen.substr(line == std::string::npos ? 0 : line + 1,
                                             at - (line == std::string::npos ? 0 : line + 1));
    EXPECT_EQ(before.find('\x1b'), std::string::npos)
        << "the shell's text in colours the program left: " << screen;
}
