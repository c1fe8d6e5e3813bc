// Random draws: the range, an even spread, the same sequence from the same seed (OSTREL_SEED
// included), and scripted draws for tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "support/harness.h"

namespace {

std::vector<int32_t> Draws(int count, int32_t n) {
    std::vector<int32_t> v;
    for (int i = 0; i < count; ++i) v.push_back(RandomDraw(n));
    return v;
}

class RandomTest : public ::testing::Test {
   protected:
    void SetUp() override {
        RandomScript({});
        unsetenv("OSTREL_SEED");
    }
    void TearDown() override {
        RandomScript({});
        unsetenv("OSTREL_SEED");
        UseRealClock();
    }
};

TEST_F(RandomTest, DrawsStayInRangeAndCoverIt) {
    RandomSeed(12345);
    for (int32_t n : {1, 2, 3, 7, 100, 1000000007, 2147483647}) {
        for (int32_t v : Draws(2000, n)) {
            ASSERT_GE(v, 0);
            ASSERT_LT(v, n) << "n " << n;
        }
    }
    std::map<int32_t, int> seen;
    for (int32_t v : Draws(6000, 6)) ++seen[v];
    ASSERT_EQ(seen.size(), 6u);
    for (auto [v, count] : seen) EXPECT_NEAR(count, 1000, 150) << "value " << v;
}

// With n at 0.4 x 2^32, a plain modulo of a 32-bit draw would hit the lower half of the range
// three times for every two of the upper half: 60% low instead of 50%.
TEST_F(RandomTest, NoModuloBias) {
    RandomSeed(99);
    const int32_t n = 1717986918;
    int low = 0;
    const int total = 30000;
    for (int32_t v : Draws(total, n))
        if (v < n / 2) ++low;
    EXPECT_NEAR(low, total / 2, total / 30);
}

TEST_F(RandomTest, SameSeedSameSequence) {
    RandomSeed(7);
    std::vector<int32_t> a = Draws(50, 1000);
    RandomSeed(7);
    EXPECT_EQ(Draws(50, 1000), a);
    RandomSeed(8);
    EXPECT_NE(Draws(50, 1000), a);
}

TEST_F(RandomTest, EnvironmentSeedReproducesARun) {
    setenv("OSTREL_SEED", "4242", 1);
    RandomSeedFromClock();
    std::vector<int32_t> a = Draws(20, 1 << 30);
    RandomSeed(4242);
    EXPECT_EQ(Draws(20, 1 << 30), a);
    RandomSeedFromClock();
    EXPECT_EQ(Draws(20, 1 << 30), a);
}

// Without a usable OSTREL_SEED the time of day is the seed: visits at different moments draw
// differently.
TEST_F(RandomTest, WithoutAnEnvironmentSeedTheTimeOfDaySeeds) {
    for (const char* text : {static_cast<const char*>(nullptr), "", "abc", "12x", " "}) {
        std::vector<std::vector<int32_t>> seen;
        for (int64_t ms : {5000, 43200123, 86399999}) {
            UseTestClock(DosDate{1995, 3, 10}, ms);
            if (text == nullptr)
                unsetenv("OSTREL_SEED");
            else
                setenv("OSTREL_SEED", text, 1);
            RandomSeedFromClock();
            std::vector<int32_t> fromClock = Draws(20, 1 << 30);
            RandomSeed(static_cast<uint32_t>(ms));
            EXPECT_EQ(Draws(20, 1 << 30), fromClock) << '"' << (text ? text : "unset") << '"';
            for (const auto& earlier : seen) EXPECT_NE(fromClock, earlier) << ms;
            seen.push_back(fromClock);
        }
    }
}

TEST_F(RandomTest, ScriptComesFirstThenTheGeneratorResumes) {
    RandomSeed(5);
    std::vector<int32_t> plain = Draws(3, 10);
    RandomSeed(5);
    RandomScript({3, 17, -1, 0});
    RandomSeedFromClock();  // seeding at start-up keeps the script
    RandomSeed(5);
    EXPECT_EQ(RandomDraw(10), 3);
    EXPECT_EQ(RandomDraw(10), 7);  // taken modulo n
    EXPECT_EQ(RandomDraw(10), 9);  // a negative value still lands in range
    EXPECT_EQ(RandomDraw(1), 0);
    EXPECT_EQ(Draws(3, 10), plain);  // the script did not use up any generator draws
}

TEST_F(RandomTest, NewScriptReplacesTheOldOne) {
    RandomScript({1, 1, 1});
    RandomScript({4});
    EXPECT_EQ(RandomDraw(10), 4);
    RandomScript({2, 2});
    RandomScript({});
    RandomSeed(5);
    std::vector<int32_t> plain = Draws(2, 1000);
    RandomSeed(5);
    RandomScript({});
    EXPECT_EQ(Draws(2, 1000), plain);
}

}  // namespace
