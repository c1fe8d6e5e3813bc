// Debian's libtelnet, built with zlib, starts inflating everything after a peer's
// `IAC SB COMPRESS2` whether or not compression was agreed, and drops the rest of a read
// when that fails; so a caller's stray marker would swallow keys, differently as the reads
// fall. We never agree to compression: the marker's option byte is changed to one nobody
// uses before the library sees it, which then reads it as any other subnegotiation.
//
// The scan follows the library's parser as far as it decides which byte names a
// subnegotiation's option. Where the library's next step depends on more than the bytes (a
// command inside a subnegotiation ends it, and the library then reads that command or skips
// it, as its check of the subnegotiation went), the scan keeps every state the library may be
// in, so a well-formed stream is followed exactly and a malformed one never slips through. A
// subnegotiation too long for the library's buffer needs no count: read on as data, it would
// reach an option byte only where the scan's subnegotiation states reach one too.
#include <cstring>

// libtelnet.h needs size_t declared before it.
#include <libtelnet.h>

#include "transport/com.h"

namespace {

constexpr uint8_t Iac = 255, Sb = 250, Se = 240, Will = 251, Dont = 254;
constexpr uint8_t Compress2 = 86;
constexpr uint8_t Unassigned = 127;  // no telnet option has this number

// The library's states, as bits of the set the scan keeps.
constexpr uint8_t Data = 1, AfterIac = 2, Negotiation = 4, SubOption = 8, SubData = 16, SubIac = 32;

// What the byte after IAC leads to.
uint8_t Command(uint8_t b) {
    if (b == Sb) return SubOption;
    if (b >= Will && b <= Dont) return Negotiation;
    return Data;  // IAC IAC is a data byte, any other a command on its own
}

uint8_t Next(uint8_t state, uint8_t b) {
    switch (state) {
        case Data:
            return b == Iac ? AfterIac : Data;
        case AfterIac:
            return Command(b);
        case Negotiation:
            return Data;
        case SubOption:
            return SubData;
        case SubData:
            return b == Iac ? SubIac : SubData;
        default:  // SubIac
            if (b == Se) return Data;
            if (b == Iac) return SubData;
            return Command(b) | AfterIac;
    }
}

}  // namespace

void KeepUncompressed(TelnetGuard& g, uint8_t* data, size_t n) {
    if (g.States == 0) g.States = Data;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        uint8_t next = 0;
        for (uint8_t s = Data; s <= SubIac; s = uint8_t(s << 1))
            if (g.States & s) next |= Next(s, b);
        if ((g.States & SubOption) && b == Compress2) data[i] = Unassigned;
        g.States = next;
    }
}

bool TelnetSubnegotiationOverflow(const telnet_event_t* ev) {
    if (ev->type != TELNET_EV_WARNING && ev->type != TELNET_EV_ERROR) return false;
    // Debian 12's build leaves the code unset (any number, so not read as the enum); its one
    // buffering routine names itself.
    int code;
    std::memcpy(&code, &ev->error.errcode, sizeof code);
    return code == TELNET_EOVERFLOW ||
           (ev->error.func != nullptr && std::strcmp(ev->error.func, "_buffer_byte") == 0);
}
