// hostsim's telnet parser on any network bytes: a cut anywhere in the stream changes
// nothing, and the caller's data escaped again parses back to itself (CR pairs aside).
#include "fuzz.h"
#include "hostsim.h"

namespace {

void Parse(const uint8_t* in, size_t n, size_t cut, std::string& data, std::string& reply) {
    TelnetParser t;
    TelnetReceive(t, in, cut, data, reply);
    TelnetReceive(t, in + cut, n - cut, data, reply);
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
    std::string escaped =
        TelnetEscape(reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
    std::string again, againReply;
    Parse(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size(), 0, again, againReply);
    FuzzCheck(again == whole && againReply.empty(), "escaped data does not parse back");
    return 0;
}
