// Multiplying a whole-number field by one of the game's factors, the way the scenes always have:
// the factor and the product held to 40 significant bits, then rounded to a whole number.
// Done in exact integer arithmetic so no host floating point can shift a half either way.
#include <cstdint>
#include <limits>

#include "chapel/chapel.h"

namespace {

constexpr int MantissaBits = 40;
constexpr int FractionBits = MantissaBits - 1;  // the factors all lie in 1..2

// round(f x 2^39) for 1.02, 1.05 and 1.5.
constexpr uint64_t FactorMantissa(Factor factor) {
    switch (factor) {
        case Factor::Percent2:
            return 560750930166ULL;
        case Factor::Percent5:
            return 577243604582ULL;
        case Factor::Half:
            return 824633720832ULL;
    }
    return uint64_t{1} << FractionBits;
}

int BitLength(unsigned __int128 n) {
    int bits = 0;
    while (n != 0) {
        n >>= 1;
        ++bits;
    }
    return bits;
}

// Keeps the top 40 bits of n, a half rounding up.
unsigned __int128 RoundToMantissa(unsigned __int128 n) {
    int shift = BitLength(n) - MantissaBits;
    if (shift <= 0) return n;
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    return ((n + half) >> shift) << shift;
}

}  // namespace

int64_t ScaleField(int64_t value, Factor factor) {
    bool negative = value < 0;
    // The magnitude of INT64_MIN still fits in 64 unsigned bits.
    uint64_t magnitude =
        negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    unsigned __int128 product = static_cast<unsigned __int128>(magnitude) * FactorMantissa(factor);
    product = RoundToMantissa(product);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (FractionBits - 1);
    unsigned __int128 whole = (product + half) >> FractionBits;
    constexpr unsigned __int128 Largest = std::numeric_limits<int64_t>::max();
    if (whole > Largest) {
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    int64_t result = static_cast<int64_t>(whole);
    return negative ? -result : result;
}

int16_t Clamp16(int64_t value) {
    if (value > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (value < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(value);
}

int32_t Clamp32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}
