// Orientation field: the four-direction scheme, the block and per-pixel
// members against plain window sums, and synthetic ridges of known angle.
#include "extraction/extract_stages.h"

#include "ascii_image.h"
#include "ridge_patterns.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using xq::test::AsciiImage;
using xq::test::random_image;
using xq::test::Rng;

// ---- test-only references, straight from the definitions ----

// The difference sums e[k] of every interior pixel (0 elsewhere).
struct Differences {
    int width, height;
    // Index k fixes the neighbour pair compared with the centre pixel: 0 is left and right, 1
    // upper left and lower right, 2 above and below, 3 upper right and lower left. Values are
    // stored row by row, at y * width + x.
    std::vector<int64_t> e[4];
};

Differences differences(const AsciiImage &img, bool squared)
{
    Differences d{img.width(), img.height(), {}};
    // The border pixels keep this 0, so a window may cover them without a special case; they
    // simply add nothing to its sums.
    for (auto &v : d.e)
        v.assign((size_t)d.width * d.height, 0);
    // Adds the two differences from the centre. With a = 10, b = 30 and c = 15 the plain form
    // gives 5 + 15 = 20 and the squared form 25 + 225 = 250.
    auto term = [&](int a, int b, int c) -> int64_t {
        int64_t p = a - c, q = b - c;
        return squared ? p * p + q * q : std::llabs(p) + std::llabs(q);
    };
    for (int y = 1; y < d.height - 1; ++y)
        for (int x = 1; x < d.width - 1; ++x) {
            int c = img.at(x, y);
            size_t i = (size_t)y * d.width + x;
            d.e[0][i] = term(img.at(x - 1, y), img.at(x + 1, y), c);
            d.e[1][i] = term(img.at(x - 1, y - 1), img.at(x + 1, y + 1), c);
            d.e[2][i] = term(img.at(x, y - 1), img.at(x, y + 1), c);
            d.e[3][i] = term(img.at(x + 1, y - 1), img.at(x - 1, y + 1), c);
        }
    return d;
}

// Orientation and incoherence of pixel (x, y) from the plain sums over its
// clipped window of radius r.
void reference_pixel(const Differences &d, int x, int y, int r, bool squared, int64_t floor,
                     int *orientation, int *incoherence)
{
    // These totals need 64 bits: one squared term can reach 2 x 255 x 255 = 130050, and a window
    // may hold more than a hundred thousand pixels.
    int64_t s[4] = {0, 0, 0, 0};
    int y0 = std::max(0, y - r), y1 = std::min(d.height - 1, y + r);
    int x0 = std::max(0, x - r), x1 = std::min(d.width - 1, x + r);
    for (int j = y0; j <= y1; ++j)
        for (int i = x0; i <= x1; ++i)
            for (int k = 0; k < 4; ++k)
                s[k] += d.e[k][(size_t)j * d.width + i];
    // Diagonal neighbours lie farther from the centre by the square root of 2, so their sums are
    // scaled by about 0.71, or by one half when squared. The scaling comes after the whole window
    // is summed; truncating per pixel would give other integers.
    int64_t D[4] = {s[0], squared ? s[1] / 2 : 71 * s[1] / 100, s[2],
                    squared ? s[3] / 2 : 71 * s[3] / 100};
    four_direction_scheme(D, floor, orientation, incoherence);
}

// The area is that of the unclipped window, even for pixels near the edge. Level 19 with radius 12
// gives 19 x 25 x 25 x 2 = 23750.
int64_t reference_floor(int level, int r) { return (int64_t)level * (2 * r + 1) * (2 * r + 1) * 2; }

