// The caller's settings over whichever line was selected: telnet on the line (a BBS that hands
// the door the caller's raw socket) and a UTF-8 caller. It wraps the selected driver as a whole,
// so without a setting nothing of it runs and the line carries the game's bytes unchanged.
//
// The transmit buffer stays the line's only store: a character counts as taken only once the
// whole of its translation has gone out, and the part of one that a full line took is
// remembered, so nothing is sent twice or lost when the line is slow.
#include <strings.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// libtelnet.h needs size_t declared before it.
#include <libtelnet.h>

#include "platform/cp437.h"
#include "platform/oslayer.h"
#include "transport/com.h"

namespace {

constexpr size_t ChunkChars = 512;  // characters translated per write
// The longest translation: a form feed's 7 bytes (UTF-8 has no 0xFF to double; without UTF-8
// a character is one byte, two when telnet doubles it).
constexpr size_t MostPerChar = 7;
constexpr size_t ControlSize = 1024;  // negotiation answers not yet on the line

struct LineFilterState {
    const ComDriver* Inner = nullptr;  // the driver underneath
    LineSettings Settings{};
    telnet_t* Telnet = nullptr;  // open while the port is, with Settings.Telnet
    // What libtelnet sends goes here: the control queue while it answers, the chunk while it
    // escapes our data.
    uint8_t* SendTo = nullptr;
    size_t SendRoom = 0;
    size_t* SendLength = nullptr;
    // Negotiation answers, sent between whole characters only.
    uint8_t Control[ControlSize];
    size_t ControlLength = 0;
    // How much of the translation of the character at the head of the transmit buffer the line
    // has already taken.
    size_t HeadTaken = 0;
    // Receive side: data out of telnet, the CR of an Enter whose LF or NUL is still to come,
    // the UTF-8 character being gathered.
    uint8_t* DataTo = nullptr;
    size_t DataLength = 0;
    bool AfterCr = false;
    Utf8Keys Keys{};
    // The rest of a subnegotiation too long for libtelnet's buffer, up to its IAC SE.
    bool SkippingSub = false;
    // Between the charset probe and its answer (or LateCursorAnswerMs), the answer is taken out.
    bool Listening = false;
    int64_t ListenUntilMs = 0;
    CursorAnswer Answer{};
    // Keys typed while the probe waits, read as keys once the charset is known.
    uint8_t Typed[ComReceiveSize];
    size_t TypedLength = 0;
    TelnetGuard Guard{};  // the caller's bytes before libtelnet reads them
};
LineFilterState Filter;

// Ours: we echo, suppress go-ahead and send binary; we ask for binary and take SGA. Everything
// else is refused. libtelnet answers by the RFC 1143 rules, so answers never loop.
const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// A key after telnet: the caller's Enter (CR LF or CR NUL outside binary mode) is one CR.
void TakeKey(uint8_t b) {
    uint8_t key = b;
    if (Filter.Settings.Utf8 && !Utf8KeyFrom(Filter.Keys, b, key)) return;
    Filter.DataTo[Filter.DataLength++] = key;
}

// A byte while the probe's answer may still come: the answer goes, the rest are keys.
void TakeListened(uint8_t b) {
    uint8_t keys[sizeof Filter.Answer.Held + 1];
    size_t n;
    if (Os.MonotonicMs() > Filter.ListenUntilMs) {
        Filter.Listening = false;
        n = CursorAnswerRelease(Filter.Answer, keys);
        keys[n++] = b;
    } else {
        n = CursorAnswerTake(Filter.Answer, b, keys);
        // A late answer ends the listening; one in time ends it at the settling.
        if (Filter.Answer.Answered && !Filter.Settings.AutoCharset) Filter.Listening = false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (Filter.Settings.AutoCharset && Filter.TypedLength < sizeof Filter.Typed) {
            Filter.Typed[Filter.TypedLength++] = keys[i];
        } else {
            TakeKey(keys[i]);
        }
    }
}

// The keys typed during the probe, as many as `room` takes.
void ReleaseTyped(size_t room) {
    size_t i = 0;
    for (; i < Filter.TypedLength && Filter.DataLength < room; ++i) TakeKey(Filter.Typed[i]);
    std::memmove(Filter.Typed, Filter.Typed + i, Filter.TypedLength - i);
    Filter.TypedLength -= i;
}

void TakeData(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = data[i];
        if (Filter.Settings.Telnet) {
            bool after = Filter.AfterCr;
            Filter.AfterCr = b == '\r';
            if (after && (b == '\n' || b == 0)) continue;
        }
        if (Filter.Listening) {
            TakeListened(b);
        } else {
            TakeKey(b);
        }
    }
}

