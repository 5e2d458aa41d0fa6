// Minutiae filtering: each marking rule on the smallest list that shows it
// (clusters, facing pairs, the border of the image and of the fingerprint
// area, weak contrast), the order in which marks take effect, the two small
// window helpers, and compact_minutiae.
#include "extraction/extract_stages.h"

#include "ascii_image.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

using xq::test::AsciiImage;

struct M {
    int x, y, dir, type;
};

std::unique_ptr<AlgTemplate> make_list(const std::vector<M> &list)
{
    auto t = std::make_unique<AlgTemplate>();
    for (const M &m : list) {
        int i = t->minutia_count++;
        t->minutia_x[i] = m.x;
        t->minutia_y[i] = m.y;
        t->minutia_dir[i] = m.dir;
        t->minutia_type[i] = m.type;
        t->minutia_dev[i] = 7;
    }
    return t;
}

std::vector<int> directions(const AlgTemplate &t)
{
    return std::vector<int>(t.minutia_dir, t.minutia_dir + t.minutia_count);
}

// Filters on a 200 x 200 image, all inside the fingerprint area, without
// the contrast test.
std::vector<int> filter(const std::vector<M> &list, int pair_test = 1)
{
    auto t = make_list(list);
    AsciiImage direction(200, 200, 0);
    EXPECT_EQ(filter_minutiae(200, 200, nullptr, direction.rows(), t.get(), pair_test, 0), ALG_OK);
    return directions(*t);
}

TEST(minutiae_filter_test, cluster_of_more_than_five_neighbours_is_marked)
{
    // Seven minutiae around (100, 100), in detection order.
    std::vector<M> list = {{100, 90, 5, 0}, {90, 95, 6, 0},    {110, 95, 7, 0},  {100, 100, 8, 0},
                           {95, 103, 9, 0}, {105, 103, 10, 0}, {100, 108, 11, 0}};
    // The centre (100, 100) has all six others closer than 15; every other
    // minutia has at most five.
    std::vector<int> expected = {5, 6, 7, -15, 9, 10, 11};
    EXPECT_EQ(filter(list, 0), expected);
}

TEST(minutiae_filter_test, neighbour_at_odd_distance_15_does_not_count)
{
    // Five neighbours close by and a sixth at true distance 14, whose odd
    // integer distance is 15: not a cluster. At 13 it is.
    static const struct {
        const char *label;
        int dx;
        int expected;
    } CASES[] = {
        {"sixth neighbour at 14 (isqrt_dist 15)", 14, 200},
        {"sixth neighbour at 13", 13, -15},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        std::vector<M> list = {{95, 99, 1, 0},     {98, 99, 2, 0},          {102, 99, 3, 0}, {105, 99, 4, 0},
                               {100, 100, 200, 0}, {100 + c.dx, 100, 5, 0}, {100, 101, 6, 0}};
        std::vector<int> dirs = filter(list, 0);
        EXPECT_EQ(dirs[4], c.expected);
    }
}

TEST(minutiae_filter_test, marked_minutiae_count_as_neighbours_and_can_be_remarked)
{
    // Every neighbour carries a detection mark; the centre is marked -666
    // itself and becomes -15.
    std::vector<M> list = {{95, 99, -20, 0},    {98, 99, -666, 1},  {102, 99, -20, 0}, {105, 99, -20, 0},
                           {100, 100, -666, 1}, {103, 100, -20, 0}, {100, 101, -20, 0}};
    EXPECT_EQ(filter(list, 0)[4], -15);
}

TEST(minutiae_filter_test, facing_bifurcations_five_apart_are_marked_within_18_units)
{
    static const struct {
        const char *label;
        int dir_b;
        bool marked;
    } CASES[] = {
        {"difference 102", 102, true},  {"difference 120", 120, true},  {"difference 138", 138, true},
        {"difference 101", 101, false}, {"difference 139", 139, false},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // a = dir_a - dir_b, brought into 0..239, must be within 18 of 120.
        std::vector<M> list = {{100, 100, 0, 1}, {105, 100, c.dir_b, 1}};
        std::vector<int> expected = c.marked ? std::vector<int>{-45, -45} : std::vector<int>{0, c.dir_b};
        EXPECT_EQ(filter(list), expected);
    }
}

TEST(minutiae_filter_test, facing_pair_distance_depends_on_the_types)
{
    static const struct {
        const char *label;
        int dx, type_a, type_b;
        bool marked;
    } CASES[] = {
        {"bifurcations at 5", 5, 1, 1, true},
        {"bifurcations at 6 (distance 7)", 6, 1, 1, false},
        {"endings at 1", 1, 0, 0, true},
        {"endings at 2 (distance 3)", 2, 0, 0, false},
        {"ending and bifurcation at 1", 1, 0, 1, true},
        {"ending and bifurcation at 5", 5, 0, 1, false},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        std::vector<M> list = {{100, 100, 30, c.type_a}, {100 + c.dx, 100, 150, c.type_b}};
        EXPECT_EQ(filter(list)[0] == -45, c.marked);
    }
}

