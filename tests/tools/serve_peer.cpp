// The server, the stand-in module and the scripted telnet peer of the serve tests.
#include "tools/serve_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/command.h"

namespace {

// Starts hostsim serve with a shell script as its module, and plays the caller through a telnet
// client on a loopback socket. ServeHost goes first, since its Port is what a TelnetPeer connects
// to. The peer has no thread of its own: bytes are read, parsed and answered only inside Pump,
// which WaitFor calls in short slices, so a negotiation stays unanswered until the test pumps.
// What the module received is read back from the files the script writes.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int Ttype = 24;

using Clock = std::chrono::steady_clock;

// The environment file is written before the screen, so a caller who has seen the screen can count
// on it. With `stubborn` the script never reaches the final cat and records no input; its traps
// run between sleeps, so the times noted can be about 0.1 s late.
const char StandIn[] =
    "#!/bin/sh\n"
    "# hostsim's stand-in module: NODE DIR\n"
    "if [ -e \"$2/stubborn\" ]; then\n"
    "  trap 'date +%s.%N >>\"$2/hup.$1\"' HUP\n"
    "  trap 'date +%s.%N >>\"$2/term.$1\"' TERM\n"
    "fi\n"
    "echo \"telnet=$OSTREL_TELNET charset=$OSTREL_CHARSET line=$(stat -L -c %F /proc/self/fd/0)\""
    " >\"$2/env.$1\"\n"
    "printf '\\014A\\315\\272\\377B'\n"
    "if [ -e \"$2/stubborn\" ]; then\n"
    "  while :; do sleep 0.1; done\n"
    "fi\n"
    "if [ -e \"$2/flood\" ]; then\n"
    "  sleep 1\n"
    "  head -c 1000000 /dev/zero | tr '\\000' x\n"
    "fi\n"
    "exec cat >\"$2/input.$1\"\n";

}  // namespace

// Must match the script's printf byte for byte. The literal is split because a hex escape takes
// every hex digit after it: "\xffB" would be read as one escape.
const char StandInScreen[] =
    "\x0c"
    "A\xcd\xba\xff"
    "B";

// Keeps zero bytes, which a plain C string would end at: Bytes({0}) has length 1.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

ServeHost::ServeHost(int players, const std::vector<std::string>& args) {
    const std::string standIn = Dir.File("standin.sh");
    WriteWholeFile(standIn, StandIn);
    chmod(standIn.c_str(), 0755);
    const std::string init = Quoted(OSTREL_HOSTSIM) + " init " + Dir.Path + " --players " +
                             std::to_string(players) + " >/dev/null";
    // A failed init leaves Port at 0, which is how a test learns of it.
    if (std::system(init.c_str()) != 0) return;
    Server.Start(OSTREL_HOSTSIM, Dir.Path, args, {"OSTREL_PROGRAM=" + standIn},
                 Dir.File("serve.log"));
    Port = Server.Port;
}

namespace {

// A file that may not exist yet: empty then.
std::string ReadIfThere(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string ServeHost::ServerLog() const {
    return ReadIfThere(Server.Log);
}

// A missing file, or one still shorter than `from`, counts as not holding the text yet. Passing an
// earlier log size as `from` keeps old lines from matching.
bool ServeHost::WaitForFile(const std::string& path, const std::string& text, int ms,
                            size_t from) const {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (ReadIfThere(path).find(text, from) == std::string::npos) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TelnetPeer::TelnetPeer(int port) {
    Fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Without this, the kernel could hold back a small segment and join it to the next, and the
    // tests depend on where segments end.
    setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) HangUp();
}

TelnetPeer::~TelnetPeer() {
    HangUp();
}

void TelnetPeer::HangUp() {
    if (Fd >= 0) close(Fd);
    // Makes a second call harmless, as when the destructor follows an explicit HangUp.
    Fd = -1;
}

void TelnetPeer::Send(const std::string& bytes) {
    if (Fd >= 0) send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Apart from the next segment: the server reads it on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// Runs for the whole of `ms` even when data comes early, unless the connection ends.
bool TelnetPeer::Pump(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (left <= 0 || Fd < 0) return Fd >= 0;
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(Fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        Pending.append(buf, size_t(n));
        std::string reply;
        size_t i = 0;
        while (i < Pending.size()) {
            // Through uint8_t, since a signed char would turn 0xFF into -1 and never equal IAC.
            const int b = uint8_t(Pending[i]);
            if (b != IAC) {
                Data += Pending[i++];
                continue;
            }
            // A command cut by the read stays in Pending: after 255 253 the loop stops, and a
            // later 1 completes DO ECHO.
            if (i + 1 >= Pending.size()) break;
            const int verb = uint8_t(Pending[i + 1]);
            if (verb == IAC) {
                Data += '\xff';
                i += 2;
            } else if (verb >= WILL && verb <= DONT) {
                if (i + 2 >= Pending.size()) break;
                const int opt = uint8_t(Pending[i + 2]);
                Negotiations.emplace_back(verb, opt);
                if (Acknowledge) {
                    // DO ECHO (255 253 1) is answered 255 251 1, WILL ECHO.
                    const int ack = verb == WILL   ? DO
                                    : verb == WONT ? DONT
                                    : verb == DO   ? WILL
                                                   : WONT;
                    reply += Bytes({IAC, ack, opt});
                }
                i += 3;
            } else if (verb == SB) {
                size_t end = Pending.find(Bytes({IAC, SE}), i);
                if (end == std::string::npos) break;
                // Only a TERMINAL-TYPE SEND (1) is answered, with IS (0) and the name; other
                // subnegotiations are skipped.
                if (Pending.compare(i, 5, Bytes({IAC, SB, Ttype, 1, IAC})) == 0)
                    reply += Bytes({IAC, SB, Ttype, 0}) + Terminal + Bytes({IAC, SE});
                i = end + 2;
            } else {
                i += 2;
            }
        }
        Pending.erase(0, i);
        if (!reply.empty()) send(Fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
}

bool TelnetPeer::WaitFor(const std::string& text, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Data.find(text) == std::string::npos) {
        // Looks once more because the last Pump may have stored the text before it met the close.
        // Data is never cleared here, so text that came earlier matches at once.
        if (Clock::now() >= until || !Pump(50)) return Data.find(text) != std::string::npos;
    }
    return true;
}
