// The whole-number conversion against a reference built on the C library: blanks, a sign,
// decimal digits within 32 bits signed, or "$" and at most eight significant hex digits.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "door/door.h"
#include "fuzz.h"

namespace {

// An empty string fails, so a lone "$", a lone sign or a sign followed by nothing is refused here
// rather than read as 0.
bool AllOf(const std::string& s, const char* set) {
    return !s.empty() && s.find_first_not_of(set) == std::string::npos;
}

// Zeroes `value` before it looks at the text, so each refusal leaves 0 behind. FuzzOne compares
// the values even when both sides refuse, which makes that 0 part of what ParseWholeNumber has to
// deliver.
bool Reference(const std::string& text, int32_t& value) {
    value = 0;
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    bool negative = false;
    // The index moves past one sign at most: "+-5" leaves "-5", which the digit check below
    // refuses.
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    std::string rest = text.substr(i);
    if (!rest.empty() && rest[0] == '$') {
        std::string hex = rest.substr(1);
        if (!AllOf(hex, "0123456789abcdefABCDEF")) return false;
        size_t first = hex.find_first_not_of('0');
        // Leading zeros are not counted: "$0000000001" has ten digits but one significant, so it
        // passes. Eight significant digits fit 32 bits, so the cast below drops nothing.
        if (first != std::string::npos && hex.size() - first > 8) return false;
        uint32_t pattern = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
        // Negation wraps in unsigned arithmetic: "-$1" becomes FFFFFFFF and reads as -1, the same
        // value as "$FFFFFFFF".
        if (negative) pattern = 0u - pattern;
        value = static_cast<int32_t>(pattern);
        return true;
    }
    if (!AllOf(rest, "0123456789")) return false;
    // The sign joins the digits before conversion because the range is lopsided: -2147483648 is
    // accepted, 2147483648 is not.
    std::string digits = (negative ? "-" : "") + rest;
    errno = 0;
    long long v = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // Both start at 1, so a parser that refuses without writing its result shows up against the
    // reference's 0.
    int32_t got = 1, want = 1;
    bool ok = ParseWholeNumber(text, got);
    bool wantOk = Reference(text, want);
    FuzzCheck(ok == wantOk, "accepted where the reference refuses, or the other way round");
    FuzzCheck(got == want, "a different value from the reference");
    if (ok) {
        int32_t again = 1;
        FuzzCheck(ParseWholeNumber(std::to_string(got), again) && again == got,
                  "the value written in decimal does not read back");
    }
    return 0;
}
