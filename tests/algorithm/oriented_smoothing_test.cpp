// Oriented smoothing: each in-place stage equals a plain version that reads
// a full copy of the pass's input (random and structured images, all edge
// sizes, half windows below the one the stage used to need), plus the
// worked examples and the level rule.
#include "extraction/extract_stages.h"

#include "ridge_patterns.h"
#include "window_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace xq::test;

namespace
{

// Some tests walk the whole table, while others pick entries by index and treat index 3 as the
// large image, so the order of its entries matters.
const auto &sizes = WINDOW_TEST_SIZES;

// ---- plain versions ----

int plain_smooth_pixel(const AsciiImage &s, int x, int y, int d)
{
    // This test comes before any table lookup, so the kernel tables are never indexed with 120 or
    // more. That covers 127, the value plain_scheme gives when no direction stands out. The caller
    // must already have masked off the 0x80 bit.
    if (d >= 120)
        return naive_clipped_mean(s, x, y, 1);
    long long num = (long long)kernel_centre_weight[d] * s.at(x, y);
    long long den = kernel_centre_weight[d];
    // The tables hold only one half of each kernel. Each tap is used twice, mirrored through the
    // centre, and the centre itself is counted once, before the loop.
    for (int t = 0; t < kernel_tap_count[d]; ++t)
        for (int sign : {1, -1}) {
            int px = x + sign * kernel_tap_dx[d][t], py = y + sign * kernel_tap_dy[d][t];
            // A tap outside the image is left out of both the sum and the divisor, so the
            // remaining weights still form a true mean. Orientation 0 at (0, 0) loses its 5 left
            // taps and averages the 6 pixels that remain.
            if (px < 0 || py < 0 || px >= s.width() || py >= s.height())
                continue;
            num += (long long)kernel_tap_weight[d][t] * s.at(px, py);
            den += kernel_tap_weight[d][t];
        }
    // The division truncates. On a uniform area num is exactly den times the grey value, so the
    // value comes back unchanged.
    return (int)(num / den);
}

// Reads only s and writes only out, so no pixel sees an already smoothed neighbour. The mask drops
// the outside bit 0x80, which means that outside pixels are smoothed like the others.
AsciiImage plain_oriented_smoothing(const AsciiImage &s, const AsciiImage &direction)
{
    AsciiImage out = s;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            out.at(x, y) = (uint8_t)plain_smooth_pixel(s, x, y, direction.at(x, y) & 0x7f);
    return out;
}

// The four-direction scheme, written out step by step (steps 1 to 6).
void plain_scheme(const long long d[4], int *orientation, int *incoherence)
{
    long long m = std::max({d[0], d[1], d[2], d[3]});
    // The four sums belong to orientations 0, 30, 60 and 90 on a scale where 120 is a half turn.
    // Entry i names the first of two adjacent directions and centres[i] the orientation midway
    // between them: sums 3 and 0 lie at 90 and 120, so their centre is 105.
    static const int lower[4] = {1, 2, 3, 0};
    static const int centres[4] = {45, 75, 105, 15};
    int best = 0;
    // Finds the adjacent pair with the smallest total. The strict comparison keeps the earlier
    // entry on a tie, and an in-place stage has to break ties the same way to match.
    for (int i = 1; i < 4; ++i)
        if (d[lower[i]] + d[(lower[i] + 1) % 4] < d[lower[best]] + d[(lower[best] + 1) % 4])
            best = i;
    int k = lower[best];
    // q and r are the lowest pair, p and s the directions on either side of it. Because no other
    // pair is lower, r <= p and q <= s, which the ranges below depend on.
    long long p = d[(k + 3) % 4], q = d[k], r = d[(k + 1) % 4], s = d[(k + 2) % 4];
    // All four sums are equal, so no direction stands out. Returning here also keeps the next
    // division from having a zero divisor; past this point the divisor is negative.
    if (p + q + r + s == 4 * m) {
        *orientation = 127;
        *incoherence = 255;
        return;
    }
    // Shifts the centre towards the lower side by at most 15 either way, so o lies in 0..120 and
    // 120 folds to 0. For sums {10, 40, 60, 30} the best pair is 3 and 0, giving p 60, q 30, r 10,
    // s 40. Then off = 15 * (-20 - 60) / (140 - 240) = 12 and the orientation is 105 + 12 = 117.
    long long off = 15 * ((r - q) + 3 * (s - p)) / (p + q + r + s - 4 * m);
    int o = centres[best] + (int)off;
    *orientation = o == 120 ? 0 : o;
    // lo is the smaller sum of the pair and hi the sum of the direction at right angles to it, two
    // places further round the circle.
    long long lo = r < q ? r : q, hi = r < q ? p : s;
    // Widens the gap by up to half of it at each end, as the true direction lies between two
    // measured ones; at an offset of 15 it lies on one and t is 0. In the example above t = 3 * 50
    // / 30 = 5, so lo2 is 5, hi2 is 65 and the incoherence is 5 * 255 / 65 = 19.
    long long t = (15 - std::abs(off)) * (hi - lo) / 30;
    // lo2 stops at 0 and never exceeds hi2, which keeps the incoherence in 0..255. hi2 can be 0
    // even when the sums differ, as with {0, 1, 0, 1}, and then counts as fully incoherent.
    long long lo2 = t > lo ? 0 : lo - t, hi2 = hi + t;
    *incoherence = hi2 == 0 ? 255 : (int)(lo2 * 255 / hi2);
}

// The differences of every interior pixel to both its neighbours along 0,
// 30, 60 and 90 (0 for the outermost rows and columns, which take no part).
struct PlainDifferences {
    int width, height;
    // One value per pixel for each direction, row by row with width as the stride, in the order
    // plain_scheme expects its sums.
    std::vector<int> e[4];
    explicit PlainDifferences(const AsciiImage &s) : width(s.width()), height(s.height())
    {
        for (auto &v : e)
            v.assign((size_t)width * height, 0);
        // Images less than 3 pixels wide or high have no interior, so all differences stay 0 and
        // every window ends up with orientation 127.
        for (int cy = 1; cy < height - 1; ++cy)
            for (int cx = 1; cx < width - 1; ++cx) {
                int c = s.at(cx, cy);
                size_t i = (size_t)cy * width + cx;
                e[0][i] = std::abs(c - s.at(cx - 1, cy)) + std::abs(c - s.at(cx + 1, cy));
                e[1][i] = std::abs(c - s.at(cx - 1, cy - 1)) + std::abs(c - s.at(cx + 1, cy + 1));
                e[2][i] = std::abs(c - s.at(cx, cy - 1)) + std::abs(c - s.at(cx, cy + 1));
                e[3][i] = std::abs(c - s.at(cx + 1, cy - 1)) + std::abs(c - s.at(cx - 1, cy + 1));
            }
    }
};

// Difference sums over the clipped window, diagonals scaled, then the scheme.
void plain_window_scheme(const PlainDifferences &diff, int x, int y, int r, int *orientation,
                         int *incoherence)
{
    // An int would be too small once the sums are scaled: a full window of half width 128 can
    // reach 510 * 257 * 257, and 71 times that exceeds the int range.
    long long sum[4] = {0, 0, 0, 0};
    // The window is cut at the image edges and not normalised for its size. That does no harm,
    // since all four sums cover the same pixels and the scheme depends only on their ratios, apart
    // from rounding.
    const int x0 = std::max(0, x - r), x1 = std::min(diff.width - 1, x + r);
    for (int cy = std::max(0, y - r); cy <= std::min(diff.height - 1, y + r); ++cy)
        for (int k = 0; k < 4; ++k) {
            const int *row = diff.e[k].data() + (size_t)cy * diff.width;
            for (int cx = x0; cx <= x1; ++cx)
                sum[k] += row[cx];
        }
    // Diagonal neighbours are about 1.41 times as far away, so their differences are reduced by
    // roughly that factor. Multiplying before dividing matters: 71 / 100 on its own would be 0 in
    // integers.
    const long long d[4] = {sum[0], 71 * sum[1] / 100, sum[2], 71 * sum[3] / 100};
    plain_scheme(d, orientation, incoherence);
}

// The image is taken by value, so the caller's input stays available for comparison. Each pass
// takes both its orientations and its grey values from one copy made at its start; with 0 passes
// the input comes back as it was.
AsciiImage plain_smooth_by_gradient(AsciiImage image, int r, int passes)
{
    for (int pass = 0; pass < passes; ++pass) {
        const AsciiImage s = image;
        const PlainDifferences diff(s);
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x) {
                // Only the orientation is used here; the incoherence in q is dropped. No mask is
                // needed, since plain_scheme never sets bit 0x80.
                int o, q;
                plain_window_scheme(diff, x, y, r, &o, &q);
                image.at(x, y) = (uint8_t)plain_smooth_pixel(s, x, y, o);
            }
    }
    return image;
}

