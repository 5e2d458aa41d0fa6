// Geometry primitives and their tables, row images and template copy.
#include "core/alg_internal.h"

#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

const double PI = 3.14159265358979323846;

// The integer square root of s rounded up to the next odd number.
int odd_ceil_sqrt(int64_t s)
{
    // The floating-point root is only a first guess. The two loops move it until r * r <= s < (r +
    // 1) * (r + 1) holds exactly.
    int64_t r = (int64_t)std::sqrt((double)s);
    while (r * r > s)
        --r;
    while ((r + 1) * (r + 1) <= s)
        ++r;
    // Only an even whole root is raised; an odd one stays even if s lies above its square. So 16
    // gives 4 and then 5, while 26 gives 5 and keeps it.
    if (r % 2 == 0)
        ++r;
    return (int)r;
}

TEST(geometry_test, tables_follow_their_sampling_rules)
{
    // One step is 1.5 degrees, so 240 entries make a full circle, scaled by 10000 and rounded to
    // the nearest integer.
    for (int i = 0; i < 240; ++i) {
        EXPECT_EQ(sin240[i], (int32_t)std::lround(10000 * std::sin(i * 1.5 * PI / 180))) << i;
        EXPECT_EQ(cos240[i], (int32_t)std::lround(10000 * std::cos(i * 1.5 * PI / 180))) << i;
    }
    EXPECT_EQ(sin240[60], 10000);
    EXPECT_EQ(cos240[120], -10000);
    for (int b = 0; b < 50; ++b)
        for (int a = 0; a < 50; ++a) {
            // The row is the vertical and the column the horizontal distance, both non-negative,
            // so the entries cover only the first quadrant, 0 to 60. The zero vector needs its own
            // case because the table holds 60 there, where atan2 would give 0.
            int expected = (a == 0 && b == 0) ? 60 : (int)std::lround(std::atan2(b, a) * 240 / (2 * PI));
            EXPECT_EQ(direction_table[b][a], expected) << b << "," << a;
        }
}

TEST(geometry_test, atan2_240_worked_examples)
{
    // Equal points give 180: the table yields 60 for the zero vector, and the fold for dx and dy
    // both not positive adds 120. From (10,20) to (10,2000) the height 1980 is halved down to 30
    // before the lookup, which gives 60.
    static const struct { int x1, y1, x2, y2, dir; } CASES[] = {
        {0, 0, 1, 0, 0},      {0, 0, 0, 1, 60},     {0, 0, -1, 0, 120},   {0, 0, 0, -1, 180},
        {3, 3, 3, 3, 180},    {0, 0, 100, 100, 30}, {5, 5, 6, 4, 210},    {0, 0, 10, -1, 236},
        {0, 0, -10, 1, 116},  {0, 0, -1, -1, 150},  {0, 0, 1, 1, 30},     {0, 0, -1, 1, 90},
        {0, 0, 2047, -2047, 210}, {10, 20, 10, 2000, 60},
    };
    for (const auto &c : CASES)
        EXPECT_EQ(atan2_240(c.x1, c.y1, c.x2, c.y2), c.dir)
            << "(" << c.x1 << "," << c.y1 << ")->(" << c.x2 << "," << c.y2 << ")";
}

// The rule, written out plainly: halve, look up, fold into the quadrant.
int atan2_rule(int dx, int dy)
{
    int a = std::abs(dx), b = std::abs(dy);
    // Both sides are halved together until they fit the table of 50 by 50. The division drops
    // remainders, so small angles can vanish: (100,3) becomes (25,0) and gives direction 0.
    while (a >= 50 || b >= 50) {
        a /= 2;
        b /= 2;
    }
    int f = direction_table[b][a];
    if (dx > 0)
        f = dy >= 0 ? f : 240 - f;
    else if (dy > 0)
        f = 120 - f;
    else
        f = 120 + f;
    // The remainder is needed for a result of 240: with (100,-1) the height is halved to 0, the
    // table gives 0, and 240 - 0 has to wrap to 0.
    return ((f % 240) + 240) % 240;
}