// Ridges with flat patches and hard 0/255 steps: all sectors, undefined
// areas and the strongest contrast.
AsciiImage structured_image(int w, int h, Rng &rng)
{
    AsciiImage img = xq::test::grating(w, h, rng.uniform(0, 119), 7 + rng.uniform(0, 5), 110);
    for (int patch = 0; patch < 6; ++patch) {
        int px = rng.uniform(0, w - 1), py = rng.uniform(0, h - 1), size = rng.uniform(2, 40);
        // Kind 0 is a flat patch, kind 1 a hard pattern of 0 and 255 in cells two pixels wide and
        // one high, and the remaining kind is noise. Patches are cut at the image edge, and a
        // later one overwrites an earlier one where they overlap.
        int kind = rng.uniform(0, 2);
        for (int y = py; y < std::min(h, py + size); ++y)
            for (int x = px; x < std::min(w, px + size); ++x)
                img.at(x, y) = kind == 0 ? 90 : kind == 1 ? (uint8_t)(((x / 2 + y) & 1) * 255)
                                                          : (uint8_t)rng.uniform(0, 255);
    }
    return img;
}

// Mostly one grey level: small window sums that often tie, so that every
// tie rule of the sector choice is met.
AsciiImage few_levels_image(int w, int h, Rng &rng)
{
    AsciiImage img(w, h, 0);
    // A first draw below 4 gives grey 1; otherwise a second draw chooses the level. Neighbour
    // differences are therefore tiny, and small windows often have equal sums in several
    // directions.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = (uint8_t)(rng.uniform(0, 5) < 4 ? 1 : rng.uniform(0, 2));
    return img;
}

// Pixels where the running sums change shape (image border, ring and window
// edges) plus random ones; every pixel when the plain sums are cheap.
std::vector<std::pair<int, int>> check_points(int w, int h, int r, Rng &rng)
{
    std::vector<std::pair<int, int>> points;
    // The plain cost per pixel is the window area, capped at the image because the window is
    // clipped. For 328 x 356, radius 1 costs 116768 x 9, about 1.05 million, and every pixel is
    // checked; radius 12 costs about 73 million and falls through to the selected points.
    int64_t area = std::min<int64_t>((int64_t)(2 * r + 1) * (2 * r + 1), (int64_t)w * h);
    if ((int64_t)w * h * area <= 3000000) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                points.push_back({x, y});
        return points;
    }
    // Gives the critical coordinates along one axis of length n. The range test drops those
    // outside the image, which happens when the radius is large, and the set merges repeats: n =
    // 16 with r = 12 leaves 0 to 4, 8 and 11 to 15.
    auto marks = [&](int n) {
        std::set<int> s;
        for (int v : {0, 1, 2, r - 1, r, r + 1, r + 2, n / 2, n - r - 3, n - r - 2, n - r - 1,
                      n - r, n - 3, n - 2, n - 1})
            if (v >= 0 && v < n)
                s.insert(v);
        return s;
    };
    // Crossing the row marks with the column marks also covers the corners, where the window is
    // clipped on two sides at once.
    for (int y : marks(h))
        for (int x : marks(w))
            points.push_back({x, y});
    for (int k = 0; k < 60; ++k)
        points.push_back({rng.uniform(0, w - 1), rng.uniform(0, h - 1)});
    return points;
}

struct SizeCase {
    int w, h;
};
// 16 x 16 is a single block, 17 x 31 leaves pixels beyond its only whole block, and 2048 x 16 is
// one row of 128 blocks. The last size is wide and high enough for windows of radius 12 that no
// edge clips.
const SizeCase SIZES[] = {{16, 16}, {17, 31}, {2048, 16}, {328, 356}};

// Radii 0, 1, the default 12 and one beyond the image.
std::vector<int> radii_for(int w, int h) { return {0, 1, 12, std::max(w, h) + 5}; }

// Both squared_abs and squared run pixel_orientation_sq. They differ in the mode passed: 0 is held
// against absolute differences, 3 against squared ones.
enum class Member { pixel, squared_abs, squared, quality };