void TelnetEvent(telnet_t*, telnet_event_t* ev, void*) {
    switch (ev->type) {
        case TELNET_EV_DATA:
            if (Filter.DataTo != nullptr && !Filter.SkippingSub)
                TakeData(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
            break;
        case TELNET_EV_WARNING:
        case TELNET_EV_ERROR:
            if (TelnetSubnegotiationOverflow(ev)) Filter.SkippingSub = true;
            break;
        case TELNET_EV_IAC:
            if (ev->iac.cmd == TELNET_SE) Filter.SkippingSub = false;
            break;
        case TELNET_EV_SEND:
            // An answer that does not fit whole is dropped: a peer that floods requests without
            // reading gets no half commands.
            if (Filter.SendTo != nullptr && *Filter.SendLength + ev->data.size <= Filter.SendRoom) {
                std::memcpy(Filter.SendTo + *Filter.SendLength, ev->data.buffer, ev->data.size);
                *Filter.SendLength += ev->data.size;
            }
            break;
        default:
            break;  // commands, options and subnegotiations are no keys
    }
}

void SendToControl() {
    Filter.SendTo = Filter.Control;
    Filter.SendRoom = ControlSize;
    Filter.SendLength = &Filter.ControlLength;
}

// Hands the queued answers to the line, never inside a character. Returns the bytes still
// queued, or -1 when the line is dead.
long FlushControl() {
    if (Filter.ControlLength == 0 || Filter.HeadTaken != 0) return long(Filter.ControlLength);
    long n = Filter.Inner->WriteSome(Filter.Control, Filter.ControlLength);
    if (n < 0) return -1;
    std::memmove(Filter.Control, Filter.Control + n, Filter.ControlLength - size_t(n));
    Filter.ControlLength -= size_t(n);
    return long(Filter.ControlLength);
}

int FilterSaveState(int port, ComSaveArea& area) {
    return Filter.Inner->SaveState(port, area);
}

int FilterOpen(int port) {
    int err = Filter.Inner->Open(port);
    if (err != 0) return err;
    Filter.ControlLength = 0;
    Filter.HeadTaken = 0;
    Filter.AfterCr = false;
    Filter.SkippingSub = false;
    Filter.Keys = Utf8Keys{};
    Filter.Guard = TelnetGuard{};
    Filter.Listening = false;
    Filter.Answer = CursorAnswer{};
    Filter.TypedLength = 0;
    if (Filter.Settings.Telnet) {
        Filter.Telnet = telnet_init(Options, TelnetEvent, 0, nullptr);
        if (Filter.Telnet == nullptr) {
            Filter.Inner->Close(false);
            return ENOMEM;
        }
        SendToControl();
        telnet_negotiate(Filter.Telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(Filter.Telnet, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(Filter.Telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(Filter.Telnet, TELNET_DO, TELNET_TELOPT_BINARY);
        FlushControl();
    }
    return 0;
}

void FilterClose(bool dropDtr) {
    FlushControl();
    if (Filter.Telnet != nullptr) telnet_free(Filter.Telnet);
    Filter.Telnet = nullptr;
    Filter.ControlLength = 0;
    Filter.HeadTaken = 0;
    Filter.Inner->Close(dropDtr);
}

int FilterRestoreState(const ComSaveArea& area) {
    return Filter.Inner->RestoreState(area);
}

long FilterWriteSome(const uint8_t* data, size_t n) {
    // Answers go first, but a character the line took in part is finished before them.
    long queued = FlushControl();
    if (queued < 0) return -1;
    if (queued > 0 && Filter.HeadTaken == 0) return 0;
    if (n > ChunkChars) n = ChunkChars;
    uint8_t glyphs[ChunkChars * MostPerChar];
    uint8_t chunk[ChunkChars * MostPerChar];
    size_t ends[ChunkChars];  // where each character's translation ends in `chunk`
    size_t glyphLength = 0, length = 0;
    for (size_t i = 0; i < n; ++i) {
        size_t k = 1;
        if (Filter.Settings.Utf8) {
            k = CallerGlyph(data[i], glyphs + glyphLength);
        } else {
            glyphs[glyphLength] = data[i];
        }
        for (size_t j = 0; j < k; ++j) length += glyphs[glyphLength + j] == 0xFF ? 2 : 1;
        glyphLength += k;
        ends[i] = length;
    }
    if (Filter.Telnet != nullptr) {
        size_t escaped = 0;
        Filter.SendTo = chunk;
        Filter.SendRoom = sizeof chunk;
        Filter.SendLength = &escaped;
        telnet_send(Filter.Telnet, reinterpret_cast<const char*>(glyphs), glyphLength);
        SendToControl();
    } else {
        std::memcpy(chunk, glyphs, glyphLength);
    }
    long w = Filter.Inner->WriteSome(chunk + Filter.HeadTaken, length - Filter.HeadTaken);
    if (w < 0) return -1;
    size_t through = Filter.HeadTaken + size_t(w);
    size_t whole = 0;
    while (whole < n && ends[whole] <= through) ++whole;
    Filter.HeadTaken = through - (whole > 0 ? ends[whole - 1] : 0);
    return long(whole);
}

long FilterReadSome(uint8_t* data, size_t n, int* lineError) {
    FlushControl();
    if (Filter.TypedLength > 0 && !Filter.Settings.AutoCharset) {
        Filter.DataTo = data;
        Filter.DataLength = 0;
        ReleaseTyped(n);
        Filter.DataTo = nullptr;
        *lineError = 0;
        if (Filter.DataLength > 0 || Filter.TypedLength > 0) return long(Filter.DataLength);
    }
    uint8_t raw[ComReceiveSize];
    if (n > sizeof raw) n = sizeof raw;
    long got = Filter.Inner->ReadSome(raw, n, lineError);
    if (got <= 0) return got;
    // Telnet and UTF-8 only ever shrink what arrived, so `data` has room for the result.
    Filter.DataTo = data;
    Filter.DataLength = 0;
    if (Filter.Telnet != nullptr) {
        SendToControl();
        KeepUncompressed(Filter.Guard, raw, size_t(got));
        telnet_recv(Filter.Telnet, reinterpret_cast<const char*>(raw), size_t(got));
        FlushControl();
    } else {
        TakeData(raw, size_t(got));
    }
    Filter.DataTo = nullptr;
    if (Filter.DataLength == 0) *lineError = 0;
    return long(Filter.DataLength);
}

bool FilterCarrier() {
    return Filter.Inner->Carrier();
}

void FilterWaitWritable(int timeoutMs) {
    FlushControl();
    Filter.Inner->WaitWritable(timeoutMs);
}

bool FilterCarrierCostsACall() {
    return Filter.Inner->CarrierCostsACall();
}

int FilterReadFd() {
    return Filter.Inner->ReadFd();
}

void FilterQueryLine(long* rate, char* parity, int* dataBits, int* stopBits) {
    Filter.Inner->QueryLine(rate, parity, dataBits, stopBits);
}

// The inner line's own wait; answers still queued for it go first.
void FilterWaitInput(int keyboardFd, int timeoutMs) {
    FlushControl();
    if (Filter.Inner->WaitInput != nullptr) {
        Filter.Inner->WaitInput(keyboardFd, timeoutMs);
    } else {
        ComPollInput(Filter.Inner->ReadFd(), keyboardFd, timeoutMs);
    }
}

}  // namespace

const ComDriver FilteredLineDriver = {
    "filtered",
    FilterSaveState,
    FilterOpen,
    FilterClose,
    FilterRestoreState,
    FilterWriteSome,
    FilterReadSome,
    FilterCarrier,
    FilterWaitWritable,
    FilterReadFd,
    FilterQueryLine,
    FilterWaitInput,
    FilterCarrierCostsACall,
};

LineSettings LineSettingsFromEnvironment() {
    LineSettings s;
    const char* telnet = std::getenv("OSTREL_TELNET");
    const char* charset = std::getenv("OSTREL_CHARSET");
    s.Telnet = telnet != nullptr && std::strcmp(telnet, "1") == 0;
    s.Utf8 = charset != nullptr &&
             (strcasecmp(charset, "utf-8") == 0 || strcasecmp(charset, "utf8") == 0);
    s.AutoCharset = charset != nullptr && strcasecmp(charset, "auto") == 0;
    return s;
}

namespace {

// A value as the sysop may read it in a log line: printable ASCII, at most 40 characters.
std::string Shown(const char* value) {
    std::string text;
    for (const char* p = value; *p != '\0' && text.size() < 40; ++p)
        text += *p >= ' ' && *p <= '~' ? *p : '?';
    return "\"" + text + (std::strlen(value) > 40 ? "...\"" : "\"");
}

}  // namespace

std::string LineSettingsNotUnderstood() {
    const char* telnet = std::getenv("OSTREL_TELNET");
    const char* charset = std::getenv("OSTREL_CHARSET");
    std::string text;
    if (telnet != nullptr && *telnet != '\0' && std::strcmp(telnet, "1") != 0 &&
        std::strcmp(telnet, "0") != 0)
        text = "OSTREL_TELNET=" + Shown(telnet) + " not understood (1 turns it on): off";
    const LineSettings s = LineSettingsFromEnvironment();
    if (charset != nullptr && *charset != '\0' && !s.Utf8 && !s.AutoCharset &&
        strcasecmp(charset, "cp437") != 0)
        text += (text.empty() ? "" : "; ") + std::string("OSTREL_CHARSET=") + Shown(charset) +
                " not understood (utf-8, auto or cp437): CP437";
    return text;
}

bool LineFilterAwaitsCharset() {
    return ComSelected() == &FilteredLineDriver && Filter.Settings.AutoCharset;
}

void LineFilterListenForCursor() {
    Filter.Answer = CursorAnswer{};
    Filter.Listening = true;
    Filter.ListenUntilMs = Os.MonotonicMs() + LateCursorAnswerMs;
}

int LineFilterCursorColumn() {
    return Filter.Answer.Answered ? Filter.Answer.Column : -1;
}

void LineFilterSettleCharset(bool utf8, bool awaitLateAnswer) {
    Filter.Settings.Utf8 = utf8;
    Filter.Settings.AutoCharset = false;
    if (!awaitLateAnswer) Filter.Listening = false;
}

const ComDriver* LineFilterOver(const ComDriver* inner, const LineSettings& settings) {
    if (inner == nullptr || inner == &FilteredLineDriver) return inner;
    if (!settings.Telnet && !settings.Utf8 && !settings.AutoCharset) return inner;
    if (Filter.Telnet != nullptr) telnet_free(Filter.Telnet);
    Filter = LineFilterState{};
    Filter.Inner = inner;
    Filter.Settings = settings;
    return &FilteredLineDriver;
}

void LineFilterInit() {
    if (Filter.Telnet != nullptr) telnet_free(Filter.Telnet);
    Filter = LineFilterState{};
}