TEST(geometry_test, atan2_240_follows_its_rule_and_reversal_adds_120)
{
    for (int dy = -300; dy <= 300; dy += 3)
        for (int dx = -300; dx <= 300; dx += 3) {
            // The shifted start point shows that only the differences count, also with negative
            // coordinates.
            int f = atan2_240(7, -4, 7 + dx, -4 + dy);
            ASSERT_EQ(f, atan2_rule(dx, dy)) << dx << "," << dy;
            ASSERT_GE(f, 0);
            ASSERT_LT(f, 240);
            // The zero vector is left out because it gives 180 in both directions, so reversal
            // cannot add 120.
            if (dx != 0 || dy != 0) {
                ASSERT_EQ(atan2_240(7 + dx, -4 + dy, 7, -4), (f + 120) % 240) << dx << "," << dy;
            }
        }
    xq::test::Rng rng(7);
    for (int i = 0; i < 100000; ++i) {
        int dx = rng.uniform(-2047, 2047), dy = rng.uniform(-2047, 2047);
        if (dx == 0 && dy == 0)
            continue;
        ASSERT_EQ(atan2_240(dx, dy, 0, 0), (atan2_240(0, 0, dx, dy) + 120) % 240) << dx << "," << dy;
    }
}

TEST(geometry_test, isqrt_dist_worked_examples)
{
    // The results are odd, so the length is at least 1 even for the zero vector. The pair (6,8)
    // has the exact root 10 and gives 11, (1,1) gives 1, and from 8192 upwards the answer stays at
    // 8193.
    static const struct { int a, b, c, dist; } CASES[] = {
        {3, 4, 0, 5},        {0, 0, 0, 1},       {0, 4, 0, 5},       {6, 8, 0, 11},
        {2, 2, 0, 3},        {100, 0, 0, 101},   {2047, 2047, 0, 2895}, {8192, 0, 0, 8193},
        {8193, 0, 0, 8193},  {0, 9000, 0, 8193}, {5800, 5800, 0, 8193}, {1, 1, 0, 1},        {1, 2, 0, 3},
    };
    for (const auto &c : CASES)
        EXPECT_EQ(isqrt_dist(c.a, c.b), c.dist) << c.a << "," << c.b;
    EXPECT_EQ(isqrt_dist3(2, 3, 6), 7);
    EXPECT_EQ(isqrt_dist3(0, 0, 0), 1);
    EXPECT_EQ(isqrt_dist3(8193, 0, 0), 8193);
    EXPECT_EQ(isqrt_dist3(5000, 5000, 5000), 8193);
}

// The length rule as stated: thirteen halving steps from 8192 in the
// table of squares.
int bisection_length(int64_t s)
{
    if (s >= 8192LL * 8192)
        return 8193;
    int64_t r = 8192, step = 8192;
    // The steps run from 4096 down to 1. Before the last one r is even, so the result is always
    // odd. For s = 16 the final values of r are 8, 4, 6 and 5.
    for (int i = 0; i < 13; ++i) {
        step /= 2;
        r = r * r > s ? r - step : r + step;
    }
    return (int)r;
}

TEST(geometry_test, isqrt_dist_equals_the_bisection_rule)
{
    // Every vector of an image up to 2048 pixels a side, then lengths
    // around every square up to the range's end.
    for (int a = 0; a < 2048; ++a)
        for (int b = 0; b <= a; ++b)
            ASSERT_EQ(isqrt_dist(a, b), bisection_length((int64_t)a * a + (int64_t)b * b)) << a << "," << b;
    // A square and the two sums just above it lie where the whole root has just changed. The last
    // round, r = 8192, reaches the cap of 8193.
    for (int r = 0; r <= 8192; ++r) {
        ASSERT_EQ(isqrt_dist(r, 0), bisection_length((int64_t)r * r)) << r;
        ASSERT_EQ(isqrt_dist(r, 1), bisection_length((int64_t)r * r + 1)) << r;
        ASSERT_EQ(isqrt_dist3(r, 1, 1), bisection_length((int64_t)r * r + 2)) << r;
    }
}

TEST(geometry_test, isqrt_dist_is_the_odd_ceiling_of_the_root)
{
    // Half of the pairs is enough because each is checked in both orders.
    for (int a = 0; a <= 600; ++a)
        for (int b = 0; b <= a; ++b) {
            int expected = odd_ceil_sqrt((int64_t)a * a + (int64_t)b * b);
            ASSERT_EQ(isqrt_dist(a, b), expected) << a << "," << b;
            ASSERT_EQ(isqrt_dist(b, a), expected) << b << "," << a;
        }
    xq::test::Rng rng(11);
    for (int i = 0; i < 200000; ++i) {
        int a = rng.uniform(0, 5792), b = rng.uniform(0, 5792), c = rng.uniform(0, 100);
        int64_t s = (int64_t)a * a + (int64_t)b * b;
        int expected = s >= 8192LL * 8192 ? 8193 : odd_ceil_sqrt(s);
        ASSERT_EQ(isqrt_dist(a, b), expected) << a << "," << b;
        int64_t s3 = s + (int64_t)c * c;
        ASSERT_EQ(isqrt_dist3(a, b, c), s3 >= 8192LL * 8192 ? 8193 : odd_ceil_sqrt(s3));
    }
}

