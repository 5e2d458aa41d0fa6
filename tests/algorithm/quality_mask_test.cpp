// Foreground mask: sparse blocks, the low-quality mask with its quality
// value against plain window counts, and the background fill against the
// literal sweep rule.
#include "extraction/extract_stages.h"

#include "ascii_image.h"
#include "ridge_patterns.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using xq::test::AsciiImage;
using xq::test::random_image;
using xq::test::Rng;

// ---- mask_sparse ----

void reference_sparse(AsciiImage &grid, const AsciiImage &inc, int level)
{
    // The reference reads blocks from this copy and counts from inc alone, so a block already set
    // to 255 has no influence on the verdict for its neighbours.
    const AsciiImage before = grid;
    for (int by = 0; by < grid.height(); ++by)
        for (int bx = 0; bx < grid.width(); ++bx) {
            // The block itself is part of its 3 x 3 window, and the window is clipped at the
            // grid's border while the limit of 5 stays the same. A corner window holds 4 blocks
            // and can never reach it; an edge window holds 6 and can lose one.
            int reliable = 0;
            for (int j = by - 1; j <= by + 1; ++j)
                for (int i = bx - 1; i <= bx + 1; ++i)
                    if (i >= 0 && j >= 0 && i < grid.width() && j < grid.height() && inc.at(i, j) < level)
                        ++reliable;
            grid.at(bx, by) = reliable < 5 ? 255 : before.at(bx, by);
        }
}

TEST(quality_mask_test, sparse_corner_and_edge_blocks)
{
    // 4 x 4 grid, all reliable: only the corners (4 blocks in their window)
    // go. Then one unreliable neighbour of the edge block (1, 0) leaves it
    // 5 and two leave it 4.
    static const struct {
        const char *label;
        // Pairs are column, row of blocks that get incoherence 200, above the level of 100 used
        // below; the others have 10 and count as reliable.
        std::vector<std::pair<int, int>> unreliable;
        bool edge_block_stays;
    } CASES[] = {
        {"all reliable", {}, true},
        {"one unreliable neighbour", {{2, 1}}, true},
        {"two unreliable neighbours", {{2, 1}, {0, 1}}, false},
        {"itself unreliable counts too", {{1, 0}, {2, 1}}, false},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage grid(4, 4, 40), inc(4, 4, 10);
        for (auto [x, y] : c.unreliable)
            inc.at(x, y) = 200;
        mask_sparse(4, 4, grid.rows(), inc.rows(), 100);
        EXPECT_EQ(grid.at(0, 0), 255);
        EXPECT_EQ(grid.at(3, 0), 255);
        EXPECT_EQ(grid.at(0, 3), 255);
        EXPECT_EQ(grid.at(3, 3), 255);
        // The comparison with the flag covers both outcomes in one line: the block either keeps
        // its 40 or has been replaced.
        EXPECT_EQ(grid.at(1, 0) == 40, c.edge_block_stays);
        EXPECT_EQ(inc.at(1, 1), 10) << "the incoherence grid is not changed";
    }
}

TEST(quality_mask_test, sparse_equals_plain_counts)
{
    Rng rng(21);
    // The small sizes are all border: on 1 x 1 and 128 x 1 no window holds 5 blocks, so everything
    // goes, and on 2 x 3 only the middle row, with 6 blocks per window, has a chance. 20 x 22 is
    // the number of whole 16-pixel blocks in a 328 x 356 image.
    for (auto [bw, bh] : {std::pair<int, int>{1, 1}, {2, 3}, {20, 22}, {128, 1}, {128, 128}}) {
        SCOPED_TRACE(std::to_string(bw) + "x" + std::to_string(bh));
        AsciiImage grid = random_image(bw, bh, rng), inc = random_image(bw, bh, rng);
        AsciiImage expected = grid;
        reference_sparse(expected, inc, 140);
        mask_sparse(bw, bh, grid.rows(), inc.rows(), 140);
        // The text form makes a readable message on failure; the loop after it compares the exact
        // byte values.
        EXPECT_EQ(grid.lines(), expected.lines());
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                ASSERT_EQ(grid.at(x, y), expected.at(x, y));
    }
}

// ---- mask_low_quality ----

struct Points {
    SingularList list{};
    // The view refers to this list and does not copy it, so the object has to outlive the view's
    // use.
    SingularPoints view() { return singular_points_of_list(&list); }
    void add(int x, int y)
    {
        // There is no capacity check here; the tests add no more than a few points. Direction and
        // kind get fixed values because the rule under test uses positions only.
        list.x[list.count] = x;
        list.y[list.count] = y;
        list.dir[list.count] = 0;
        list.kind[list.count] = 1;
        ++list.count;
    }
};