// Runs one per-pixel member on a copy and compares every checked pixel with
// the plain reference: orientation bits (bit 7 of the old byte kept) and
// the incoherence written over the image.
void expect_member_matches(Member member, const AsciiImage &original, int r, int level, Rng &rng)
{
    const int w = original.width(), h = original.height();
    // The members work in place, so they get a copy; the reference sums and the checks for
    // unchanged pixels need the original grey values.
    AsciiImage img = original;
    AsciiImage dir = random_image(w, h, rng); // old bytes: only bit 7 may survive
    const AsciiImage old_dir = dir;
    int result = 0;
    switch (member) {
    case Member::pixel: result = pixel_orientation(w, h, img.rows(), dir.rows(), r, level); break;
    case Member::squared_abs: result = pixel_orientation_sq(w, h, img.rows(), dir.rows(), r, 0); break;
    case Member::squared: result = pixel_orientation_sq(w, h, img.rows(), dir.rows(), r, 3); break;
    case Member::quality: result = orientation_quality(w, h, img.rows(), r, level); break;
    }
    // A fatal assertion leaves only this helper, not the test that called it, so the caller has to
    // ask for HasFatalFailure afterwards.
    ASSERT_EQ(result, ALG_OK);

    const bool squared = member == Member::squared;
    const bool writes_orientation = member != Member::quality;
    const bool writes_incoherence = member == Member::pixel || member == Member::quality;
    const Differences d = differences(original, squared);
    // A floor of -1 switches the contrast rule off, since the largest sum is never negative.
    // Members that write no incoherence have none to compare, so the reference value is then
    // ignored.
    const int64_t floor = writes_incoherence ? reference_floor(level, r) : -1;
    for (auto [x, y] : check_points(w, h, r, rng)) {
        int o, inc;
        reference_pixel(d, x, y, r, squared, floor, &o, &inc);
        // The low seven bits must be replaced completely: an old byte of 0x85 with orientation 60
        // becomes 0x80 | 60 = 188, with nothing left of the old 5.
        if (writes_orientation)
            ASSERT_EQ(dir.at(x, y), (old_dir.at(x, y) & 0x80) | o) << "orientation at " << x << "," << y;
        else
            ASSERT_EQ(dir.at(x, y), old_dir.at(x, y));
        if (writes_incoherence)
            ASSERT_EQ(img.at(x, y), inc) << "incoherence at " << x << "," << y;
        else
            ASSERT_EQ(img.at(x, y), original.at(x, y)) << "image changed at " << x << "," << y;
    }
}

// Distance between two orientations on a circle of 120 units, where 119 and 0 are neighbours: 118
// against 1 differs by 117, which folds to 3.
int circular_distance120(int a, int b)
{
    int d = std::abs(a - b) % 120;
    return std::min(d, 120 - d);
}

// ---- the four-direction scheme ----

TEST(orientation_test, scheme_worked_examples)
{
    // Trace of {10, 20, 30, 40}: the pair 10 + 20 is smallest, so the sector centre is 15. The
    // offset is 15 x (10 - 30) / (100 - 160) = 5, giving orientation 20. The correction 10 x 20 /
    // 30 = 6 turns 10 and 30 into 4 and 36, and 4 x 255 / 36 = 28.
    static const struct {
        const char *label;
        int64_t d[4];
        int64_t floor;
        int orientation, incoherence;
    } CASES[] = {
        {"all zero: undefined", {0, 0, 0, 0}, -1, 127, 255},
        {"all alike: undefined", {37, 37, 37, 37}, -1, 127, 255},
        {"horizontal ridges: 120 written as 0", {0, 50, 50, 50}, -1, 0, 0},
        {"vertical ridges", {50, 50, 0, 50}, -1, 60, 0},
        {"along x+1, y+1", {50, 0, 50, 50}, -1, 30, 0},
        {"along x+1, y-1", {50, 50, 50, 0}, -1, 90, 0},
        {"sector 15, positive offset", {10, 20, 30, 40}, -1, 20, 28},
        {"sector 75, negative offset", {40, 30, 20, 10}, -1, 70, 28},
        {"offset truncates towards zero (9.7)", {0, 7, 3, 9}, -1, 24, 0},
        {"offset truncates towards zero (-9.7)", {9, 3, 7, 0}, -1, 66, 0},
        {"correction larger than lo gives 0", {2, 20, 30, 40}, -1, 17, 0},
        {"hi' of 0 gives 255", {0, 0, 5, 0}, -1, 0, 255},
        {"tie of pairs: the earlier sector (45) wins", {0, 5, 0, 5}, -1, 30, 255},
        {"balanced: the sector centre", {9, 3, 3, 9}, -1, 45, 0},
        {"tie of pairs 45 and 15", {3, 3, 3, 9}, -1, 30, 85},
        {"largest sum equal to the floor: 255, orientation kept", {0, 50, 50, 50}, 50, 0, 255},
        {"largest sum above the floor", {0, 50, 50, 50}, 49, 0, 0},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // Neither -1 is a valid result, so an output that is never written fails the comparison.
        int o = -1, inc = -1;
        four_direction_scheme(c.d, c.floor, &o, &inc);
        EXPECT_EQ(o, c.orientation);
        EXPECT_EQ(inc, c.incoherence);
    }
}

