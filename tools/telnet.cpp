// The telnet side of hostsim: one libtelnet state per caller from the login to the end, so a
// command, an Enter or a key split across two reads arrives whole. libtelnet negotiates by the
// RFC 1143 rules (no loops); the CR of an Enter is folded here, as the library leaves it. What
// goes to the caller suits the caller's terminal: UTF-8 for a UTF-8 terminal that is no BBS
// terminal, and 7 bits for a client that refuses binary mode.
#include <strings.h>

#include <cstddef>
#include <cstring>
#include <vector>

// libtelnet.h needs size_t declared before it.
#include <libtelnet.h>

#include "hostsim.h"
#include "transport/com.h"

namespace {

// We echo, suppress go-ahead and send binary; we take the client's binary, SGA and terminal
// type. libtelnet refuses every other option.
const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// A CP437 byte for a 7-bit line: the box lines as ASCII lines, blocks as '#'.
char AsciiOf(uint8_t b) {
    if (b < 0x80) return char(b);
    if (b == 0xB3 || b == 0xBA) return '|';
    if (b == 0xC4 || b == 0xCD) return '-';
    if (b >= 0xB4 && b <= 0xDA) return '+';
    if ((b >= 0xB0 && b <= 0xB2) || (b >= 0xDB && b <= 0xDF)) return '#';
    return '?';
}

}  // namespace

bool TerminalShowsUtf8(const std::string& type) {
    // BBS terminals show CP437 as it is; so does any unknown terminal.
    for (const char* bbs : {"ansi", "syncterm", "netrunner", "pcansi", "cp437", "scoansi"})
        if (StartsWithNoCase(type, bbs)) return false;
    for (const char* utf8 : {"xterm", "screen", "tmux", "rxvt", "linux", "putty", "konsole",
                             "gnome", "alacritty", "kitty", "foot", "vte", "st-", "wezterm"})
        if (StartsWithNoCase(type, utf8)) return true;
    return false;
}

TelnetLink::TelnetLink(bool utf8, bool translate) : ForcedUtf8(utf8), Translate(translate) {
    State = telnet_init(Options, Event, 0, this);
    if (State == nullptr) return;
    telnet_negotiate(State, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(State, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(State, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(State, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(State, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(State, TELNET_DO, TELNET_TELOPT_TTYPE);
}

TelnetLink::~TelnetLink() {
    if (State != nullptr) telnet_free(State);
}

bool TelnetLink::Utf8() const {
    return Translate && (ForcedUtf8 || TerminalShowsUtf8(TerminalType));
}

void TelnetLink::Receive(const uint8_t* in, size_t n) {
    if (State == nullptr) return;
    std::vector<uint8_t> bytes(in, in + n);
    KeepUncompressed(Guard, bytes.data(), bytes.size());
    telnet_recv(State, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void TelnetLink::Send(const uint8_t* data, size_t n) {
    std::string out;
    out.reserve(n);
    uint8_t glyph[8];
    for (size_t i = 0; i < n; ++i) {
        if (!Binary) {
            out.push_back(AsciiOf(data[i]));
        } else if (Utf8()) {
            out.append(reinterpret_cast<const char*>(glyph), CallerGlyph(data[i], glyph));
        } else {
            out.push_back(char(data[i]));
        }
    }
    if (State != nullptr) telnet_send(State, out.data(), out.size());
}

void TelnetLink::Send(const std::string& text) {
    Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void TelnetLink::TakeData(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        const bool afterCr = AfterCr;
        AfterCr = b == '\r';
        // Outside binary mode a client ends Enter with CR LF or CR NUL: one CR for the module.
        if (afterCr && (b == '\n' || b == 0)) continue;
        uint8_t key = b;
        if (Utf8() && !Utf8KeyFrom(Keys, b, key)) continue;
        In.push_back(char(key));
    }
}

void TelnetLink::Event(telnet_t* t, telnet_event_t* ev, void* self) {
    TelnetLink& link = *static_cast<TelnetLink*>(self);
    switch (ev->type) {
        case TELNET_EV_DATA:
            if (!link.SkippingSub)
                link.TakeData(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
            break;
        case TELNET_EV_WARNING:
        case TELNET_EV_ERROR:
            if (TelnetSubnegotiationOverflow(ev)) link.SkippingSub = true;
            break;
        case TELNET_EV_IAC:
            if (ev->iac.cmd == TELNET_SE) link.SkippingSub = false;
            break;
        case TELNET_EV_SEND:
            link.Out.append(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_WILL:
            if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(t);
            break;
        case TELNET_EV_DO:
            if (ev->neg.telopt == TELNET_TELOPT_BINARY) link.Binary = true;
            if (ev->neg.telopt == TELNET_TELOPT_ECHO) link.Echo = true;
            break;
        case TELNET_EV_DONT:
            if (ev->neg.telopt == TELNET_TELOPT_BINARY) link.Binary = false;
            if (ev->neg.telopt == TELNET_TELOPT_ECHO) link.Echo = false;
            break;
        case TELNET_EV_TTYPE:
            // The first name a client gives is the one it prefers.
            if (ev->ttype.cmd == TELNET_TTYPE_IS && link.TerminalType.empty() &&
                ev->ttype.name != nullptr)
                link.TerminalType = ev->ttype.name;
            break;
        default:
            break;  // other commands and subnegotiations carry nothing for the module
    }
}