TEST(minutiae_filter_test, pair_test_off_marks_no_pair)
{
    std::vector<M> list = {{100, 100, 0, 1}, {105, 100, 120, 1}};
    std::vector<int> expected = {0, 120};
    EXPECT_EQ(filter(list, 0), expected);
}

TEST(minutiae_filter_test, first_partner_in_list_order_wins)
{
    // The first minutia could pair with the second or the third; it takes
    // the second, and the third stays as it is.
    std::vector<M> list = {{100, 98, 0, 1}, {103, 99, 120, 1}, {98, 101, 120, 1}};
    std::vector<int> expected = {-45, -45, 120};
    EXPECT_EQ(filter(list), expected);
}

TEST(minutiae_filter_test, border_of_the_image)
{
    static const struct {
        const char *label;
        int x, y;
        bool marked;
    } CASES[] = {
        {"x = 10 passes", 10, 100, false},
        {"x = 9 is marked", 9, 100, true},
        {"x = width - 11 passes", 189, 100, false},
        {"x = width - 10 is marked", 190, 100, true},
        {"y = 10 passes", 100, 10, false},
        {"y = 9 is marked", 100, 9, true},
        {"y = height - 10 is marked", 100, 190, true},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(filter({{c.x, c.y, 33, 0}})[0], c.marked ? -25 : 33);
    }
}

TEST(minutiae_filter_test, border_of_the_fingerprint_area)
{
    static const struct {
        const char *label;
        int ox, oy;
        bool marked;
    } CASES[] = {
        {"outside pixel 10 left and 10 up", 90, 90, true},
        {"outside pixel 10 right", 110, 100, true},
        {"outside pixel 11 right", 111, 100, false},
        {"outside pixel 11 below", 100, 111, false},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        auto t = make_list({{100, 100, 33, 0}});
        AsciiImage direction(200, 200, 0);
        direction.at(c.ox, c.oy) = 0x80 | 5;
        filter_minutiae(200, 200, nullptr, direction.rows(), t.get(), 1, 0);
        EXPECT_EQ(t->minutia_dir[0], c.marked ? -25 : 33);
    }
}

TEST(minutiae_filter_test, earlier_marks_are_kept_by_the_border_test)
{
    // A facing pair at the edge keeps -45; a detection mark keeps its code.
    std::vector<M> list = {{3, 50, 0, 1}, {7, 50, 120, 1}, {3, 80, -666, 1}};
    std::vector<int> expected = {-45, -45, -666};
    EXPECT_EQ(filter(list), expected);
}

// A grey image of horizontal stripes, 4 rows dark and 4 rows light.
AsciiImage stripes(int width, int height)
{
    AsciiImage img(width, height, 255);
    for (int y = 0; y < height; ++y)
        if ((y / 4) % 2 == 0)
            for (int x = 0; x < width; ++x)
                img.at(x, y) = 0;
    return img;
}

TEST(minutiae_filter_test, contrast_test_marks_minutiae_without_contrast_across_the_ridges)
{
    static const struct {
        const char *label;
        int dir;
        bool flat;
        int expected;
    } CASES[] = {
        {"along horizontal stripes: contrast across the window's rows", 0, false, 0},
        {"the opposite way: same contrast", 120, false, 120},
        {"across the stripes: rows run along them, no contrast", 60, false, -1},
        {"flat image", 0, true, -1},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage grey = c.flat ? AsciiImage(64, 64, 128) : stripes(64, 64);
        AsciiImage direction(64, 64, 0);
        auto t = make_list({{32, 32, c.dir, 0}});
        EXPECT_EQ(filter_minutiae(64, 64, grey.rows(), direction.rows(), t.get(), 1, 1), ALG_OK);
        EXPECT_EQ(t->minutia_dir[0], c.expected);
    }
}

TEST(minutiae_filter_test, contrast_test_runs_only_when_asked)
{
    AsciiImage grey(64, 64, 128);
    AsciiImage direction(64, 64, 0);
    auto t = make_list({{32, 32, 0, 0}});
    filter_minutiae(64, 64, grey.rows(), direction.rows(), t.get(), 1, 0);
    EXPECT_EQ(t->minutia_dir[0], 0);
}

TEST(minutiae_filter_test, contrast_test_reports_failed_allocation)
{
    AsciiImage grey = stripes(64, 64);
    AsciiImage direction(64, 64, 0);
    auto t = make_list({{32, 32, 0, 0}});
    alg_alloc_fail_after(1); // the first window is made, the second fails
    int result = filter_minutiae(64, 64, grey.rows(), direction.rows(), t.get(), 1, 1);
    alg_alloc_fail_after(-1);
    EXPECT_EQ(result, ALG_ERR_NO_MEMORY);
}