// The scheme as its steps read, in 64 bits throughout.
void plain_scheme(const int64_t d[4], int64_t floor, int *orientation, int *incoherence)
{
    int64_t m = std::max(std::max(d[0], d[1]), std::max(d[2], d[3]));
    // Direction k lies at 30k units and its sum is small when ridges run along it. Sector k spans
    // directions k and k + 1, which puts its centre at 30k + 15.
    static const int centres[4] = {15, 45, 75, 105};
    // The search starts at sector 45 and continues with 75, 105 and 15. The strict comparison
    // keeps the earlier sector on a tie: {0, 5, 0, 5} has four equal pairs and stays with 45.
    int k = 1;
    for (int c : {2, 3, 0})
        if (d[c] + d[(c + 1) % 4] < d[k] + d[(k + 1) % 4])
            k = c;
    // Q and R are the sums at the two edges of the sector, P the one before Q and S the one after
    // R. Adding 3 instead of subtracting 1 keeps the index from going negative.
    int64_t P = d[(k + 3) % 4], Q = d[k], R = d[(k + 1) % 4], S = d[(k + 2) % 4];
    int o, inc;
    // No sum exceeds m, so the total equals 4m only when all four are alike. This case must leave
    // first, because the same difference is the divisor below.
    if (P + Q + R + S == 4 * m) {
        o = 127;
        inc = 255;
    } else {
        // The divisor is negative here, and the division truncates towards zero. For {0, 50, 50,
        // 50} the sector is 105 and the offset 15 x -50 / -50 = 15; the sum 120 wraps to 0, so
        // horizontal ridges have one code only.
        int64_t off = 15 * ((R - Q) + 3 * (S - P)) / (P + Q + R + S - 4 * m);
        o = (int)(centres[k] + off) % 120;
        // lo is the smaller edge sum, and hi belongs to the direction two steps away, at right
        // angles to it: P for R, S for Q.
        int64_t lo = R < Q ? R : Q, hi = R < Q ? P : S;
        // The correction vanishes when the orientation lies exactly on a measured direction
        // (offset 15 or -15) and is half of hi - lo at the sector centre. With {9, 3, 3, 9} it is
        // 15 x 6 / 30 = 3, which brings lo to 0 and hi to 12.
        int64_t t = (15 - std::llabs(off)) * (hi - lo) / 30;
        int64_t lo2 = t > lo ? 0 : lo - t, hi2 = hi + t;
        inc = hi2 == 0 ? 255 : (int)(lo2 * 255 / hi2);
    }
    // Equality counts as too weak. Only the incoherence is overridden; the orientation found above
    // stays.
    if (m <= floor)
        inc = 255;
    *orientation = o;
    *incoherence = inc;
}

TEST(orientation_test, scheme_equals_its_plain_steps_at_every_scale)
{
    // Sums from 0 up to 2^40 cross the switch from 32-bit to 64-bit
    // arithmetic (2^22); near-equal sums exercise the ties.
    Rng rng(7);
    for (int n = 0; n < 300000; ++n) {
        // Drawing the exponent rather than the value gives small and huge sums the same share of
        // the runs.
        int64_t scale = (int64_t)1 << rng.uniform(0, 40);
        int64_t d[4];
        int64_t base = (int64_t)(rng.unit() * scale);
        // Every third run takes four sums within a few units of each other; the others are
        // independent. The floor is active in every fifth run, so some runs combine it with near
        // ties.
        for (auto &v : d)
            v = n % 3 == 0 ? base + rng.uniform(0, 3) : (int64_t)(rng.unit() * scale);
        int64_t floor = n % 5 == 0 ? (int64_t)(rng.unit() * scale) : -1;
        int o, inc, o2, inc2;
        four_direction_scheme(d, floor, &o, &inc);
        plain_scheme(d, floor, &o2, &inc2);
        ASSERT_EQ(o, o2) << d[0] << " " << d[1] << " " << d[2] << " " << d[3];
        ASSERT_EQ(inc, inc2) << d[0] << " " << d[1] << " " << d[2] << " " << d[3];
        ASSERT_TRUE((o >= 0 && o < 120) || o == 127) << o;
        ASSERT_TRUE(inc >= 0 && inc <= 255) << inc;
    }
}

