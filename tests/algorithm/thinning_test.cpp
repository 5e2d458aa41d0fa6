// Ridge thinning: the deletion table and its rule, the thinning of small
// drawn ridges, and agreement with a plain full-copy thinning on random
// blobs.
#include "extraction/extract_stages.h"

#include "ascii_image.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using xq::test::AsciiImage;
using Lines = std::vector<std::string>;

// The deletion rule as written down: ridge neighbours forming one run may
// go unless N, W and E or S are ridge; two runs may go in the two corner
// shapes; fewer than three or all eight neighbours never.
int deletable_by_rule(int code)
{
    int b[9], n = 0;
    for (int k = 0; k < 8; ++k)
        n += b[k] = (code >> k) & 1;
    b[8] = b[0];
    if (n < 3 || n == 8)
        return 0;
    int t = 0;
    for (int k = 0; k < 8; ++k)
        t += !b[k] && b[k + 1];
    if (t == 1)
        return !((b[0] && b[2] && b[6]) || (b[0] && b[4] && b[6]));
    if (t == 2)
        return (b[0] && b[6] && !b[2] && !b[3] && !b[4]) || (b[4] && b[6] && !b[0] && !b[1] && !b[2]);
    return 0;
}

// Thinning as described, on full copies of the image: every sub-pass
// decides on a copy taken when it begins; rows that a visit leaves
// untouched drop out of that sub-pass for the rest of the call.
void reference_thin(AsciiImage &image, int max_passes, bool use_row_flags = true)
{
    const int w = image.width(), h = image.height();
    static const int DX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static const int DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    std::vector<int> flags[2] = {std::vector<int>(h, 0), std::vector<int>(h, 0)};
    for (int pass = 0; pass < max_passes; ++pass) {
        int deletions = 0;
        for (int sub = 0; sub < 2; ++sub) {
            AsciiImage before = image;
            for (int y = 1; y <= h - 2; ++y) {
                if (use_row_flags && flags[sub][y])
                    continue;
                flags[sub][y] = 1;
                for (int x = 1; x <= w - 2; ++x) {
                    if (before.at(x, y) != 0)
                        continue;
                    int code = 0;
                    for (int k = 0; k < 8; ++k) {
                        int n = sub == 0 ? k : (k + 4) % 8;
                        if (before.at(x + DX[n], y + DY[n]) == 0)
                            code |= 1 << k;
                    }
                    if (deletable_by_rule(code)) {
                        image.at(x, y) = 255;
                        flags[sub][y] = 0;
                        ++deletions;
                    }
                }
            }
        }
        if (deletions == 0)
            break;
    }
}

AsciiImage thinned(const Lines &picture, int max_passes = 12)
{
    AsciiImage image(picture);
    EXPECT_EQ(thin_ridges(image.width(), image.height(), image.rows(), max_passes), ALG_OK);
    return image;
}

// Random thick blobs: discs and thick strokes, ridge 0 on 255.
AsciiImage random_blobs(xq::test::Rng &rng, int w, int h)
{
    AsciiImage image(w, h, 255);
    int shapes = rng.uniform(2, 8);
    for (int s = 0; s < shapes; ++s) {
        int cx = rng.uniform(0, w - 1), cy = rng.uniform(0, h - 1), r = rng.uniform(1, 6);
        int ex = cx + rng.uniform(-20, 20), ey = cy + rng.uniform(-20, 20);
        int steps = 1 + std::max(std::abs(ex - cx), std::abs(ey - cy));
        for (int i = 0; i <= steps; ++i) {
            int px = cx + (ex - cx) * i / steps, py = cy + (ey - cy) * i / steps;
            for (int y = py - r; y <= py + r; ++y)
                for (int x = px - r; x <= px + r; ++x)
                    if (x >= 0 && y >= 0 && x < w && y < h && (x - px) * (x - px) + (y - py) * (y - py) <= r * r)
                        image.at(x, y) = 0;
        }
    }
    // A sprinkle of holes and specks.
    for (int i = 0; i < w * h / 40; ++i)
        image.at(rng.uniform(0, w - 1), rng.uniform(0, h - 1)) = rng.uniform(0, 1) ? 0 : 255;
    return image;
}

TEST(thinning_test, table_equals_its_rule)
{
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(thinning_table[code], deletable_by_rule(code)) << "code " << code;

    static const int DELETABLE[] = {7,   14,  15,  28,  30,  31,  56,  60,  62,  63,  67,  88,
                                    97,  99,  112, 120, 124, 126, 131, 135, 143, 159, 191, 193,
                                    195, 208, 216, 224, 225, 227, 240, 248, 252, 254};
    int count = 0;
    for (int code = 0; code < 256; ++code)
        count += thinning_table[code];
    EXPECT_EQ(count, 34);
    for (int code : DELETABLE)
        EXPECT_EQ(thinning_table[code], 1) << "code " << code;
}

TEST(thinning_test, build_writes_the_table_and_only_entries_with_3_to_7_bits)
{
    uint8_t table[256];
    for (auto &entry : table)
        entry = 0xAA;
    build_thinning_table(table);
    for (int code = 0; code < 256; ++code) {
        int bits = __builtin_popcount((unsigned)code);
        if (bits < 3 || bits == 8)
            EXPECT_EQ(table[code], 0xAA) << "code " << code;
        else
            EXPECT_EQ(table[code], thinning_table[code]) << "code " << code;
    }
}

TEST(thinning_test, one_pixel_lines_stay)
{
    static const Lines PICTURE = {
        "..............",
        ".#########....",
        "..........#...",
        ".#.........#..",
        ".#..........#.",
        ".#............",
        ".#..#.........",
        "..............",
    };
    EXPECT_EQ(thinned(PICTURE).lines(), PICTURE);
}

