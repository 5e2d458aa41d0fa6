// Window means and the contrast stretch: equality with the plain rule on
// random and structured images of every edge size and radius, the worked
// examples, and the out-of-memory path.
#include "extraction/extract_stages.h"

#include "window_reference.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace xq::test;

namespace
{

struct WindowCase {
    const char *label;
    int width, height, radius;
};

// Radius 0, 1, the defaults (4 and 128 for the stretch, 16 for the density
// map) and radii beyond the image.
const WindowCase window_cases[] = {
    {"16x16 r0", 16, 16, 0},         {"16x16 r1", 16, 16, 1},         {"16x16 r4", 16, 16, 4},
    {"16x16 r40", 16, 16, 40},       {"16x16 r128", 16, 16, 128},     {"17x31 r0", 17, 31, 0},
    {"17x31 r1", 17, 31, 1},         {"17x31 r16", 17, 31, 16},       {"17x31 r128", 17, 31, 128},
    {"2048x16 r0", 2048, 16, 0},     {"2048x16 r1", 2048, 16, 1},     {"2048x16 r4", 2048, 16, 4},
    {"2048x16 r17", 2048, 16, 17},   {"2048x16 r128", 2048, 16, 128}, {"328x356 r0", 328, 356, 0},
    {"328x356 r1", 328, 356, 1},     {"328x356 r4", 328, 356, 4},     {"328x356 r16", 328, 356, 16},
    {"328x356 r128", 328, 356, 128},
};

long long window_area(const WindowCase &c)
{
    long long side = 2LL * c.radius + 1;
    return std::min<long long>(side, c.width) * std::min<long long>(side, c.height);
}

int stretch_rule(int v, int m, int d)
{
    int lo = d > m ? 0 : m - d;
    int hi = std::min(255, m + d);
    if (lo == hi)
        return v;
    if (v <= lo)
        return 0;
    if (v >= hi)
        return 255;
    return (v - lo) * 255 / (hi - lo);
}

TEST(box_mean_test, equals_plain_clipped_mean)
{
    for (const WindowCase &c : window_cases) {
        for (NamedImage &input : window_test_images(c.width, c.height, 11)) {
            SCOPED_TRACE(std::string(c.label) + " " + input.name);
            AsciiImage out = input.image;
            ASSERT_EQ(ALG_OK, box_mean(c.width, c.height, out.rows(), c.radius));
            for (auto [x, y] : checked_pixels(c.width, c.height, window_area(c))) {
                ASSERT_EQ(naive_clipped_mean(input.image, x, y, c.radius), out.at(x, y))
                    << "at " << x << "," << y;
            }
        }
    }
}

TEST(mean3x3_test, equals_plain_mean_of_radius_1)
{
    static const WindowCase sizes[] = {
        {"16x16", 16, 16, 1}, {"17x31", 17, 31, 1}, {"2048x16", 2048, 16, 1}, {"328x356", 328, 356, 1}};
    for (const WindowCase &c : sizes) {
        for (NamedImage &input : window_test_images(c.width, c.height, 12)) {
            SCOPED_TRACE(std::string(c.label) + " " + input.name);
            AsciiImage out = input.image;
            ASSERT_EQ(ALG_OK, mean3x3(c.width, c.height, out.rows()));
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    ASSERT_EQ(naive_clipped_mean(input.image, x, y, 1), out.at(x, y))
                        << "at " << x << "," << y;
        }
    }
}

TEST(mean3x3_test, corner_divides_by_4_and_edge_by_6)
{
    AsciiImage image(16, 16, 0);
    // Corner window (0..1, 0..1): 10 + 10 + 10 + 11 = 41.
    image.at(0, 0) = 10;
    image.at(1, 0) = 10;
    image.at(0, 1) = 10;
    image.at(1, 1) = 11;
    // Top-edge window of (8, 0): columns 7..9, rows 0..1, sum 61.
    const int edge[6] = {10, 10, 10, 10, 10, 11};
    for (int k = 0; k < 6; ++k)
        image.at(7 + k % 3, k / 3) = (uint8_t)edge[k];
    // Interior window of (8, 8): nine pixels, sum 95.
    for (int k = 0; k < 9; ++k)
        image.at(7 + k % 3, 7 + k / 3) = (uint8_t)(k < 5 ? 11 : 10);
    static const struct {
        const char *label;
        int x, y, expected;
    } cases[] = {
        {"corner: 41 / 4", 0, 0, 10},
        {"edge: 61 / 6", 8, 0, 10},
        {"interior: 95 / 9", 8, 8, 10},
    };
    ASSERT_EQ(ALG_OK, mean3x3(16, 16, image.rows()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.expected, image.at(c.x, c.y));
    }
}

TEST(box_mean_test, leaves_image_untouched_when_memory_runs_out)
{
    Rng rng(3);
    AsciiImage image = random_image(40, 30, rng);
    AsciiImage before = image;
    alg_alloc_fail_after(0);
    int result = box_mean(40, 30, image.rows(), 4);
    alg_alloc_fail_after(-1);
    EXPECT_EQ(ALG_ERR_NO_MEMORY, result);
    EXPECT_EQ(before.pixels(), image.pixels());
}

TEST(contrast_stretch_test, equals_plain_rule)
{
    for (const WindowCase &c : window_cases) {
        for (NamedImage &input : window_test_images(c.width, c.height, 13)) {
            SCOPED_TRACE(std::string(c.label) + " " + input.name);
            const AsciiImage &v = input.image;
            // The local mean as the pipeline makes it (radius 4), computed plainly.
            AsciiImage m(c.width, c.height, 0);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    m.at(x, y) = (uint8_t)naive_clipped_mean(v, x, y, 4);
            AsciiImage out = m;
            AsciiImage image = v;
            ASSERT_EQ(ALG_OK, contrast_stretch(c.width, c.height, image.rows(), out.rows(), c.radius));
            EXPECT_EQ(v.pixels(), image.pixels()) << "the image is only read";
            for (auto [x, y] : checked_pixels(c.width, c.height, window_area(c))) {
                long long n = 0;
                long long sum = window_sum(
                    c.width, c.height, x, y, c.radius,
                    [&](int qx, int qy) { return std::abs(m.at(qx, qy) - v.at(qx, qy)); }, &n);
                int d = (int)(sum / n);
                ASSERT_EQ(stretch_rule(v.at(x, y), m.at(x, y), d), out.at(x, y)) << "at " << x << "," << y;
            }
        }
    }
}

// Over a 16 x 16 image with one mean M everywhere and a radius covering it,
// every pixel has the same deviation d = mean |M - v|; the probe pixel shows
// where it falls between lo and hi.
TEST(contrast_stretch_test, cuts_lo_at_0_and_hi_at_255)
{
    static const struct {
        const char *label;
        int mean, major, minor, probe, expected;
    } cases[] = {
        // 128 x |10 - 0| + 127 x |10 - 40| + |10 - 15| = 5095, d = 19 > 10:
        // lo 0, hi 29, 15 x 255 / 29 = 131.
        {"m - d below 0: lo is 0", 10, 0, 40, 15, 131},
        // 128 x 5 + 127 x 50 + 10 = 7000, d = 27: lo 223, hi 277 -> 255,
        // (240 - 223) x 255 / 32 = 135.
        {"m + d above 255: hi is 255", 250, 255, 200, 240, 135},
        // Every pixel equals its mean: d = 0, lo = hi, v stays.
        {"flat: pixel kept", 77, 77, 77, 77, 77},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        AsciiImage v(16, 16, (uint8_t)c.major);
        for (int k = 128; k < 255; ++k)
            v.at(k % 16, k / 16) = (uint8_t)c.minor;
        v.at(15, 15) = (uint8_t)c.probe;
        AsciiImage m(16, 16, (uint8_t)c.mean);
        ASSERT_EQ(ALG_OK, contrast_stretch(16, 16, v.rows(), m.rows(), 128));
        EXPECT_EQ(c.expected, m.at(15, 15));
    }
}

TEST(contrast_stretch_test, later_deviations_use_the_original_means)
{
    // A mean image that the stretch changes strongly: if later rows read the
    // stretched values back, their deviations differ from the plain rule.
    Rng rng(21);
    AsciiImage v = random_image(24, 24, rng);
    AsciiImage m = random_image(24, 24, rng);
    AsciiImage out = m;
    ASSERT_EQ(ALG_OK, contrast_stretch(24, 24, v.rows(), out.rows(), 2));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            long long n = 0;
            long long sum = window_sum(
                24, 24, x, y, 2, [&](int qx, int qy) { return std::abs(m.at(qx, qy) - v.at(qx, qy)); }, &n);
            ASSERT_EQ(stretch_rule(v.at(x, y), m.at(x, y), (int)(sum / n)), out.at(x, y));
        }
}

} // namespace