// ---- per-pixel members against the plain window sums ----

TEST(orientation_test, pixel_members_equal_plain_window_sums)
{
    Rng rng(11);
    for (const auto &s : SIZES)
        for (int image_kind = 0; image_kind < 3; ++image_kind) {
            const AsciiImage img = image_kind == 0   ? random_image(s.w, s.h, rng)
                                   : image_kind == 1 ? structured_image(s.w, s.h, rng)
                                                     : few_levels_image(s.w, s.h, rng);
            for (int r : radii_for(s.w, s.h))
                for (Member m : {Member::pixel, Member::squared_abs, Member::squared, Member::quality}) {
                    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " image " +
                                 std::to_string(image_kind) + " radius " + std::to_string(r) +
                                 " member " + std::to_string((int)m));
                    expect_member_matches(m, img, r, 19, rng);
                    // Ends the whole test at the first mismatch; otherwise the remaining sizes,
                    // radii and members would go on after a failure.
                    if (HasFatalFailure())
                        return;
                }
        }
}

TEST(orientation_test, contrast_floor_uses_the_full_window_area)
{
    // The corner pixel's window of radius 2 is cut to 3 x 3, but its floor
    // is level x 25 x 2. Pick the lowest level whose floor reaches the
    // corner's largest sum: the corner becomes 255 although a floor from
    // the clipped area (level x 9 x 2) would not reach it.
    Rng rng(5);
    const AsciiImage img = random_image(17, 31, rng);
    const Differences d = differences(img, false);
    int64_t s[4] = {0, 0, 0, 0};
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 2; ++x)
            for (int k = 0; k < 4; ++k)
                s[k] += d.e[k][(size_t)y * 17 + x];
    const int64_t m = std::max(std::max(s[0], 71 * s[1] / 100), std::max(s[2], 71 * s[3] / 100));
    // Rounds m / 50 up, 50 being 25 x 2, so this is the first level whose floor reaches m. With m
    // = 101 it gives 3 and a floor of 150, while level 2 stops at 100.
    const int level = (int)((m + 49) / 50);
    ASSERT_LT((int64_t)level * 18, m);
    // The level just below must leave the corner under 255 and the chosen one must set it, which
    // pins the switch from both sides.
    for (int l : {level - 1, level}) {
        SCOPED_TRACE(l);
        AsciiImage copy = img, dir(17, 31, 0);
        ASSERT_EQ(pixel_orientation(17, 31, copy.rows(), dir.rows(), 2, l), ALG_OK);
        EXPECT_EQ(copy.at(0, 0) == 255, l == level) << (int)copy.at(0, 0);
        expect_member_matches(Member::pixel, img, 2, l, rng);
        expect_member_matches(Member::quality, img, 2, l, rng);
    }
}

