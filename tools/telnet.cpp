// The telnet side of hostsim: option negotiation answered so the caller's client runs in
// binary, character-at-a-time mode with our echo; IAC commands never reach the module.
#include "hostsim.h"

namespace {

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OptBinary = 0, OptEcho = 1, OptSga = 3;

enum State { Data, Command, Option, Sub, SubIac };

// We offer binary, echo and suppress-go-ahead ourselves and ask the client for binary and SGA;
// anything else is refused. Answers only to what we did not ask for, so no negotiation loops.
void Answer(uint8_t verb, uint8_t opt, std::string& reply) {
    auto send = [&](uint8_t v) {
        reply.push_back(static_cast<char>(IAC));
        reply.push_back(static_cast<char>(v));
        reply.push_back(static_cast<char>(opt));
    };
    bool ours = opt == OptBinary || opt == OptEcho || opt == OptSga;
    switch (verb) {
        case DO:
            if (!ours) send(WONT);
            break;
        case DONT:
            if (ours) send(WONT);
            break;
        case WILL:
            if (opt == OptEcho || !ours) send(DONT);
            break;
        case WONT:
            break;
    }
}

}  // namespace

std::string TelnetGreeting() {
    const uint8_t g[] = {IAC,    WILL, OptEcho, IAC,       WILL, OptSga, IAC,      DO,
                         OptSga, IAC,  WILL,    OptBinary, IAC,  DO,     OptBinary};
    return std::string(reinterpret_cast<const char*>(g), sizeof g);
}

void TelnetReceive(TelnetParser& t, const uint8_t* in, size_t n, std::string& data,
                   std::string& reply) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        switch (t.State) {
            case Data:
                if (b == IAC) {
                    t.State = Command;
                    break;
                }
                // A client outside binary mode ends Enter with CR LF or CR NUL: one CR reaches us.
                if (t.LastWasCr && (b == '\n' || b == 0)) {
                    t.LastWasCr = false;
                    break;
                }
                t.LastWasCr = b == '\r';
                data.push_back(static_cast<char>(b));
                break;
            case Command:
                if (b == IAC) {
                    data.push_back(static_cast<char>(IAC));
                    t.LastWasCr = false;
                    t.State = Data;
                } else if (b >= WILL && b <= DONT) {
                    t.Verb = b;
                    t.State = Option;
                } else if (b == SB) {
                    t.State = Sub;
                } else {
                    t.State = Data;  // NOP, AYT, GA and the like carry nothing for the module
                }
                break;
            case Option:
                Answer(t.Verb, b, reply);
                t.State = Data;
                break;
            case Sub:
                if (b == IAC) t.State = SubIac;
                break;
            case SubIac:
                t.State = b == SE ? Data : Sub;
                break;
        }
    }
}

std::string TelnetEscape(const uint8_t* out, size_t n) {
    std::string s;
    s.reserve(n + 8);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char>(out[i]));
        if (out[i] == IAC) s.push_back(static_cast<char>(IAC));
    }
    return s;
}
