// The one random generator (PCG32), seeded once per run. OSTREL_SEED makes a run repeatable,
// and tests can script the next draws outright.
#include <cstdlib>
#include <deque>

#include "platform/platform.h"

namespace {

struct Generator {
    uint64_t State = 0x853c49e6748fea9bULL;
    uint64_t Inc = 0xda3e39cb94b95bdbULL;
};
struct RandomState {
    Generator Gen;
    std::deque<int32_t> Script;  // draws a test queued, taken before the generator's
};
RandomState Random;

uint32_t Next() {
    uint64_t old = Random.Gen.State;
    Random.Gen.State = old * 6364136223846793005ULL + Random.Gen.Inc;
    auto xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    auto rot = static_cast<uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((-rot) & 31));
}

// A decimal number, optionally signed, and nothing else.
bool ParseSeed(const char* text, uint32_t* seed) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (*end != '\0' || end == text ||
        !(text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9')))
        return false;
    *seed = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

void RandomSeed(uint32_t seed) {
    Random.Gen.State = 0;
    Random.Gen.Inc = 0xda3e39cb94b95bdbULL | 1u;
    Next();
    Random.Gen.State += seed;
    Next();
}

void RandomSeedFromClock() {
    uint32_t seed;
    if (ParseSeed(std::getenv("OSTREL_SEED"), &seed)) {
        RandomSeed(seed);
        return;
    }
    RandomSeed(static_cast<uint32_t>(MillisSinceMidnight()));
}

int32_t RandomDraw(int32_t n) {
    if (n <= 1) {
        if (!Random.Script.empty()) Random.Script.pop_front();
        return 0;
    }
    if (!Random.Script.empty()) {
        int32_t v = Random.Script.front();
        Random.Script.pop_front();
        v %= n;
        return v < 0 ? v + n : v;
    }
    // Draws below the threshold would favour the low values; they are drawn again.
    auto range = static_cast<uint32_t>(n);
    uint32_t threshold = (0u - range) % range;
    for (;;) {
        uint32_t r = Next();
        if (r >= threshold) return static_cast<int32_t>(r % range);
    }
}

void RandomInit() {
    Random = RandomState{};
}

void RandomScript(const std::vector<int32_t>& values) {
    Random.Script.assign(values.begin(), values.end());
}