// Number of pixels below level in the clipped window of radius r around
// (x, y): plainly, pixel by pixel, or from a table of prefix sums.
using WindowCount = std::function<int64_t(int x, int y)>;

WindowCount plain_count(const AsciiImage &inc, int r, int level)
{
    // The image is captured by reference and read at each call, so it has to outlive the returned
    // function and stay unchanged while that is in use.
    return [&inc, r, level](int x, int y) {
        const int w = inc.width(), h = inc.height();
        int64_t count = 0;
        for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j)
            for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i)
                count += inc.at(i, j) < level;
        return count;
    };
}

WindowCount prefix_count(const AsciiImage &inc, int r, int level)
{
    const int w = inc.width(), h = inc.height();
    // One extra row and column of zeros stand before the image, so a window that starts at column
    // or row 0 needs no special case. Entry (x, y) counts the pixels below level in columns 0 to x
    // - 1 and rows 0 to y - 1.
    auto table = std::make_shared<std::vector<int64_t>>((size_t)(w + 1) * (h + 1), 0);
    // The shared pointer is captured by value, which keeps the table alive inside the returned
    // function. The image is needed only while the table is being filled.
    auto at = [table, w](int x, int y) -> int64_t & { return (*table)[(size_t)y * (w + 1) + x]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x + 1, y + 1) = at(x, y + 1) + at(x + 1, y) - at(x, y) + (inc.at(x, y) < level);
    // The count is the big rectangle minus the parts left and above, plus their overlap, which was
    // taken away twice. At (0, 0) with r = 1 in a large image it is at(2, 2) - at(0, 2) - at(2, 0)
    // + at(0, 0), and the last three are border zeros.
    return [at, w, h, r](int x, int y) mutable {
        int x0 = std::max(0, x - r), x1 = std::min(w - 1, x + r);
        int y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r);
        return at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0);
    };
}

// The rule, pixel by pixel.
int reference_low_quality(AsciiImage &dir, const AsciiImage &inc, const SingularList &points,
                          int r, const WindowCount &count)
{
    const int w = dir.width(), h = dir.height();
    // Half of the unclipped window area, rounded down, also at the border. Radius 0 gives 1 / 2 =
    // 0, so there a pixel stays exactly when it is itself below level.
    const int64_t half = (int64_t)(2 * r + 1) * (2 * r + 1) / 2;
    int64_t sum = 0, kept = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Near means a squared distance below 256, that is under 16 pixels, whatever r is: 15
            // columns away gives 225 and is near, 16 gives 256 and is not.
            bool near = false;
            for (int k = 0; k < points.count; ++k) {
                int dx = points.x[k] - x, dy = points.y[k] - y;
                near |= dx * dx + dy * dy < 256;
            }
            // The count has to be strictly above half. Pixels that stay make up the quality, a
            // mean of incoherence, so a lower value means a better print.
            if (count(x, y) > half || near) {
                sum += inc.at(x, y);
                ++kept;
            } else {
                // Only bit 7 is set; the orientation in the low seven bits is still there
                // afterwards.
                dir.at(x, y) |= 0x80;
            }
        }
    // 255 for an empty foreground is the worst value a mean of bytes can reach, and it avoids a
    // division by zero. Otherwise the mean is truncated.
    return kept == 0 ? 255 : (int)(sum / kept);
}

// Reliable and unreliable patches, so that both outcomes and their edges
// occur at every radius.
AsciiImage patchy_incoherence(int w, int h, Rng &rng)
{
    // The ground is 150 to 255 and the patches 0 to 120. Level 196 therefore counts all patch
    // pixels and part of the ground, level 100 only part of the patches, and level 0 nothing at
    // all.
    AsciiImage inc = random_image(w, h, rng, 150, 255);
    for (int patch = 0; patch < 8; ++patch) {
        int px = rng.uniform(0, w - 1), py = rng.uniform(0, h - 1), size = rng.uniform(3, 80);
        for (int y = py; y < std::min(h, py + size); ++y)
            for (int x = px; x < std::min(w, px + size); ++x)
                inc.at(x, y) = (uint8_t)rng.uniform(0, 120);
    }
    return inc;
}