// The level loop as written, with high > low only.
int plain_level(int q, int high, int low, int base, int span)
{
    int level = base;
    if (high > low) {
        int qc = std::min(q, high);
        // Values of q above high count as high and values below low add nothing. The product is an
        // int, so span * (high - low) has to fit in one.
        int g = qc < low ? 0 : span * (qc - low);
        int step = high - low, half = step / 2;
        // Counts g / step, rounding halves up. With bounds 30 and 20 and span 4, q 24 gives g =
        // 16, then 6, then -4: two rounds, level 2. With a step of 1, half is 0, so even g = 0
        // takes one round and the result is one higher than the plain ratio.
        while (g >= half) {
            g -= step;
            ++level;
        }
    }
    return std::clamp(level, 0, 7);
}

// Changes image and level in place. Each round smooths every pixel that still has a level, reading
// a copy from the start of that round, so neighbours with different levels affect each other round
// by round. Finishing one pixel's rounds before the next would give another result.
void plain_smooth_by_level(AsciiImage &image, const AsciiImage &direction, AsciiImage &level)
{
    for (;;) {
        bool any = false;
        const AsciiImage s = image;
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x) {
                // The level is the low three bits only. A pixel at level 0 is no longer changed
                // but still feeds its neighbours' means.
                int l = level.at(x, y) & 7;
                if (l == 0)
                    continue;
                any = true;
                image.at(x, y) = (uint8_t)plain_smooth_pixel(s, x, y, direction.at(x, y) & 0x7f);
                // Lowering the level during the sweep is harmless, as a level is read only at its
                // own pixel. The upper five bits stay: 0xF3 becomes 0xF2.
                level.at(x, y) = (uint8_t)((level.at(x, y) & ~7) | (l - 1));
            }
        // The loop ends with a round that finds no level left, so at most seven rounds change
        // anything.
        if (!any)
            return;
    }
}