TEST(orientation_test, squared_mode_does_not_overflow_on_strong_contrast)
{
    // Columns alternate 0 / 255 over the whole image: with a window larger
    // than the image every pixel sums about 1.5e10 per direction, far past
    // 32 bits; the ridges are vertical (60) everywhere.
    const int w = 328, h = 356;
    AsciiImage img(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = (uint8_t)((x & 1) * 255);
    AsciiImage dir(w, h, 0);
    // Radius 400 exceeds both sides, so every pixel sees the whole image. With T as the horizontal
    // sum, the four values are T, T/2, 0 and T/2. Sector 45 wins the tie with 75, and the offset
    // is 15 x -2T / -2T = 15, hence 60.
    ASSERT_EQ(pixel_orientation_sq(w, h, img.rows(), dir.rows(), 400, 1), ALG_OK);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(dir.at(x, y), 60) << x << "," << y;
}

TEST(orientation_test, orientation_field_dispatches_on_radii_and_mode)
{
    Rng rng(3);
    const AsciiImage original = structured_image(64, 48, rng);
    static const struct {
        const char *label;
        int r1, r2, mode;
    } CASES[] = {{"one pass", 4, 4, 0}, {"two radii", 3, 6, 0}, {"second radius smaller", 6, 2, 0},
                 {"squared", 4, 4, 1}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage img = original, dir(64, 48, 0x80);
        ASSERT_EQ(orientation_field(64, 48, img.rows(), dir.rows(), c.r1, c.r2, 19, c.mode), ALG_OK);
        // The same as orientation at r1 (mode) followed by incoherence at r2.
        AsciiImage img2 = original, dir2(64, 48, 0x80);
        // Orientation has to come first: orientation_quality overwrites the grey image with
        // incoherence, and the orientation pass still needs the grey values. The level goes only
        // to the second call, as it affects incoherence alone.
        ASSERT_EQ(pixel_orientation_sq(64, 48, img2.rows(), dir2.rows(), c.r1, c.mode), ALG_OK);
        ASSERT_EQ(orientation_quality(64, 48, img2.rows(), c.r2, 19), ALG_OK);
        EXPECT_EQ(img.lines(), img2.lines());
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(dir.at(x, y), dir2.at(x, y)) << x << "," << y;
    }
}

TEST(orientation_test, pixel_members_report_missing_memory_and_leave_images_alone)
{
    Rng rng(9);
    const AsciiImage original = random_image(40, 30, rng);
    // The first count makes the very first allocation fail, the second lets one succeed before the
    // failure.
    for (long successes : {0L, 1L}) {
        AsciiImage img = original, dir(40, 30, 0x85);
        alg_alloc_fail_after(successes);
        int r1 = pixel_orientation(40, 30, img.rows(), dir.rows(), 3, 19);
        int r2 = orientation_quality(40, 30, img.rows(), 3, 19);
        int r3 = pixel_orientation_sq(40, 30, img.rows(), dir.rows(), 3, 1);
        // Normal allocation is restored before anything is checked, which is why the three results
        // are stored first.
        alg_alloc_fail_after(-1);
        EXPECT_EQ(r1, ALG_ERR_NO_MEMORY);
        EXPECT_EQ(r2, ALG_ERR_NO_MEMORY);
        EXPECT_EQ(r3, ALG_ERR_NO_MEMORY);
        EXPECT_EQ(img.lines(), original.lines());
        EXPECT_EQ(dir.lines(), AsciiImage(40, 30, 0x85).lines());
    }
}

// ---- block member ----

// Plain block sums: every interior pixel of the clipped 3 x 3 block window.
void reference_block(const Differences &d, int bw, int bh, int bx, int by, int level,
                     int *orientation, int *incoherence)
{
    // n counts the blocks really inside the grid: 9 in the middle, 4 at a corner of a larger grid,
    // 1 when the grid is a single block.
    int64_t s[4] = {0, 0, 0, 0}, n = 0;
    for (int j = by - 1; j <= by + 1; ++j)
        for (int i = bx - 1; i <= bx + 1; ++i) {
            if (i < 0 || j < 0 || i >= bw || j >= bh)
                continue;
            ++n;
            // The differences come from the whole image, so pixels on the edge of a block are
            // compared with neighbours in the next block; only the image border contributes 0.
            for (int y = j * 16; y < j * 16 + 16; ++y)
                for (int x = i * 16; x < i * 16 + 16; ++x)
                    for (int k = 0; k < 4; ++k)
                        s[k] += d.e[k][(size_t)y * d.width + x];
        }
    // Dividing by n turns the sums into means per block, so a clipped window is judged by the same
    // floor as a full one. The diagonal factor and n share one division, because two truncations
    // could give a smaller result.
    int64_t D[4] = {s[0] / n, 71 * s[1] / (100 * n), s[2] / n, 71 * s[3] / (100 * n)};
    // 512 is 16 x 16 x 2, the same level x area x 2 rule as for pixels but with the area of one
    // block. Level 17 gives 8704.
    four_direction_scheme(D, (int64_t)level * 512, orientation, incoherence);
}

TEST(orientation_test, block_member_equals_plain_block_sums)
{
    Rng rng(13);
    for (const auto &s : SIZES)
        for (int image_kind = 0; image_kind < 2; ++image_kind)
            for (int level : {0, 17, 60}) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " image " +
                             std::to_string(image_kind) + " level " + std::to_string(level));
                const AsciiImage img = image_kind == 0 ? random_image(s.w, s.h, rng, 100, 140)
                                                       : structured_image(s.w, s.h, rng);
                // Only whole blocks count: 17 x 31 gives a grid of 1 x 1, and the pixels beyond
                // column 15 and row 15 belong to no block.
                const int bw = s.w / 16, bh = s.h / 16;
                AsciiImage grid = random_image(bw, bh, rng), incoherence(bw, bh, 0);
                const AsciiImage old_grid = grid;
                AsciiImage copy = img;
                ASSERT_EQ(block_orientation(s.w, s.h, copy.rows(), bw, bh, grid.rows(),
                                            incoherence.rows(), level),
                          ALG_OK);
                EXPECT_EQ(copy.lines(), img.lines()) << "the image is only read";
                const Differences d = differences(img, false);
                for (int by = 0; by < bh; ++by)
                    for (int bx = 0; bx < bw; ++bx) {
                        int o, inc;
                        reference_block(d, bw, bh, bx, by, level, &o, &inc);
                        ASSERT_EQ(grid.at(bx, by), (old_grid.at(bx, by) & 0x80) | o) << bx << "," << by;
                        ASSERT_EQ(incoherence.at(bx, by), inc) << bx << "," << by;
                    }
            }
}

