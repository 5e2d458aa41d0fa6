// The stored oriented kernels: regenerated here from the bar-sampling rule
// (plus exactly the four stored overrides) and compared entry by entry; the
// worked entries and the invariants every kernel keeps.
#include "extraction/extract_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace
{

// One kernel as three parallel lists, where index t is the same tap in each. Only taps before the
// centre in raster order are held; the opposite pixel has the same weight, and the centre, which
// has no opposite, is kept apart.
struct Kernel {
    int centre = 0;
    std::vector<int> dy, dx, weight;
};

// Nearest integer; a value on the border between two pixels (within 1e-9)
// goes to the pixel farther from the centre.
int nearest_pixel(double v)
{
    double f = std::floor(v);
    double frac = v - f;
    // 2.5 has floor 2 and goes to 3; -2.5 has floor -3 and stays at -3. Rounding is thus symmetric
    // about zero, which the half-kernel needs. The tolerance absorbs the error of the cosine and
    // sine products.
    if (std::fabs(frac - 0.5) < 1e-9)
        return v > 0 ? (int)f + 1 : (int)f;
    return frac < 0.5 ? (int)f : (int)f + 1;
}

Kernel sampled_kernel(int d)
{
    // One orientation step is 1.5 degrees, so d = 60 is a bar along the column.
    const double a = 1.5 * d * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    std::map<std::pair<int, int>, int> counts; // (dy, dx) in raster order
    // The bar is 1111 by 101 samples spaced 1/101 pixel, about 11 pixels long and 1 wide. At d = 0
    // each of 11 pixels gets 101 * 101 = 10201 samples, 112211 in all.
    for (int i = 0; i <= 1110; ++i) {
        double t = (i - 555) / 101.0;
        for (int j = 0; j <= 100; ++j) {
            double u = (j - 50) / 101.0;
            ++counts[{nearest_pixel(t * s + u * c), nearest_pixel(t * c - u * s)}];
        }
    }
    Kernel k;
    k.centre = counts[{0, 0}];
    for (const auto &[offset, n] : counts) {
        auto [dy, dx] = offset;
        // The sample at (-t, -u) always falls on the opposite pixel, so half of the offsets
        // describe the kernel. The map's order by dy and then dx is also the order of the stored
        // taps.
        if (dy < 0 || (dy == 0 && dx < 0)) {
            k.dy.push_back(dy);
            k.dx.push_back(dx);
            k.weight.push_back(n);
        }
    }
    // The stored tables move one sample that lies within 1e-6 of a border.
    static const struct {
        int d, dy, dx, weight;
    } overrides[] = {
        {12, 0, -1, 7150}, {12, 0, -2, 3835}, {108, 0, -1, 7150}, {108, 0, -2, 3835},
        {48, -1, 0, 7150}, {48, -2, 0, 3835}, {72, -1, 0, 7150},  {72, -2, 0, 3835},
    };
    // An override replaces the weight of a tap that is already there; the tap count, the order and
    // the centre stay as sampled.
    for (const auto &o : overrides)
        if (o.d == d)
            for (size_t t = 0; t < k.dy.size(); ++t)
                if (k.dy[t] == o.dy && k.dx[t] == o.dx)
                    k.weight[t] = o.weight;
    return k;
}

TEST(smoothing_kernels_test, tables_equal_the_sampling_rule)
{
    for (int d = 0; d < KERNEL_ORIENTATIONS; ++d) {
        SCOPED_TRACE("orientation " + std::to_string(d));
        Kernel k = sampled_kernel(d);
        ASSERT_EQ(k.centre, kernel_centre_weight[d]);
        // The counts must agree before the loop, which indexes the sampled lists up to the stored
        // count.
        ASSERT_EQ((int)k.dy.size(), kernel_tap_count[d]);
        for (int t = 0; t < KERNEL_MAX_TAPS; ++t) {
            SCOPED_TRACE("tap " + std::to_string(t));
            bool used = t < kernel_tap_count[d];
            // Slots past the tap count are checked as well and must hold zeros.
            EXPECT_EQ(used ? k.dy[t] : 0, kernel_tap_dy[d][t]);
            EXPECT_EQ(used ? k.dx[t] : 0, kernel_tap_dx[d][t]);
            EXPECT_EQ(used ? k.weight[t] : 0, kernel_tap_weight[d][t]);
        }
    }
}

TEST(smoothing_kernels_test, every_kernel_shares_out_all_samples)
{
    for (int d = 0; d < KERNEL_ORIENTATIONS; ++d) {
        SCOPED_TRACE(d);
        int sum = kernel_centre_weight[d];
        for (int t = 0; t < kernel_tap_count[d]; ++t) {
            // Each tap stands for two pixels. For d = 1 the taps add up to 51036, and 10139 + 2 *
            // 51036 = 112211, the full number of samples.
            sum += 2 * kernel_tap_weight[d][t];
            EXPECT_GT(kernel_tap_weight[d][t], 0);
            // A corner of the bar lies about 5.52 pixels from the centre, so no sample rounds to
            // more than 6.
            EXPECT_LE(std::abs(kernel_tap_dy[d][t]), 6);
            EXPECT_LE(std::abs(kernel_tap_dx[d][t]), 6);
        }
        EXPECT_EQ(KERNEL_TOTAL_WEIGHT, sum);
        EXPECT_GE(kernel_tap_count[d], 5);
        EXPECT_LE(kernel_tap_count[d], 15);
    }
    // These orientations reach the upper limit, so 15 cannot be lowered.
    for (int d : {23, 37, 83, 97})
        EXPECT_EQ(15, kernel_tap_count[d]) << d;
}

TEST(smoothing_kernels_test, worked_entries)
{
    static const struct {
        int d, centre, taps;
        // Shorter kernels leave the rest of the arrays zero, and the loop below stops at `taps`.
        int dy[12], dx[12], weight[12];
    } cases[] = {
        {0, 10201, 5, {0, 0, 0, 0, 0}, {-5, -4, -3, -2, -1}, {10201, 10201, 10201, 10201, 10201}},
        {1,
         10139,
         12,
         {-1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0},
         {-5, -4, -3, -2, -1, 0, -6, -5, -4, -3, -2, -1},
         {1317, 1071, 803, 533, 270, 32, 24, 8848, 9133, 9400, 9671, 9934}},
        {30,
         9343,
         12,
         {-4, -4, -3, -3, -3, -2, -2, -2, -1, -1, -1, 0},
         {-4, -3, -4, -3, -2, -3, -2, -1, -2, -1, 0, -1},
         {3106, 2550, 2550, 9242, 2550, 2550, 9343, 2550, 2550, 9343, 2550, 2550}},
        {60, 10201, 5, {-5, -4, -3, -2, -1}, {0, 0, 0, 0, 0}, {10201, 10201, 10201, 10201, 10201}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(c.centre, kernel_centre_weight[c.d]);
        ASSERT_EQ(c.taps, kernel_tap_count[c.d]);
        for (int t = 0; t < c.taps; ++t) {
            EXPECT_EQ(c.dy[t], kernel_tap_dy[c.d][t]) << t;
            EXPECT_EQ(c.dx[t], kernel_tap_dx[c.d][t]) << t;
            EXPECT_EQ(c.weight[t], kernel_tap_weight[c.d][t]) << t;
        }
    }
}

TEST(smoothing_kernels_test, overridden_taps_hold_the_stored_values)
{
    static const struct {
        int d, dy, dx, weight;
    } cases[] = {
        {12, 0, -1, 7150}, {12, 0, -2, 3835}, {108, 0, -1, 7150}, {108, 0, -2, 3835},
        {48, -1, 0, 7150}, {48, -2, 0, 3835}, {72, -1, 0, 7150},  {72, -2, 0, 3835},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.d);
        // A stored weight is positive, so -1 makes a missing tap fail the comparison. The tables
        // are read directly here, without the sampling rule.
        int found = -1;
        for (int t = 0; t < kernel_tap_count[c.d]; ++t)
            if (kernel_tap_dy[c.d][t] == c.dy && kernel_tap_dx[c.d][t] == c.dx)
                found = kernel_tap_weight[c.d][t];
        EXPECT_EQ(c.weight, found);
    }
}

} // namespace