AsciiImage test_grey(int width, int height, int kind, uint64_t seed)
{
    // The grating does not use the seed; it gives the stages one clear direction where the random
    // image gives none.
    if (kind == 1)
        return grating(width, height, 35, 8.5);
    Rng rng(seed);
    return random_image(width, height, rng);
}

// ---- oriented_smoothing ----

TEST(oriented_smoothing_test, equals_plain_rule)
{
    for (const SizeCase &c : sizes)
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(std::string(c.label) + (kind ? " grating" : " random"));
            AsciiImage input = test_grey(c.width, c.height, kind, 51);
            Rng rng(52);
            AsciiImage direction = random_direction(c.width, c.height, rng, 15, 20);
            AsciiImage out = input;
            ASSERT_EQ(ALG_OK, oriented_smoothing(c.width, c.height, out.rows(), direction.rows()));
            ASSERT_EQ(plain_oriented_smoothing(input, direction).pixels(), out.pixels());
        }
}

// The expected values are worked out here by hand rather than by plain_smooth_pixel, so an error
// shared by the plain version and the stage would still show up.
TEST(oriented_smoothing_test, worked_examples)
{
    Rng rng(53);
    const AsciiImage input = random_image(40, 40, rng);
    // Neither mean clips at the edges, so the point must lie at least 5 pixels inside the image.
    // Dividing by 11 presumes equal weights for these two orientations.
    auto row_mean = [&](int x, int y) {
        int s = 0;
        for (int k = -5; k <= 5; ++k)
            s += input.at(x + k, y);
        return s / 11;
    };
    auto column_mean = [&](int x, int y) {
        int s = 0;
        for (int k = -5; k <= 5; ++k)
            s += input.at(x, y + k);
        return s / 11;
    };
    int corner_row = 0;
    for (int k = 0; k <= 5; ++k)
        corner_row += input.at(k, 0);
    static const struct {
        const char *label;
        int orientation, x, y;
    } cases[] = {
        {"orientation 0: mean of 11 row pixels", 0, 20, 20},
        {"orientation 60: mean of 11 column pixels", 60, 20, 20},
        {"orientation 127: 3 x 3 mean", 127, 20, 20},
        {"orientation 127 in the corner: mean of 4", 127, 0, 0},
        {"orientation 0 in the corner: itself and 5 to the right", 0, 0, 0},
    };
    // Matched to cases by index, so both lists must keep the same order.
    const int expected[] = {row_mean(20, 20), column_mean(20, 20), naive_clipped_mean(input, 20, 20, 1),
                            (input.at(0, 0) + input.at(1, 0) + input.at(0, 1) + input.at(1, 1)) / 4,
                            corner_row / 6};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].label);
        AsciiImage out = input;
        AsciiImage direction(40, 40, (uint8_t)cases[i].orientation);
        ASSERT_EQ(ALG_OK, oriented_smoothing(40, 40, out.rows(), direction.rows()));
        EXPECT_EQ(expected[i], out.at(cases[i].x, cases[i].y));
    }
}