TEST(thinning_test, staircase_loses_its_corners)
{
    static const Lines PICTURE = {
        "..........",
        ".##.......",
        "..##......",
        "...##.....",
        "....##....",
        "..........",
    };
    static const Lines EXPECTED = {
        "..........",
        ".#........",
        "..#.......",
        "...#......",
        "....##....",
        "..........",
    };
    EXPECT_EQ(thinned(PICTURE).lines(), EXPECTED);
}

TEST(thinning_test, two_pixel_ridge_becomes_one_pixel_in_one_pass)
{
    static const Lines PICTURE = {
        ".............",
        ".............",
        "..#########..",
        "..#########..",
        ".............",
        ".............",
    };
    static const Lines EXPECTED = {
        ".............",
        ".............",
        ".............",
        "...#######...",
        ".............",
        ".............",
    };
    // The top row goes, and with it the two end pixels of the bottom row,
    // which had three ridge neighbours in one run.
    EXPECT_EQ(thinned(PICTURE, 1).lines(), EXPECTED);
    EXPECT_EQ(thinned(PICTURE).lines(), EXPECTED);
}

TEST(thinning_test, zero_passes_change_nothing)
{
    static const Lines PICTURE = {
        ".......",
        ".#####.",
        ".#####.",
        ".#####.",
        ".......",
    };
    EXPECT_EQ(thinned(PICTURE, 0).lines(), PICTURE);
}

TEST(thinning_test, pass_limit_is_honoured)
{
    xq::test::Rng rng(7);
    for (int limit = 1; limit <= 3; ++limit) {
        AsciiImage image = random_blobs(rng, 48, 40);
        AsciiImage expected = image;
        reference_thin(expected, limit);
        ASSERT_EQ(thin_ridges(image.width(), image.height(), image.rows(), limit), ALG_OK);
        EXPECT_EQ(image.lines(), expected.lines()) << "limit " << limit;
    }
}

TEST(thinning_test, frame_and_other_values_are_kept)
{
    // All ridge, with a few pixels of other values: the frame stays whole,
    // the odd values stay as they are and count as background.
    AsciiImage image(12, 10, 0);
    image.at(4, 4) = 7;
    image.at(6, 2) = 128;
    AsciiImage before = image;
    ASSERT_EQ(thin_ridges(image.width(), image.height(), image.rows(), 12), ALG_OK);
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(image.at(x, 0), 0);
        EXPECT_EQ(image.at(x, 9), 0);
    }
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(image.at(0, y), 0);
        EXPECT_EQ(image.at(11, y), 0);
    }
    EXPECT_EQ(image.at(4, 4), 7);
    EXPECT_EQ(image.at(6, 2), 128);
    AsciiImage expected = before;
    reference_thin(expected, 12);
    EXPECT_EQ(image.lines(), expected.lines());
}

TEST(thinning_test, isolated_pixel_stays)
{
    static const Lines PICTURE = {
        ".....",
        ".....",
        "..#..",
        ".....",
        ".....",
    };
    EXPECT_EQ(thinned(PICTURE).lines(), PICTURE);
}

TEST(thinning_test, equals_full_copy_thinning_on_random_blobs)
{
    xq::test::Rng rng(2024);
    int flags_mattered = 0;
    for (int round = 0; round < 60; ++round) {
        int w = rng.uniform(3, 70), h = rng.uniform(3, 60);
        AsciiImage image = random_blobs(rng, w, h);
        AsciiImage expected = image, without_flags = image;
        reference_thin(expected, 12);
        reference_thin(without_flags, 12, false);
        flags_mattered += expected.lines() != without_flags.lines();
        ASSERT_EQ(thin_ridges(w, h, image.rows(), 12), ALG_OK);
        ASSERT_EQ(image.lines(), expected.lines()) << "round " << round;
    }
    // The row flags change results on some of these blobs, so the agreement
    // above also covers them.
    EXPECT_GT(flags_mattered, 0);
}

TEST(thinning_test, every_neighbourhood_equals_the_rule_in_the_row_body_and_its_tail)
{
    // Rows go sixteen pixels at a time through the rule, the last columns
    // through the table: each of the 256 neighbourhoods around a ridge
    // pixel at a column of either kind, thinned by one pass (both
    // sub-passes), equals the rule.
    static const int DX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static const int DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    const int w = 24, h = 5;
    for (int cx : {5, w - 3})
        for (int code = 0; code < 256; ++code) {
            AsciiImage image(w, h, 255);
            image.at(cx, 2) = 0;
            for (int k = 0; k < 8; ++k)
                if (code >> k & 1)
                    image.at(cx + DX[k], 2 + DY[k]) = 0;
            AsciiImage expected = image;
            reference_thin(expected, 1);
            ASSERT_EQ(thin_ridges(w, h, image.rows(), 1), ALG_OK);
            ASSERT_EQ(image.lines(), expected.lines()) << "column " << cx << " code " << code;
        }
}

TEST(thinning_test, failed_allocation_leaves_image_and_reports)
{
    static const Lines PICTURE = {
        ".......",
        ".#####.",
        ".#####.",
        ".#####.",
        ".......",
    };
    AsciiImage image(PICTURE);
    alg_alloc_fail_after(0);
    int result = thin_ridges(image.width(), image.height(), image.rows(), 12);
    alg_alloc_fail_after(-1);
    EXPECT_EQ(result, ALG_ERR_NO_MEMORY);
    EXPECT_EQ(image.lines(), PICTURE);
}

} // namespace