TEST(quality_mask_test, low_quality_equals_plain_window_counts)
{
    Rng rng(31);
    static const struct {
        int w, h;
    } SIZES[] = {{16, 16}, {17, 31}, {2048, 16}, {328, 356}};
    // The last radius makes every window cover the whole image. Half of the full area is then more
    // than the image has pixels (16 x 16 with radius 19: 39 * 39 / 2 = 760 against 256), so only
    // pixels near singular points can stay.
    for (const auto &s : SIZES)
        for (int r : {0, 1, 16, std::max(s.w, s.h) + 3}) {
            for (int level : {0, 100, 196}) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " radius " +
                             std::to_string(r) + " level " + std::to_string(level));
                AsciiImage inc = patchy_incoherence(s.w, s.h, rng);
                AsciiImage dir = random_image(s.w, s.h, rng);
                Points points;
                // The number of points is drawn once, in the initialiser, and may be 0.
                for (int k = rng.uniform(0, 3); k > 0; --k)
                    points.add(rng.uniform(0, s.w - 1), rng.uniform(0, s.h - 1));
                // Plain counts where they are cheap, prefix sums elsewhere;
                // both where they meet.
                const int64_t plain_cost =
                    (int64_t)s.w * s.h * std::min<int64_t>((2 * r + 1) * (2 * r + 1), (int64_t)s.w * s.h);
                AsciiImage expected_dir = dir;
                const int expected =
                    reference_low_quality(expected_dir, inc, points.list, r, prefix_count(inc, r, level));
                // The limit lets both small sizes be counted plainly at every radius. The two
                // large ones are counted plainly at radius 0 and 1 only: at radius 16, 2048 x 16
                // already costs 32768 * 1089, about 36 million steps.
                if (plain_cost <= 20000000) {
                    AsciiImage plain_dir = dir;
                    ASSERT_EQ(reference_low_quality(plain_dir, inc, points.list, r, plain_count(inc, r, level)),
                              expected);
                    ASSERT_EQ(plain_dir.lines(), expected_dir.lines());
                }
                // The incoherence image is input only, and a copy is needed to prove that it comes
                // back unchanged.
                const AsciiImage inc_before = inc;
                EXPECT_EQ(mask_low_quality(s.w, s.h, dir.rows(), inc.rows(), points.view(), r, level),
                          expected);
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x) {
                        // ASSERT leaves the test at the first wrong pixel, where EXPECT could
                        // print one message for each of many thousands.
                        ASSERT_EQ(dir.at(x, y), expected_dir.at(x, y)) << x << "," << y;
                        ASSERT_EQ(inc.at(x, y), inc_before.at(x, y));
                    }
            }
        }
}

TEST(quality_mask_test, low_quality_enormous_radius_saturates)
{
    // Half of the full window area is beyond any count: every pixel goes.
    Rng rng(33);
    AsciiImage inc = patchy_incoherence(328, 356, rng), dir(328, 356, 3);
    Points none;
    // 2147483647 is the largest 32-bit int, so neither 2 * r + 1 nor x + r fits in that type. The
    // result holds only if the window and its half are computed without wrapping round.
    EXPECT_EQ(mask_low_quality(328, 356, dir.rows(), inc.rows(), none.view(), 2147483647, 196), 255);
    EXPECT_EQ(dir.lines(), AsciiImage(328, 356, 0x83).lines());
}

TEST(quality_mask_test, low_quality_spares_pixels_near_singular_points)
{
    // Nothing is reliable, so only the neighbourhood of the point stays.
    AsciiImage inc(64, 64, 200), dir(64, 64, 10);
    Points points;
    points.add(30, 30);
    // The pixels that stay all have incoherence 200, so their mean is 200. The radius of 4 has no
    // bearing on the distance of 16 around the point.
    EXPECT_EQ(mask_low_quality(64, 64, dir.rows(), inc.rows(), points.view(), 4, 100), 200);
    // The diagonal cases show that the neighbourhood is a disc: (39, 42) is at 81 + 144 = 225,
    // inside, and (42, 42) at 144 + 144 = 288, outside, though each offset alone is below 16.
    static const struct {
        int x, y;
        bool inside;
    } CASES[] = {{30, 30, true}, {45, 30, true}, {46, 30, false}, {30, 14, false},
                 {30, 15, true}, {39, 42, true}, {42, 42, false}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(dir.at(c.x, c.y), c.inside ? 10 : 0x80 | 10);
    }
}

TEST(quality_mask_test, low_quality_gives_255_when_no_pixel_stays)
{
    AsciiImage inc(32, 32, 200), dir(32, 32, 0);
    Points none;
    EXPECT_EQ(mask_low_quality(32, 32, dir.rows(), inc.rows(), none.view(), 3, 100), 255);
    EXPECT_EQ(dir.lines(), AsciiImage(32, 32, 0x80).lines());
}