TEST(oriented_smoothing_test, orientation_above_119_is_taken_as_undefined)
{
    // 120..126 never come from the orientation stages; they must not index
    // past the kernel tables but smooth like 127.
    Rng rng(65);
    const AsciiImage input = random_image(20, 20, rng);
    AsciiImage undefined = input, odd = input;
    // The second image also sets the outside bit. The stage must strip it before judging the
    // orientation, or 0xFD and 127 could be treated differently.
    AsciiImage d127(20, 20, 127), d125(20, 20, 0x80 | 125);
    ASSERT_EQ(ALG_OK, oriented_smoothing(20, 20, undefined.rows(), d127.rows()));
    ASSERT_EQ(ALG_OK, oriented_smoothing(20, 20, odd.rows(), d125.rows()));
    EXPECT_EQ(undefined.pixels(), odd.pixels());
}

// Any weighted mean of equal values is that value. In the gradient stage all differences are 0, so
// each pixel takes the 3 x 3 mean.
TEST(oriented_smoothing_test, uniform_image_stays_unchanged_by_every_stage)
{
    Rng rng(54);
    AsciiImage direction = random_direction(30, 20, rng, 20, 30);
    AsciiImage level(30, 20, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            level.at(x, y) = (uint8_t)rng.uniform(0, 7);
    AsciiImage image(30, 20, 93);
    const auto before = image.pixels();
    ASSERT_EQ(ALG_OK, oriented_smoothing(30, 20, image.rows(), direction.rows()));
    EXPECT_EQ(before, image.pixels());
    // The same image goes through all three stages, which is valid because each check shows it
    // unchanged before the next call.
    ASSERT_EQ(ALG_OK, oriented_smooth_by_gradient(30, 20, image.rows(), 12, 2));
    EXPECT_EQ(before, image.pixels());
    ASSERT_EQ(ALG_OK, oriented_smooth_by_level(30, 20, image.rows(), direction.rows(), level.rows()));
    EXPECT_EQ(before, image.pixels());
}

// ---- oriented_smooth_by_gradient ----

TEST(oriented_smooth_by_gradient_test, equals_plain_rule_for_any_half_window)
{
    // 12 is the presets' half window; 0, 1 and 2 are below the 5 the rows
    // kept used to need; 40 and 128 exceed the small images.
    static const struct {
        // size is an index into sizes, not a length in pixels.
        int size, r, passes;
    } cases[] = {
        {0, 0, 1},   {0, 1, 2}, {0, 5, 1}, {0, 40, 1}, {1, 2, 2}, {1, 12, 1},
        {1, 128, 1}, {2, 0, 1}, {2, 1, 1}, {2, 12, 1}, {3, 1, 1}, {3, 12, 1},
    };
    for (const auto &c : cases) {
        const SizeCase &sz = sizes[c.size];
        // The plain windows of the large image are slow: the grating only.
        for (int kind = c.size == 3 ? 1 : 0; kind < 2; ++kind) {
            SCOPED_TRACE(std::string(sz.label) + " r" + std::to_string(c.r) + " n" +
                         std::to_string(c.passes) + (kind ? " grating" : " random"));
            AsciiImage input = test_grey(sz.width, sz.height, kind, 55);
            AsciiImage out = input;
            ASSERT_EQ(ALG_OK, oriented_smooth_by_gradient(sz.width, sz.height, out.rows(), c.r, c.passes));
            ASSERT_EQ(plain_smooth_by_gradient(input, c.r, c.passes).pixels(), out.pixels());
        }
    }
}

TEST(oriented_smooth_by_gradient_test, no_passes_leave_image_unchanged)
{
    Rng rng(56);
    AsciiImage image = random_image(20, 20, rng);
    const auto before = image.pixels();
    // Zero passes is a valid request that reports success, not an argument error.
    ASSERT_EQ(ALG_OK, oriented_smooth_by_gradient(20, 20, image.rows(), 12, 0));
    EXPECT_EQ(before, image.pixels());
}

// ---- estimate_direction_and_level ----

TEST(smoothing_level_test, worked_levels_and_unusual_settings)
{
    // The expected levels are fixed numbers, and both smoothing_level and plain_level are held to
    // them, so the reference used by the estimate test is itself tested.
    static const struct {
        const char *label;
        int q, high, low, base, span, level;
    } cases[] = {
        {"preset: q 21", 21, 30, 20, 0, 4, 0},
        {"preset: q 22", 22, 30, 20, 0, 4, 1},
        {"preset: q 23", 23, 30, 20, 0, 4, 1},
        {"preset: q 24", 24, 30, 20, 0, 4, 2},
        {"preset: q 26", 26, 30, 20, 0, 4, 2},
        {"preset: q 27", 27, 30, 20, 0, 4, 3},
        {"preset: q 28", 28, 30, 20, 0, 4, 3},
        {"preset: q 29", 29, 30, 20, 0, 4, 4},
        {"preset: q 255", 255, 30, 20, 0, 4, 4},
        {"preset: q 0", 0, 30, 20, 0, 4, 0},
        {"high - low 1: base + span + 1", 255, 21, 20, 0, 4, 5},
        {"high - low 1, q below low: base + 1", 3, 21, 20, 0, 4, 1},
        {"high equal to low: base", 200, 20, 20, 2, 4, 2},
        {"high below low: base", 200, 10, 20, 3, 4, 3},
        {"base + span above 7: clamped", 255, 30, 20, 5, 4, 7},
        {"negative base: clamped to 0", 0, 30, 20, -3, 4, 0},
        {"huge span: clamped, no long loop", 255, 30, 20, 0, 2000000000, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.level, smoothing_level(c.q, c.high, c.low, c.base, c.span));
        // The huge span is kept from plain_level: 2000000000 * 10 does not fit an int, and its
        // loop takes one step per level.
        if (c.span < 1000) {
            EXPECT_EQ(plain_level(c.q, c.high, c.low, c.base, c.span), c.level);
        }
    }
}

// The fields follow the order of the stage's arguments, with high before low; the brace lists
// below rely on it.
struct EstimateSetting {
    int r, high, low, base, span;
};

// A failed ASSERT leaves only this helper, so the calling test goes on with its next setting. The
// caller's SCOPED_TRACE tells which setting failed.
void check_estimate(const AsciiImage &input, const EstimateSetting &s, SingularList &points, uint64_t seed)
{
    const int w = input.width(), h = input.height();
    Rng rng(seed);
    AsciiImage direction = random_direction(w, h, rng, 10, 25);
    AsciiImage level(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            level.at(x, y) = (uint8_t)rng.uniform(0, 255);
    // The stage works on copies because the checks need the original outside bits and the original
    // upper level bits.
    AsciiImage image = input, dir_out = direction, level_out = level;
    ASSERT_EQ(ALG_OK, estimate_direction_and_level(w, h, image.rows(), dir_out.rows(), level_out.rows(),
                                                   singular_points_of_list(&points), s.r, s.high, s.low,
                                                   s.base, s.span));
    ASSERT_EQ(input.pixels(), image.pixels()) << "the image is only read";
    const PlainDifferences diff(input);
    // The plain sums cost four additions for each pixel of the clipped window, and this cost is
    // handed to checked_pixels. Half window 12 gives a side of 25, hence 4 * 25 * 25 = 2500 in a
    // large image.
    const long long side = 2LL * s.r + 1;
    for (auto [x, y] :
         checked_pixels(w, h, 4 * std::min<long long>(side, w) * std::min<long long>(side, h))) {
        int o, q;
        plain_window_scheme(diff, x, y, s.r, &o, &q);
        bool outside = direction.at(x, y) & 0x80;
        ASSERT_EQ(o | (outside ? 0x80 : 0), dir_out.at(x, y)) << "at " << x << "," << y;
        bool near = false;
        // Compares squared distances, so a pixel counts as near when it is strictly less than 16
        // away from any of the points.
        for (int k = 0; k < points.count; ++k) {
            int dx = points.x[k] - x, dy = points.y[k] - y;
            near = near || dx * dx + dy * dy < 256;
        }
        // Outside and near pixels get level 0 whatever base is; it does not act as a lower limit
        // for them.
        int l = outside || near ? 0 : plain_level(q, s.high, s.low, s.base, s.span);
        ASSERT_EQ((level.at(x, y) & ~7) | l, level_out.at(x, y)) << "at " << x << "," << y;
    }
}

TEST(estimate_direction_and_level_test, equals_plain_rule)
{
    // Half windows 0, 1, 5, the presets' 12 and 17 (beyond the 2048 x 16
    // image's height) with the preset bounds; then the level rule's unusual
    // bounds (a step of 1, high equal to or below low, base + span above 7)
    // at a small half window.
    static const EstimateSetting settings[] = {
        {12, 30, 20, 0, 4}, {0, 30, 20, 0, 4}, {1, 30, 20, 1, 3}, {5, 30, 20, 0, 4}, {17, 30, 20, 0, 4},
        {1, 21, 20, 0, 4},  {1, 20, 20, 2, 4}, {1, 10, 20, 1, 4}, {1, 30, 20, 5, 4},
    };
    // The second point lies far below the 2048 x 16 image, at least 85 rows from any of its
    // pixels, so only the first one matters there.
    SingularList points = {};
    points.count = 2;
    points.x[0] = 8, points.y[0] = 8;
    points.x[1] = 200, points.y[1] = 100;
    for (int size = 0; size < 4; ++size)
        for (const EstimateSetting &s : settings) {
            // The plain windows of the large image are slow: the preset only.
            if (size == 3 && &s != &settings[0])
                continue;
            const SizeCase &sz = sizes[size];
            for (int kind = 0; kind < 2; ++kind) {
                SCOPED_TRACE(std::string(sz.label) + " r" + std::to_string(s.r) + " " +
                             std::to_string(s.high) + "/" + std::to_string(s.low) + "/" +
                             std::to_string(s.base) + "/" + std::to_string(s.span) +
                             (kind ? " grating" : " random"));
                check_estimate(test_grey(sz.width, sz.height, kind, 57), s, points, 58);
            }
        }
}

TEST(estimate_direction_and_level_test, spares_singular_points_and_outside_pixels)
{
    // Noise has high incoherence: every in-area pixel gets a level of 4.
    Rng rng(59);
    AsciiImage image = random_image(64, 64, rng);
    // Orientation 0 everywhere lets the last check tell that the outside pixel was written. The
    // level value 0xA8 has its low three bits clear, so a level can be added to it with a plain
    // OR.
    AsciiImage direction(64, 64, 0);
    direction.at(50, 50) = 0x80;
    AsciiImage level(64, 64, 0xA8);
    SingularList points = {};
    points.count = 1;
    points.x[0] = 20, points.y[0] = 20;
    ASSERT_EQ(ALG_OK, estimate_direction_and_level(64, 64, image.rows(), direction.rows(), level.rows(),
                                                   singular_points_of_list(&points), 3, 30, 20, 0, 4));
    // The first two rows sit on either side of the limit: 15 * 15 = 225 is below 256, while 16 *
    // 16 = 256 is not. The third has 81 + 144 = 225, which shows that the distance is Euclidean.
    static const struct {
        const char *label;
        int x, y, level;
    } cases[] = {
        {"15 from the singular point: level 0", 35, 20, 0},
        {"16 from it: the incoherence rule", 36, 20, 4},
        {"9, 12 away (distance 15): level 0", 29, 32, 0},
        {"outside pixel: level 0", 50, 50, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(0xA8 | c.level, level.at(c.x, c.y));
    }
    EXPECT_EQ(0x80, direction.at(50, 50) & 0x80) << "outside bit kept";
    EXPECT_NE(0, direction.at(50, 50) & 0x7f) << "outside pixel gets a new orientation";
}

// ---- oriented_smooth_by_level ----

TEST(oriented_smooth_by_level_test, equals_plain_rule)
{
    for (const SizeCase &c : sizes)
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(std::string(c.label) + (kind ? " grating" : " random"));
            AsciiImage input = test_grey(c.width, c.height, kind, 60);
            Rng rng(61);
            AsciiImage direction = random_direction(c.width, c.height, rng, 15, 20);
            AsciiImage level(c.width, c.height, 0);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    level.at(x, y) = (uint8_t)((rng.uniform(0, 31) << 3) | rng.uniform(0, 5));
            // Both copies are taken before the stage runs, since it overwrites the level image as
            // well as the grey image.
            AsciiImage expected = input, expected_level = level;
            plain_smooth_by_level(expected, direction, expected_level);
            AsciiImage out = input;
            ASSERT_EQ(ALG_OK, oriented_smooth_by_level(c.width, c.height, out.rows(), direction.rows(),
                                                       level.rows()));
            ASSERT_EQ(expected.pixels(), out.pixels());
            ASSERT_EQ(expected_level.pixels(), level.pixels()) << "levels 0, upper bits kept";
        }
}

TEST(oriented_smooth_by_level_test, level_3_pixel_is_smoothed_three_times)
{
    Rng rng(62);
    const AsciiImage input = random_image(30, 30, rng);
    AsciiImage direction(30, 30, 127);
    // The upper bits are set but the level is 0, so these pixels must not be smoothed.
    AsciiImage level(30, 30, 0xF0);
    level.at(15, 15) = 0xF3;
    AsciiImage out = input;
    ASSERT_EQ(ALG_OK, oriented_smooth_by_level(30, 30, out.rows(), direction.rows(), level.rows()));
    // Only (15, 15) changes; it takes the 3 x 3 mean three times over a
    // neighbourhood that stays as it was.
    AsciiImage expected = input;
    // Every round reads the centre value left by the round before and truncates again, so the
    // three steps cannot be merged into one mean.
    for (int k = 0; k < 3; ++k)
        expected.at(15, 15) = (uint8_t)naive_clipped_mean(expected, 15, 15, 1);
    EXPECT_EQ(expected.pixels(), out.pixels());
    EXPECT_EQ(0xF0, level.at(15, 15));
}

TEST(oriented_smooth_by_level_test, all_levels_0_change_nothing)
{
    Rng rng(63);
    AsciiImage image = random_image(30, 30, rng);
    AsciiImage direction = random_direction(30, 30, rng, 10, 10);
    AsciiImage level(30, 30, 0xF8);
    const auto before = image.pixels();
    ASSERT_EQ(ALG_OK, oriented_smooth_by_level(30, 30, image.rows(), direction.rows(), level.rows()));
    EXPECT_EQ(before, image.pixels());
    // Clear low bits mean level 0 even though the byte itself is 248, and the upper bits must
    // survive the call.
    EXPECT_EQ(0xF8, level.at(3, 3));
}

TEST(oriented_smoothing_test, stages_leave_images_untouched_when_memory_runs_out)
{
    Rng rng(64);
    AsciiImage image = random_image(30, 30, rng);
    AsciiImage direction = random_direction(30, 30, rng, 10, 10);
    // Level 3 everywhere gives the level stage real work, so a run that started before noticing
    // the failure would change both images.
    AsciiImage level(30, 30, 0x03);
    SingularList points = {};
    const auto image_before = image.pixels(), dir_before = direction.pixels(), level_before = level.pixels();
    // Fails the first allocation and then the second, so each stage is expected to make at least
    // two and to report either failure before it writes to the caller's images.
    for (long ok = 0; ok < 2; ++ok) {
        SCOPED_TRACE(ok);
        // Set again before each call, so that every stage meets its failure at the same point.
        alg_alloc_fail_after(ok);
        EXPECT_EQ(ALG_ERR_NO_MEMORY, oriented_smoothing(30, 30, image.rows(), direction.rows()));
        alg_alloc_fail_after(ok);
        EXPECT_EQ(ALG_ERR_NO_MEMORY, oriented_smooth_by_gradient(30, 30, image.rows(), 12, 1));
        alg_alloc_fail_after(ok);
        EXPECT_EQ(ALG_ERR_NO_MEMORY,
                  oriented_smooth_by_level(30, 30, image.rows(), direction.rows(), level.rows()));
        alg_alloc_fail_after(ok);
        EXPECT_EQ(ALG_ERR_NO_MEMORY,
                  estimate_direction_and_level(30, 30, image.rows(), direction.rows(), level.rows(),
                                               singular_points_of_list(&points), 12, 30, 20, 0, 4));
        // Turns the forced failure off again so that it cannot reach later code. The calls above
        // use EXPECT, not ASSERT, so a mismatch does not skip this line.
        alg_alloc_fail_after(-1);
    }
    EXPECT_EQ(image_before, image.pixels());
    EXPECT_EQ(dir_before, direction.pixels());
    EXPECT_EQ(level_before, level.pixels());
}

} // namespace