TEST(orientation_test, block_floor_includes_equality)
{
    // A segment of 32 pixels of value 36 on black in the middle of a 3 x 3
    // block grid: the centre block sums S2 = 4 x 36 x 32 over its nine
    // blocks, so its largest D is 4608 / 9 = 512, exactly level 1's floor.
    AsciiImage img(48, 48, 0);
    for (int x = 8; x < 40; ++x)
        img.at(x, 24) = 36;
    const Differences d = differences(img, false);
    int64_t s[4] = {0, 0, 0, 0};
    // The centre block's window is the whole 3 x 3 grid, so its sums are simply the totals over
    // the image.
    for (int k = 0; k < 4; ++k)
        for (int64_t v : d.e[k])
            s[k] += v;
    ASSERT_EQ(s[2] / 9, 512);
    ASSERT_LT(71 * s[1] / 900, 512);
    ASSERT_LT(71 * s[3] / 900, 512);
    ASSERT_LT(s[0] / 9, 512);
    static const struct {
        int level, incoherence_is_255;
    } CASES[] = {{0, 0}, {1, 1}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.level);
        AsciiImage grid(3, 3, 0), inc(3, 3, 0);
        ASSERT_EQ(block_orientation(48, 48, img.rows(), 3, 3, grid.rows(), inc.rows(), c.level), ALG_OK);
        // The four means are 16, 363, 512 and 363. Sector 105 wins with offset 15 x -794 / -794 =
        // 15, and 120 wraps to 0. At level 0 the incoherence is 16 x 255 / 512 = 7; at level 1 the
        // floor replaces it with 255.
        EXPECT_EQ(grid.at(1, 1), 0) << "the orientation stays as computed";
        EXPECT_EQ(inc.at(1, 1) == 255, c.incoherence_is_255 == 1) << (int)inc.at(1, 1);
    }
}

// ---- synthetic ridges ----