TEST(quality_mask_test, low_quality_border_windows_use_the_full_area)
{
    // All reliable, radius 2: half is 25 / 2 = 12. A corner window holds
    // 9, an edge one 15, one pixel further in 12 (not above half) or 16.
    AsciiImage inc(10, 10, 0), dir(10, 10, 0);
    Points none;
    // Level 1 makes the value 0 count as reliable. The result 0 is the mean of the pixels that
    // stay; an empty foreground would give 255.
    EXPECT_EQ(mask_low_quality(10, 10, dir.rows(), inc.rows(), none.view(), 2, 1), 0);
    static const struct {
        int x, y;
        bool outside;
    } CASES[] = {{0, 0, true}, {1, 0, true}, {2, 0, false}, {0, 1, true}, {1, 1, false}, {5, 5, false}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(dir.at(c.x, c.y) == 0x80, c.outside);
    }
}

TEST(quality_mask_test, low_quality_reports_missing_memory)
{
    AsciiImage inc(20, 20, 0), dir(20, 20, 7);
    Points none;
    // From here the library's next allocation fails, so the images are made before. The setting
    // outlasts the call and has to go back to -1 before other tests run.
    alg_alloc_fail_after(0);
    int q = mask_low_quality(20, 20, dir.rows(), inc.rows(), none.view(), 3, 100);
    alg_alloc_fail_after(-1);
    EXPECT_EQ(q, ALG_ERR_NO_MEMORY);
    // The error must come before the first write: a caller who gets it still has its direction
    // image as it was.
    EXPECT_EQ(dir.lines(), AsciiImage(20, 20, 7).lines());
}

TEST(quality_mask_test, quality_ranks_a_clean_print_above_a_smudged_one)
{
    const int w = 328, h = 356;
    Rng rng(41);
    const AsciiImage clean = xq::test::loop_pattern(w, h, 160, 170, 0.4, 9.0);
    const AsciiImage smudged = xq::test::smudge(clean, 2, 60, 14, rng);
    int quality[2];
    const AsciiImage *images[2] = {&clean, &smudged};
    for (int k = 0; k < 2; ++k) {
        // orientation_field overwrites its input image with the incoherence, which
        // mask_low_quality then takes as its second grid. Each print therefore needs a fresh copy.
        AsciiImage img = *images[k], dir(w, h, 0);
        ASSERT_EQ(orientation_field(w, h, img.rows(), dir.rows(), 12, 12, 19, 0), ALG_OK);
        Points none;
        quality[k] = mask_low_quality(w, h, dir.rows(), img.rows(), none.view(), 16, 196);
    }
    EXPECT_LT(quality[0], quality[1]);
    EXPECT_LT(quality[0], 120) << "the pipeline's default limit accepts the clean print";
}

// ---- fill_background ----

// The sweep rule, literally.
void reference_fill(AsciiImage &img)
{
    const int w = img.width(), h = img.height();
    // Only bit 7 decides. From here on 255 is an outside pixel not yet reached, 127 one connected
    // to the frame, and 0 an inside pixel.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = (img.at(x, y) & 0x80) ? 255 : 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && img.at(x, y) == 255)
                img.at(x, y) = 127;
    // Takes row, then column, and tells whether it changed the pixel. It reads all four neighbours
    // without a bounds check, so it may be called for pixels off the frame only.
    auto visit = [&](int i, int j) {
        if (img.at(j, i) != 255)
            return false;
        // Diagonal neighbours do not connect: an outside pixel that touches a reached one only at
        // a corner remains 255.
        if (img.at(j - 1, i) != 127 && img.at(j, i - 1) != 127 && img.at(j + 1, i) != 127 &&
            img.at(j, i + 1) != 127)
            return false;
        img.at(j, i) = 127;
        // The four runs carry the mark along straight lines of connected pixels. They save sweeps
        // but do not alter the final set, as each step goes to a direct neighbour.
        for (int y = i - 1; y >= 0 && img.at(j, y) == 255; --y)
            img.at(j, y) = 127;
        for (int y = i + 1; y < h && img.at(j, y) == 255; ++y)
            img.at(j, y) = 127;
        for (int x = j - 1; x >= 0 && img.at(x, i) == 255; --x)
            img.at(x, i) = 127;
        for (int x = j + 1; x < w && img.at(x, i) == 255; ++x)
            img.at(x, i) = 127;
        return true;
    };
    // Sweeps go on until one changes nothing. This ends because each change turns at least one 255
    // into 127 and nothing turns back.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 1; i <= h - 2; ++i)
            for (int j = 1; j <= w - 2; ++j) {
                // The four visits sweep from all four corners at once. The |= operator always
                // evaluates its right side, so none is skipped after an earlier change.
                changed |= visit(i, j);
                changed |= visit(i, w - 1 - j);
                changed |= visit(h - 1 - i, j);
                changed |= visit(h - 1 - i, w - 1 - j);
            }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = img.at(x, y) == 127 ? 255 : 0;
}

