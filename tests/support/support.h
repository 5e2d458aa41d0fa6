// Small helpers shared by the tests, benchmarks and tools.
#ifndef XQ_TEST_SUPPORT_H
#define XQ_TEST_SUPPORT_H

#include <cstdint>
#include <string>

namespace xq::test {

// A small deterministic generator (splitmix64): the same seed gives the
// same sequence on every platform and compiler, unlike <random>'s
// distributions.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform integer in lo..hi, both included.
    int uniform(int lo, int hi) { return lo + (int)(next() % (uint64_t)(hi - lo + 1)); }

    // Uniform double in [0, 1).
    double unit() { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    uint64_t state_;
};

// Path of a file in the source tree.
std::string source_path(const std::string &relative);

} // namespace xq::test

#endif