TEST(geometry_test, images_are_zero_filled_and_copied_row_by_row)
{
    const int w = 17, h = 31;
    AlgImage a = image_alloc(w, h), b = image_alloc(w, h);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The zero is checked just before the pixel is written, so a row that shared memory
            // with an earlier one would tend to show up here already.
            ASSERT_EQ(a[y][x], 0);
            a[y][x] = (uint8_t)(x * 7 + y);
        }
    // The rows do not overlap: every pixel keeps its own value.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(a[y][x], (uint8_t)(x * 7 + y)) << x << "," << y;
    image_copy(w, h, a, b);
    // Only the w pixels of a row are compared; nothing is assumed about bytes that may follow
    // them.
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(std::memcmp(a[y], b[y], w), 0) << y;
    image_free(a, h);
    image_free(b, h);

    // An image is one allocation; when it fails, there is no image.
    long before = alg_alloc_count();
    AlgImage c = image_alloc(w, h);
    ASSERT_NE(c, nullptr);
    // The row pointers and the pixels come from the same block, so the counter rises by exactly
    // one.
    EXPECT_EQ(alg_alloc_count() - before, 1);
    image_free(c, h);
    alg_alloc_fail_after(0);
    c = image_alloc(w, h);
    // The forced failure is switched off before the result is checked, so it cannot reach later
    // allocations.
    alg_alloc_fail_after(-1);
    EXPECT_EQ(c, nullptr);
}

TEST(geometry_test, template_copy_keeps_the_destination_types)
{
    auto src = std::make_unique<AlgTemplate>();
    auto dst = std::make_unique<AlgTemplate>();
    std::memset(src.get(), 0, sizeof *src);
    std::memset(src->block_map, ALG_BLOCK_NONE, sizeof src->block_map);
    src->density = 91;
    src->minutia_count = 30;
    for (int i = 0; i < 30; ++i) {
        src->minutia_x[i] = i * 3;
        src->minutia_y[i] = 200 - i;
        src->minutia_dir[i] = (i * 17) % 240;
        // The source types are 0 and the destination types are set to 1 below, so a type copied by
        // mistake would be visible.
        src->minutia_type[i] = 0;
        src->minutia_dev[i] = i;
    }
    src->singular_count = 2;
    src->singular_x[1] = 150;
    src->singular_kind[1] = -1;
    src->map_width = 20;
    src->map_height = 22;
    // This is the last block of a map of 22 rows and 20 columns, so a copy that ends one row or
    // column early is caught.
    src->block_map[21][19] = 44;

    // Starting from zeros makes a field that was not copied differ from the non-zero values set in
    // the source.
    std::memset(dst.get(), 0, sizeof *dst);
    for (int i = 0; i < ALG_MAX_MINUTIAE; ++i)
        dst->minutia_type[i] = 1;
    alg_template_copy(dst.get(), src.get());

    EXPECT_EQ(dst->density, 91);
    EXPECT_EQ(dst->minutia_count, 30);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(dst->minutia_type[i], 1) << i;
        EXPECT_EQ(dst->minutia_x[i], src->minutia_x[i]);
        EXPECT_EQ(dst->minutia_y[i], src->minutia_y[i]);
        EXPECT_EQ(dst->minutia_dir[i], src->minutia_dir[i]);
        EXPECT_EQ(dst->minutia_dev[i], src->minutia_dev[i]);
    }
    EXPECT_EQ(dst->singular_count, 2);
    EXPECT_EQ(dst->singular_x[1], 150);
    EXPECT_EQ(dst->singular_kind[1], -1);
    EXPECT_EQ(dst->map_width, 20);
    EXPECT_EQ(dst->map_height, 22);
    EXPECT_EQ(std::memcmp(dst->block_map, src->block_map, sizeof src->block_map), 0);
}

TEST(geometry_test, template_record_has_its_fixed_size)
{
    // A field added, removed or resized, or a change in padding, alters this number, so the layout
    // cannot change size unnoticed.
    EXPECT_EQ(sizeof(AlgTemplate), 37908u);
}

} // namespace