// '#' marks outside pixels (bit 7 set), '.' inside ones.
AsciiImage mask_from(const std::vector<std::string> &lines)
{
    AsciiImage img(lines[0].size(), lines.size(), 0);
    // The low bits are non-zero for both kinds of pixel, so a fill that tested the whole byte
    // instead of bit 7 would fail.
    for (size_t y = 0; y < lines.size(); ++y)
        for (size_t x = 0; x < lines[y].size(); ++x)
            img.at(x, y) = lines[y][x] == '#' ? 0x80 | 12 : 40;
    return img;
}

TEST(quality_mask_test, fill_background_keeps_only_outside_connected_to_the_frame)
{
    // The closed ring and its hole, and the diagonal line, never touch the frame and are filled.
    // The pixel at (7, 7) meets the frame pixel (8, 8) only at a corner, so it is filled too.
    AsciiImage img = mask_from({
        "##.......",
        "#...###..",
        "....#.#..",
        "....###..",
        "..#......",
        "...#.....",
        "....#....",
        ".......#.",
        "........#",
    });
    fill_background(img.width(), img.height(), img.rows());
    // '#' is 0 and '.' is 255 in AsciiImage's text form.
    EXPECT_EQ(img.lines(), (std::vector<std::string>{
                               "..#######",
                               ".########",
                               "#########",
                               "#########",
                               "#########",
                               "#########",
                               "#########",
                               "#########",
                               "########.",
                           }));
}

TEST(quality_mask_test, fill_background_equals_the_sweep_rule)
{
    Rng rng(51);
    static const struct {
        int w, h;
    } SIZES[] = {{16, 16}, {17, 31}, {2048, 16}, {328, 356}};
    for (const auto &s : SIZES)
        for (int density : {30, 50, 60}) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " density " +
                         std::to_string(density));
            // Random outside pixels make many holes, corner contacts and
            // winding corridors.
            AsciiImage img(s.w, s.h, 0);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    img.at(x, y) = (uint8_t)(rng.uniform(0, 99) < density ? 0x80 | rng.uniform(0, 127)
                                                                          : rng.uniform(0, 127));
            AsciiImage expected = img;
            reference_fill(expected);
            AsciiImage fast = img;
            fill_background(s.w, s.h, fast.rows());
            EXPECT_EQ(fast.lines(), expected.lines());
            // Without memory for its queue the fill falls back to sweeps.
            AsciiImage slow = img;
            // Both paths must give the same image, so a caller cannot tell which one ran.
            // Allocation is restored before the comparison.
            alg_alloc_fail_after(0);
            fill_background(s.w, s.h, slow.rows());
            alg_alloc_fail_after(-1);
            EXPECT_EQ(slow.lines(), expected.lines());
        }
}

TEST(quality_mask_test, fill_background_follows_a_winding_corridor)
{
    // Nested one-pixel outside rings joined by single doors: every ring is
    // reached from the frame, through many turns.
    const int n = 61;
    AsciiImage img(n, n, 40);
    // Rings lie at offsets 0, 2, 4 and so on up to 30, where the last one has shrunk to the single
    // centre pixel (30, 30).
    int x0 = 0, y0 = 0, x1 = n - 1, y1 = n - 1;
    // Outside rings at even offsets; the inside walls between them.
    for (int ring = 0; x0 <= x1 && y0 <= y1; ++ring, x0 += 2, y0 += 2, x1 -= 2, y1 -= 2)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (y == y0 || y == y1 || x == x0 || x == x1)
                    img.at(x, y) = 0x80;
    // Open a door between consecutive rings.
    for (int k = 1; 2 * k <= n / 2; ++k)
        img.at(2 * k - 1, 2 * k) = 0x80;
    // Door k is at column 2k - 1, row 2k, in the left wall: (1, 2) joins (0, 2) on the frame to
    // (2, 2), the corner of the next ring. Without it the inner rings would count as holes and be
    // filled.
    AsciiImage expected = img;
    reference_fill(expected);
    fill_background(n, n, img.rows());
    EXPECT_EQ(img.lines(), expected.lines());
    EXPECT_EQ(img.at(n / 2, n / 2), 255) << "the centre is reached";
}

} // namespace
