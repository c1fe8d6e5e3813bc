// hostsim's telnet link on any network bytes: a cut anywhere in the stream changes nothing,
// and the caller's data sent back out parses back to itself (CR pairs aside).
#include "fuzz.h"
#include "hostsim.h"

namespace {

void Parse(const uint8_t* in, size_t n, size_t cut, std::string& data, std::string& reply) {
    TelnetLink t;
    t.Out.clear();
    t.Receive(in, cut);
    t.Receive(in + cut, n - cut);
    data = t.In;
    reply = t.Out;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t cut = data[0] % size;
    const uint8_t* in = data + 1;
    size_t n = size - 1;
    std::string whole, wholeReply, split, splitReply;
    Parse(in, n, 0, whole, wholeReply);
    Parse(in, n, cut, split, splitReply);
    FuzzCheck(whole == split && wholeReply == splitReply, "a cut in the stream changes the result");
    FuzzCheck(whole.size() <= n, "more data than bytes received");

    // A CR then LF or NUL in the data (a kept NUL after a CR NUL) would read as one Enter.
    bool crPairs = false;
    for (size_t i = 0; i + 1 < whole.size(); ++i)
        crPairs = crPairs || (whole[i] == '\r' && (whole[i + 1] == '\n' || whole[i + 1] == '\0'));
    if (crPairs) return 0;
    TelnetLink out;
    const uint8_t binary[] = {255, 253, 0};  // the client agrees to 8-bit data
    out.Receive(binary, sizeof binary);
    out.Out.clear();
    out.Send(whole);
    const std::string escaped = out.Out;
    std::string again, againReply;
    Parse(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size(), 0, again, againReply);
    FuzzCheck(again == whole && againReply.empty(), "escaped data does not parse back");
    return 0;
}
