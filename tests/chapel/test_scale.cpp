// ScaleField against every value the scenes are known to give, and the range holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "chapel/chapel.h"

namespace {

// Checks the scaling of whole numbers by a fixed factor and the narrowing of results to 16 and 32
// bits. ScaleField works in 64 bits and may return more than a field holds, so Clamp16 and Clamp32
// are tested as a separate step.
struct ScaleCase {
    int64_t Value;
    Factor By;
    int64_t Expected;
};

// 1.05 has no exact binary form, so a tie can fall either way: 10 gives 10.5 and becomes 11, but
// 30 gives 31.5 and becomes 31. Plain integer rounding would miss such rows.
const ScaleCase ScaleCases[] = {
    {0, Factor::Percent5, 0},         {1, Factor::Percent5, 1},
    {9, Factor::Percent5, 9},         {10, Factor::Percent5, 11},
    {20, Factor::Percent5, 21},       {30, Factor::Percent5, 31},
    {50, Factor::Percent5, 52},       {100, Factor::Percent5, 105},
    {110, Factor::Percent5, 115},     {130, Factor::Percent5, 137},
    {1000, Factor::Percent5, 1050},   {1234, Factor::Percent5, 1296},
    {12345, Factor::Percent5, 12962}, {-10, Factor::Percent5, -11},
    {10, Factor::Percent2, 10},       {25, Factor::Percent2, 26},
    {49, Factor::Percent2, 50},       {15, Factor::Half, 23},
};

TEST(ScaleField, GivesTheKnownResults) {
    for (const ScaleCase& c : ScaleCases) {
        EXPECT_EQ(ScaleField(c.Value, c.By), c.Expected)
            << c.Value << " with factor " << static_cast<int>(c.By);
    }
}

// 1.5 is exact in binary, so ties go away from zero: -15 gives -22.5 and becomes -23.
TEST(ScaleField, HalvesOfExactFactorRoundUpAndKeepTheSign) {
    EXPECT_EQ(ScaleField(1, Factor::Half), 2);
    EXPECT_EQ(ScaleField(-1, Factor::Half), -2);
    EXPECT_EQ(ScaleField(-15, Factor::Half), -23);
    EXPECT_EQ(ScaleField(32767, Factor::Half), 49151);
}

TEST(ScaleField, LargeValuesStayExact) {
    // Past 40 bits the product is rounded to 40 significant bits before the whole number.
    EXPECT_EQ(ScaleField(2147483647, Factor::Percent5), 2254857829);
    // 1.5 x 2^50 needs only two significant bits, so rounding to 40 loses nothing.
    EXPECT_EQ(ScaleField(int64_t{1} << 50, Factor::Half), int64_t{3} << 49);
    // Results beyond 64 bits are held at the nearest limit instead of wrapping.
    EXPECT_EQ(ScaleField(std::numeric_limits<int64_t>::min(), Factor::Percent5),
              std::numeric_limits<int64_t>::min());
    EXPECT_EQ(ScaleField(std::numeric_limits<int64_t>::max(), Factor::Half),
              std::numeric_limits<int64_t>::max());
}

// Each limit is tried together with its neighbour outside; 32768 is held at 16 bits but passes
// unchanged at 32.
TEST(Clamp, HoldsResultsAtTheFieldRange) {
    struct {
        int64_t In;
        int16_t Out16;
        int32_t Out32;
    } const cases[] = {
        {0, 0, 0},
        {32767, 32767, 32767},
        {32768, 32767, 32768},
        {-32768, -32768, -32768},
        {-32769, -32768, -32769},
        {2147483647, 32767, 2147483647},
        {2147483648LL, 32767, 2147483647},
        {-2147483649LL, -32768, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Clamp16(c.In), c.Out16) << c.In;
        EXPECT_EQ(Clamp32(c.In), c.Out32) << c.In;
    }
}

}  // namespace