TEST(minutiae_filter_test, mean3x3_window_replicates_the_borders_and_clears_the_scratch)
{
    // 4 x 4 with a single 90 at (1, 1): the inner 2 x 2 means are 10, 10,
    // 10, 10 (each window holds it once), then copied outward.
    AsciiImage image(4, 4, 0);
    image.at(1, 1) = 90;
    image.at(3, 3) = 200; // on the border: only the mean at (2, 2) sees it
    AsciiImage scratch(4, 4, 77);
    mean3x3_window(image.rows(), scratch.rows(), 4, 4);
    static const uint8_t EXPECTED[4][4] = {
        {10, 10, 10, 10}, {10, 10, 10, 10}, {10, 10, 32, 32}, {10, 10, 32, 32}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(image.at(x, y), EXPECTED[y][x]) << x << "," << y;
            EXPECT_EQ(scratch.at(x, y), 0) << x << "," << y;
        }
}

TEST(minutiae_filter_test, mean3x3_window_matches_the_plain_rule)
{
    static const struct {
        int w, h;
    } SIZES[] = {{30, 30}, {3, 3}, {7, 4}, {4, 9}, {41, 33}};
    xq::test::Rng rng(11);
    for (const auto &size : SIZES) {
        SCOPED_TRACE(::testing::Message() << size.w << " x " << size.h);
        AsciiImage image(size.w, size.h, 0);
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
                image.at(x, y) = (uint8_t)rng.uniform(0, 255);
        // The rule: interior means, rows 0 and h - 1 from their neighbours
        // (columns 1 .. w - 1), then columns 0 and w - 1 from theirs.
        std::vector<std::vector<int>> q(size.h, std::vector<int>(size.w, -1));
        for (int y = 1; y < size.h - 1; ++y)
            for (int x = 1; x < size.w - 1; ++x) {
                int sum = 0;
                for (int v = -1; v <= 1; ++v)
                    for (int u = -1; u <= 1; ++u)
                        sum += image.at(x + u, y + v);
                q[y][x] = sum / 9;
            }
        for (int x = 1; x < size.w; ++x) {
            q[0][x] = q[1][x];
            q[size.h - 1][x] = q[size.h - 2][x];
        }
        for (int y = 0; y < size.h; ++y) {
            q[y][0] = q[y][1];
            q[y][size.w - 1] = q[y][size.w - 2];
        }
        AsciiImage scratch(size.w, size.h, 0);
        mean3x3_window(image.rows(), scratch.rows(), size.w, size.h);
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
                ASSERT_EQ(image.at(x, y), q[y][x]) << x << "," << y;
    }
}

TEST(minutiae_filter_test, window_contrast_thresholds)
{
    // Rows alternating 0 and v: every difference is v, mean v, nothing
    // clipped; the last row of differences is 0, so the top half mean is
    // 100 v and the bottom half 100 v * 14 / 15.
    static const struct {
        const char *label;
        int v;
        int expected;
    } CASES[] = {
        {"half means above 130 and total above 760", 2, 0},
        {"half means about 100, below 130", 1, 1},
        {"flat", 0, 1},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage window(30, 30, 0);
        for (int y = 1; y < 30; y += 2)
            for (int x = 0; x < 30; ++x)
                window.at(x, y) = (uint8_t)c.v;
        AsciiImage scratch(30, 30, 0);
        EXPECT_EQ(window_contrast_is_low(window.rows(), scratch.rows(), 30), c.expected);
    }
}

TEST(minutiae_filter_test, window_contrast_total_below_760_is_low)
{
    // Differences of 2 everywhere but in columns 0 and 15 (1): half means
    // 193, 180, 186 and 186, each above 130, but 745 together.
    AsciiImage window(30, 30, 0);
    for (int y = 1; y < 30; y += 2)
        for (int x = 0; x < 30; ++x)
            window.at(x, y) = (x == 0 || x == 15) ? 1 : 2;
    AsciiImage scratch(30, 30, 0);
    EXPECT_EQ(window_contrast_is_low(window.rows(), scratch.rows(), 30), 1);
}

TEST(minutiae_filter_test, compact_minutiae_keeps_unmarked_in_order)
{
    auto t = make_list({{1, 2, 10, 0}, {3, 4, -15, 1}, {5, 6, 20, 1}, {7, 8, -25, 0}});
    t->minutia_dev[2] = 99;
    compact_minutiae(t.get());
    ASSERT_EQ(t->minutia_count, 2);
    EXPECT_EQ(t->minutia_x[0], 1);
    EXPECT_EQ(t->minutia_dir[0], 10);
    EXPECT_EQ(t->minutia_x[1], 5);
    EXPECT_EQ(t->minutia_y[1], 6);
    EXPECT_EQ(t->minutia_dir[1], 20);
    EXPECT_EQ(t->minutia_type[1], 1);
    EXPECT_EQ(t->minutia_dev[1], 99);
}

} // namespace
