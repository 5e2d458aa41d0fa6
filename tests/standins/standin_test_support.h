// Small helpers of the stand-ins' tests.
#ifndef XQ_TEST_STANDIN_TEST_SUPPORT_H
#define XQ_TEST_STANDIN_TEST_SUPPORT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace xq::test
{

// Waits, at most about ten seconds, until done() holds; its last answer.
inline bool eventually(const std::function<bool()> &done)
{
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A width x height image that differs for every seed.
inline std::vector<uint8_t> pattern(int width, int height, int seed)
{
    std::vector<uint8_t> pixels((size_t)width * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (uint8_t)(i * 7 + (size_t)seed * 13);
    return pixels;
}

} // namespace xq::test

#endif