TEST(orientation_test, straight_ridges_give_their_angle_in_the_interior)
{
    const int w = 128, h = 128, r = 12;
    for (double angle : {0.0, 7.0, 15.0, 23.5, 30.0, 41.0, 52.0, 60.0, 68.0, 77.0, 90.0, 99.5, 105.0, 113.0}) {
        SCOPED_TRACE(angle);
        // Halves round away from zero, so 23.5 is expected as 24. The remainder would bring an
        // angle rounded up to 120 back to 0.
        const int expected = (int)std::lround(angle) % 120;
        AsciiImage img = xq::test::grating(w, h, angle, 9.0);
        AsciiImage dir(w, h, 0);
        ASSERT_EQ(pixel_orientation(w, h, img.rows(), dir.rows(), r, 19), ALG_OK);
        int worst = 0;
        // The margin keeps each window unclipped and off the border pixels, whose differences are
        // 0, so the sums hold ridge pixels only.
        for (int y = r + 2; y < h - r - 2; ++y)
            for (int x = r + 2; x < w - r - 2; ++x) {
                worst = std::max(worst, circular_distance120(dir.at(x, y), expected));
                ASSERT_LT(img.at(x, y), 255) << "clean ridges are coherent";
            }
        // A half turn is 120 units, so 3 units are 4.5 degrees.
        EXPECT_LE(worst, 3);

        AsciiImage blocks(w / 16, h / 16, 0), inc(w / 16, h / 16, 0);
        // The pattern is drawn again because pixel_orientation has already replaced the pixels of
        // img with incoherence.
        ASSERT_EQ(block_orientation(w, h, xq::test::grating(w, h, angle, 9.0).rows(), w / 16,
                                    h / 16, blocks.rows(), inc.rows(), 17),
                  ALG_OK);
        for (int by = 1; by < h / 16 - 1; ++by)
            for (int bx = 1; bx < w / 16 - 1; ++bx)
                EXPECT_LE(circular_distance120(blocks.at(bx, by), expected), 3) << bx << "," << by;
    }
}

TEST(orientation_test, uniform_areas_are_undefined)
{
    AsciiImage img(64, 64, 120), dir(64, 64, 0x80);
    ASSERT_EQ(pixel_orientation(64, 64, img.rows(), dir.rows(), 5, 19), ALG_OK);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(dir.at(x, y), 0x80 | 127);
            ASSERT_EQ(img.at(x, y), 255);
        }
    // The grid starts without bit 7, so the plain value 127 is expected here, not 0x80 | 127 as
    // above.
    AsciiImage flat(64, 64, 120), grid(4, 4, 0), inc(4, 4, 0);
    ASSERT_EQ(block_orientation(64, 64, flat.rows(), 4, 4, grid.rows(), inc.rows(), 17), ALG_OK);
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            EXPECT_EQ(grid.at(bx, by), 127);
            EXPECT_EQ(inc.at(bx, by), 255);
        }
}

// ---- orientation_variance5 ----

TEST(orientation_test, variance5_worked_examples)
{
    // The expected value is the sum of the folded differences over the 24 neighbours: 10 against
    // 80 is 70 apart and counts 120 - 70 = 50, and 24 neighbours at distance 1 give 24.
    static const struct {
        const char *label;
        int centre, other, others; // `others` pixels of the square take `other`
        int expected;
    } CASES[] = {
        {"undefined centre", 127, 10, 24, 0},
        {"uniform", 10, 10, 24, 0},
        {"one neighbour 20 away", 10, 30, 1, 20},
        {"one neighbour 70 away folds to 50", 10, 80, 1, 50},
        {"one neighbour exactly 60 away", 0, 60, 1, 60},
        {"undefined neighbours add nothing", 10, 127, 24, 0},
        {"all neighbours 119 away from 0 fold to 1", 0, 119, 24, 24},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage dir(9, 9, 0);
        // The rest of the image stays 0, so with a centre of 10 any pixel read from outside the
        // square would add 10 and show up in the result.
        for (int y = 2; y <= 6; ++y)
            for (int x = 2; x <= 6; ++x)
                dir.at(x, y) = (uint8_t)c.centre;
        // Places are filled row by row from (2, 2), skipping the centre. A single differing
        // neighbour therefore sits in the corner of the square, which shows that the corners are
        // counted.
        int placed = 0;
        for (int y = 2; y <= 6 && placed < c.others; ++y)
            for (int x = 2; x <= 6 && placed < c.others; ++x)
                if (!(x == 4 && y == 4)) {
                    dir.at(x, y) = (uint8_t)c.other;
                    ++placed;
                }
        EXPECT_EQ(orientation_variance5(dir.rows(), 4, 4), c.expected);
    }
}

} // namespace
