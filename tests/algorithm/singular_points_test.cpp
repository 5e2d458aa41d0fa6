// Singular points: Poincare indices, candidate blocks, grouping and
// placement, ray directions, and cores and deltas planted in synthetic
// orientation fields and ridge images.
#include "extraction/extract_stages.h"

#include "ascii_image.h"
#include "fingerprint_generator.h"
#include "ridge_patterns.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

namespace {

using xq::test::AsciiImage;
using xq::test::PlantedPoint;
using xq::test::Rng;

const double PI = 3.14159265358979323846;

// Offsets are row, then column, clockwise from the top left. Neighbours in the list must be
// neighbours on the ring, because the index adds up the turns from each entry to the next and from
// the last to the first.
const int RING8[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
// The border of the 5 x 5 square without its four corners, again row before column and in ring
// order.
const int RING12[12][2] = {{-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}, {0, 2},   {1, 2},
                           {2, 1},   {2, 0},  {2, -1}, {1, -2}, {0, -2}, {-1, -2}};

// A ring whose orientation turns n half turns in even steps, from `start`.
std::vector<uint8_t> ring_with_index(int count, int n, int start = 0)
{
    // Orientations have 120 units to the half turn. For 8 blocks and n = 1 the ring is 0, 15, 30
    // up to 105, and the step back to 0 completes the turn. Adding 120 before the second remainder
    // keeps negative n in range. Steps must stay below 60, a quarter turn, or their sense is lost:
    // 5 half turns fit on 12 blocks (50 each), but not on 8 (75 each).
    std::vector<uint8_t> ring;
    for (int t = 0; t < count; ++t)
        ring.push_back((uint8_t)(((start + n * 120 * t / count) % 120 + 120) % 120));
    return ring;
}

// A grid of 5 x 5 blocks (one possible candidate, at its centre) with the
// given rings.
AsciiImage grid_with_rings(const std::vector<uint8_t> &ring8, const std::vector<uint8_t> &ring12)
{
    // The two rings cover 20 of the 25 blocks; the filler 33 is left in the centre and the four
    // corners, which belong to neither.
    AsciiImage grid(5, 5, 33);
    // The image takes column before row, the tables hold row before column, hence the swapped
    // indices.
    for (int k = 0; k < 8; ++k)
        grid.at(2 + RING8[k][1], 2 + RING8[k][0]) = ring8[k];
    for (int k = 0; k < 12; ++k)
        grid.at(2 + RING12[k][1], 2 + RING12[k][0]) = ring12[k];
    return grid;
}

struct Points {
    SingularList list{};
    // Functions that get this view write through to the list, which is how the tests read results
    // from it after a call.
    SingularPoints view() { return singular_points_of_list(&list); }
    void add(int x, int y, int kind)
    {
        list.x[list.count] = x;
        list.y[list.count] = y;
        // Direction -1 marks a point whose direction has not been worked out, the same value
        // find_singular_blocks gives its candidates.
        list.dir[list.count] = -1;
        list.kind[list.count] = kind;
        ++list.count;
    }
};

int circular_distance240(int a, int b)
{
    // Directions have 240 units to the full turn, so 235 and 5 are 10 apart, not 230.
    int d = std::abs(a - b) % 240;
    return std::min(d, 240 - d);
}

// A direction image (or block grid) sampled from the zero-pole model.
AsciiImage model_image(int w, int h, const std::vector<PlantedPoint> &points, double base, int step = 1)
{
    AsciiImage img(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With step 1 the sample is at the pixel itself; otherwise it is at the middle of the
            // block, so block 3 with step 16 is sampled at 56.
            double cx = step == 1 ? x : x * step + step / 2.0, cy = step == 1 ? y : y * step + step / 2.0;
            // Rounding can reach 120, which is the same orientation as 0, so the remainder is
            // taken after it.
            img.at(x, y) = (uint8_t)((int)std::lround(xq::test::zero_pole_orientation(points, cx, cy, base)) % 120);
        }
    return img;
}

// ---- poincare_index ----

TEST(singular_points_test, poincare_index_worked_examples)
{
    // The two quarter-turn rings contain a change of exactly 60, which could be a turn either way;
    // in the second it lies between 70 and 10, where the ring closes. In the last ring 90 to 127
    // adds 37 and 127 back to 0 counts as -7, so the sum is 90 + 37 - 7 = 120, one half turn.
    static const struct {
        const char *label;
        std::vector<uint8_t> ring;
        int expected;
    } CASES[] = {
        {"constant", std::vector<uint8_t>(8, 40), 0},
        {"core on 8", ring_with_index(8, 1), 1},
        {"delta on 8", ring_with_index(8, -1, 50), -1},
        {"three half turns on 8", ring_with_index(8, 3, 7), 3},
        {"two half turns on 12", ring_with_index(12, 2, 5), 2},
        {"five half turns on 12", ring_with_index(12, 5), 5},
        {"a quarter-turn step is ambiguous", {0, 60, 60, 60, 60, 60, 60, 60}, 0},
        {"a quarter turn from the last to the first", {10, 20, 30, 40, 50, 60, 65, 70}, 0},
        {"127 enters as it is", {0, 15, 30, 45, 60, 75, 90, 127}, 1},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(poincare_index((int)c.ring.size(), c.ring.data()), c.expected);
    }
}

// ---- find_singular_blocks ----

TEST(singular_points_test, kind_from_the_two_rings)
{
    // Equal indices give that kind. Different ones of the same sign give the index of the 12-ring,
    // so 1 and 2 make 2 while 2 and 1 make 1. Opposite signs, or a zero on either ring, give no
    // candidate.
    static const struct {
        int k8, k12, kind;
    } CASES[] = {{1, 1, 1},  {1, 2, 2},   {1, -1, 0}, {0, 1, 0},   {1, 0, 0},
                 {-1, -1, -1}, {2, 1, 1}, {-1, -2, -2}, {-2, 2, 0}, {0, 0, 0}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(std::to_string(c.k8) + " / " + std::to_string(c.k12));
        // The rings start at different orientations, since the index must depend on the turning
        // alone.
        AsciiImage grid = grid_with_rings(ring_with_index(8, c.k8, 3), ring_with_index(12, c.k12, 9));
        Points candidates;
        // A count left over from earlier use must not survive: the function has to start from an
        // empty list, also when it finds nothing.
        candidates.list.count = 17; // emptied first
        find_singular_blocks(5, 5, grid.rows(), candidates.view());
        if (c.kind == 0) {
            EXPECT_EQ(candidates.list.count, 0);
        } else {
            ASSERT_EQ(candidates.list.count, 1);
            // Positions are in blocks here, not pixels; the only block of a 5 x 5 grid with room
            // for both rings is (2, 2).
            EXPECT_EQ(candidates.list.x[0], 2);
            EXPECT_EQ(candidates.list.y[0], 2);
            EXPECT_EQ(candidates.list.dir[0], -1);
            EXPECT_EQ(candidates.list.kind[0], c.kind);
        }
    }
}

TEST(singular_points_test, excluded_ring_blocks_skip_a_candidate_and_undefined_ones_do_not)
{
    // 255 is the value mask_sparse gives to blocks it removes. Only the 20 ring blocks are looked
    // at for it, so a candidate may itself be a removed block.
    static const struct {
        const char *label;
        int column, row; // block changed, relative to the candidate
        uint8_t value;
        int count;
    } CASES[] = {
        {"unchanged", 0, 0, 33, 1},
        {"8-ring block excluded", 1, 0, 255, 0},
        {"12-ring block excluded", 0, -2, 255, 0},
        {"centre excluded is not tested", 0, 0, 255, 1},
        {"corner of the 5 x 5 excluded is not tested", 2, 2, 255, 1},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage grid = grid_with_rings(ring_with_index(8, 1), ring_with_index(12, 1));
        grid.at(2 + c.column, 2 + c.row) = c.value;
        Points candidates;
        find_singular_blocks(5, 5, grid.rows(), candidates.view());
        EXPECT_EQ(candidates.list.count, c.count);
    }
    // The 8-ring {0, 15, ..., 90, 127} still has index 1.
    std::vector<uint8_t> ring8 = {0, 15, 30, 45, 60, 75, 90, 127};
    AsciiImage grid = grid_with_rings(ring8, ring_with_index(12, 1));
    Points candidates;
    find_singular_blocks(5, 5, grid.rows(), candidates.view());
    // 127 is not a block orientation in 0 to 119, yet it does not exclude the candidate as 255
    // would; it goes into the index as a plain number.
    ASSERT_EQ(candidates.list.count, 1);
    EXPECT_EQ(candidates.list.kind[0], 1);
}

TEST(singular_points_test, outermost_two_block_rows_and_columns_are_never_candidates)
{
    // A core at every block would be found everywhere the rings fit.
    Rng rng(3);
    // The 12-ring reaches two blocks out in each direction, so on this grid only columns 2 to 6
    // and rows 2 to 4 can hold a candidate.
    const int bw = 9, bh = 7;
    AsciiImage grid(bw, bh, 0);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            grid.at(x, y) = (uint8_t)rng.uniform(0, 119);
    Points candidates;
    find_singular_blocks(bw, bh, grid.rows(), candidates.view());
    for (int k = 0; k < candidates.list.count; ++k) {
        EXPECT_GE(candidates.list.x[k], 2);
        EXPECT_LE(candidates.list.x[k], bw - 3);
        EXPECT_GE(candidates.list.y[k], 2);
        EXPECT_LE(candidates.list.y[k], bh - 3);
    }
}

TEST(singular_points_test, candidates_beyond_64_are_ignored)
{
    // A noisy grid has far more candidate blocks than the list holds; the
    // list keeps the first 64 in raster order and writes nothing further.
    Rng rng(5);
    // 60 x 60 = 3600 blocks have room for both rings, enough for random orientations to overfill
    // the list.
    const int bw = 64, bh = 64;
    AsciiImage grid(bw, bh, 0);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            grid.at(x, y) = (uint8_t)rng.uniform(0, 119);
    struct Expected {
        int x, y, kind;
    };
    std::vector<Expected> all;
    // The expected list is built with poincare_index itself, so this test checks the scan order,
    // the kind rule and the limit; the index values have their own test. Rows are the outer loop,
    // which gives raster order.
    for (int i = 2; i < bh - 2; ++i)
        for (int j = 2; j < bw - 2; ++j) {
            uint8_t r8[8], r12[12];
            for (int k = 0; k < 8; ++k)
                r8[k] = grid.at(j + RING8[k][1], i + RING8[k][0]);
            for (int k = 0; k < 12; ++k)
                r12[k] = grid.at(j + RING12[k][1], i + RING12[k][0]);
            int k8 = poincare_index(8, r8), k12 = poincare_index(12, r12);
            // Two indices of the same sign have a positive product, and then the wider ring
            // decides; a product of zero or below means no candidate.
            int kind = k8 == k12 ? k8 : (k8 * k12 > 0 ? k12 : 0);
            if (kind != 0)
                all.push_back({j, i, kind});
        }
    // Without more than 64 expected candidates the limit would not be exercised and the test would
    // prove nothing.
    ASSERT_GT(all.size(), 64u);
    Points candidates;
    find_singular_blocks(bw, bh, grid.rows(), candidates.view());
    ASSERT_EQ(candidates.list.count, 64);
    for (int k = 0; k < 64; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(candidates.list.x[k], all[k].x);
        EXPECT_EQ(candidates.list.y[k], all[k].y);
        EXPECT_EQ(candidates.list.dir[k], -1);
        EXPECT_EQ(candidates.list.kind[k], all[k].kind);
    }
}

// ---- near_singular_point ----

TEST(singular_points_test, near_singular_point_is_strictly_below_the_radius)
{
    Points points;
    // With no points nothing is near, however large the radius.
    EXPECT_EQ(near_singular_point(points.view(), 0, 0, 1000), 0) << "empty list";
    points.add(100, 50, 1);
    points.add(10, 10, -1);
    // Rows come before columns here, as in the function's own parameters, while add takes x first.
    // (14, 13) is 4 and 3 away from the second point: 16 + 9 = 25 equals 5 squared, so it is not
    // near. With radius 0 not even the point itself is.
    static const struct {
        int y, x, radius, near;
    } CASES[] = {{50, 100, 1, 1}, {50, 116, 16, 0}, {50, 115, 16, 1}, {34, 100, 16, 0},
                 {10, 13, 5, 1},  {14, 13, 5, 0},   {13, 14, 5, 0},   {50, 100, 0, 0}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " r " + std::to_string(c.radius));
        EXPECT_EQ(near_singular_point(points.view(), c.y, c.x, c.radius), c.near);
    }
}

// ---- singular_point_direction ----

TEST(singular_points_test, direction_of_a_loop_is_its_opening)
{
    // The openings are in 240ths of a turn and spread round the circle, so a result that is off by
    // half a turn would be caught.
    for (int opening : {0, 37, 90, 150, 200, 233}) {
        SCOPED_TRACE(opening);
        const double a = opening * 2 * PI / 240;
        // Around a core the model's orientation is phi / 2 plus the base. With base a / 2 it
        // equals the ray's own direction just where phi = a, so the ridges run along the ray there
        // and nowhere else. The tolerance of 4 units is 6 degrees.
        AsciiImage dir = model_image(160, 160, {{80, 80, 1}}, a / 2);
        EXPECT_LE(circular_distance240(singular_point_direction(160, 160, dir.rows(), 80, 80), opening), 4);
    }
}

TEST(singular_points_test, direction_of_a_delta_is_one_of_its_arms)
{
    // Here turn is an orientation in 120ths of a half turn, hence the division by 120 and not 240.
    for (int turn : {0, 25, 70, 111}) {
        SCOPED_TRACE(turn);
        AsciiImage dir = model_image(160, 160, {{80, 80, -1}}, turn * PI / 120);
        int d = singular_point_direction(160, 160, dir.rows(), 80, 80);
        // Arms where the ray's orientation equals -phi/2 + turn: phi = 2 turn / 3 + k 80.
        int best = 240;
        // The three arms are a third of a circle, 80 units, apart and any of them is a right
        // answer. For turn 70 they are at 47, 127 and 207.
        for (int k = 0; k < 3; ++k)
            best = std::min(best, circular_distance240(d, (int)std::lround(2.0 * turn / 3) + 80 * k));
        EXPECT_LE(best, 4) << d;
    }
}

TEST(singular_points_test, direction_rays_outside_the_image_score_60_and_the_first_wins_ties)
{
    // A 1 x 1 image: every ray's walk lies outside (the centre itself is
    // not scored), so every ray scores 60 and the first on the circle in
    // row-by-row order wins: (-6, -40).
    AsciiImage dir(1, 1, 0);
    EXPECT_EQ(singular_point_direction(1, 1, dir.rows(), 0, 0), atan2_240(0, 0, -6, -40));
}

// ---- refine_singular_points ----

// A 160 x 160 direction image, orientation 20 everywhere.
AsciiImage quiet_direction() { return AsciiImage(160, 160, 20); }

TEST(singular_points_test, grouping_of_candidates)
{
    // Blocks belong together when they touch, also at a corner, and membership passes along a
    // chain. In the long case (7, 3), (6, 4) and (5, 3) form one chain and (3, 3) stands alone
    // until the last entry, (4, 4), touches both, so groups already begun have to be merged.
    static const struct {
        const char *label;
        std::vector<std::vector<int>> candidates; // x, y, kind
        std::vector<int> kinds;                   // kinds of the points made
    } CASES[] = {
        {"touching at a corner: one group", {{3, 3, 1}, {4, 4, 1}}, {1}},
        {"two blocks apart: two groups", {{3, 3, 1}, {5, 3, 1}}, {1, 1}},
        {"linked by a third", {{3, 3, 1}, {5, 3, 1}, {4, 3, 1}}, {1}},
        {"linked through a later candidate", {{3, 3, -1}, {7, 3, -1}, {6, 4, -1}, {5, 3, -1}, {4, 4, -1}}, {-1}},
        {"mixed kinds give no point", {{3, 3, 1}, {4, 3, -1}}, {}},
        {"a mixed group does not stop the others", {{3, 3, 1}, {4, 3, -1}, {7, 7, -1}}, {-1}},
        {"kind 0 entries are not candidates", {{3, 3, 0}, {7, 7, 2}}, {2}},
        {"no candidates", {}, {}},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // The field is uniform, so the positions found mean nothing here; only the number and the
        // kinds of the points are checked.
        AsciiImage dir = quiet_direction();
        Points candidates, output;
        for (const auto &v : c.candidates)
            candidates.add(v[0], v[1], v[2]);
        // The output list must be reset by the function, as a caller may hand in a used one.
        output.list.count = 9; // emptied first
        refine_singular_points(160, 160, dir.rows(), candidates.view(), output.view());
        ASSERT_EQ(output.list.count, (int)c.kinds.size());
        for (size_t k = 0; k < c.kinds.size(); ++k)
            EXPECT_EQ(output.list.kind[k], c.kinds[k]);
        // Refinement uses up its candidates by setting their kinds to 0, also those of mixed
        // groups. A caller that needs them afterwards has to keep a copy.
        for (int k = 0; k < candidates.list.count; ++k)
            EXPECT_EQ(candidates.list.kind[k], 0);
    }
}

TEST(singular_points_test, refinement_places_the_point_on_the_disturbed_pixel)
{
    // A uniform field with one sharply disturbed pixel: the best pixel
    // follows it through the first stage (the members' blocks) and the
    // second (16 pixels around).
    static const struct {
        // Block (4, 4) covers pixels 64 to 79 both ways. The first spot lies in it; the second, at
        // column 82, is three columns beyond and can be reached only by the second stage.
        const char *label;
        int block_x, block_y, spot_x, spot_y;
    } CASES[] = {
        {"inside the block", 4, 4, 70, 75},
        {"second stage reaches into the next block", 4, 4, 82, 72},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage dir = quiet_direction();
        // 80 differs from the surrounding 20 by 60, a quarter turn, which is the largest
        // difference two orientations can have.
        dir.at(c.spot_x, c.spot_y) = 80;
        // A smaller disturbance in the block itself keeps the first stage
        // near the spot.
        dir.at(79, 72) = 50;
        // The weaker spot differs from its surroundings by 30 only, so it can win in the first
        // stage when the strong one is outside the block, but loses to it as soon as both are in
        // reach.
        Points candidates, output;
        candidates.add(c.block_x, c.block_y, 1);
        refine_singular_points(160, 160, dir.rows(), candidates.view(), output.view());
        ASSERT_EQ(output.list.count, 1);
        // The spot differs from all 24 neighbours by 60: the largest spread.
        EXPECT_EQ(output.list.x[0], c.spot_x);
        EXPECT_EQ(output.list.y[0], c.spot_y);
        EXPECT_EQ(output.list.kind[0], 1);
        // The stored direction must belong to the final position, not to the candidate block. The
        // function takes y before x.
        EXPECT_EQ(output.list.dir[0],
                  singular_point_direction(160, 160, dir.rows(), output.list.y[0], output.list.x[0]));
    }
}

// ---- planted points ----

// The pipeline's order: block orientations and the sparse mask, candidates,
// the orientation field, refinement.
std::vector<PlantedPoint> singular_points_of_image(const AsciiImage &original)
{
    // The divisions drop the incomplete blocks at the right and bottom: 328 x 356 gives 20 x 22
    // blocks and leaves 8 columns and 4 rows over.
    const int w = original.width(), h = original.height(), bw = w / 16, bh = h / 16;
    AsciiImage img = original, grid(bw, bh, 0), inc(bw, bh, 0), dir(w, h, 0);
    // This has to run before orientation_field, which replaces the ridge image with its
    // incoherence. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(block_orientation(w, h, img.rows(), bw, bh, grid.rows(), inc.rows(), 17), ALG_OK);
    // Removed blocks get 255 in the grid, and find_singular_blocks then skips every candidate with
    // such a block on its rings. Masking after the search would have no effect.
    mask_sparse(bw, bh, grid.rows(), inc.rows(), 207);
    Points candidates, output;
    find_singular_blocks(bw, bh, grid.rows(), candidates.view());
    EXPECT_EQ(orientation_field(w, h, img.rows(), dir.rows(), 12, 12, 19, 0), ALG_OK);
    // Candidates are in blocks and the output in pixels; the step between them needs the
    // orientation of every pixel, so the direction image must be complete by now.
    refine_singular_points(w, h, dir.rows(), candidates.view(), output.view());
    std::vector<PlantedPoint> found;
    for (int k = 0; k < output.list.count; ++k)
        found.push_back({(double)output.list.x[k], (double)output.list.y[k], output.list.kind[k]});
    return found;
}

std::string describe(const std::vector<PlantedPoint> &points)
{
    std::string s;
    for (const auto &p : points)
        s += "(" + std::to_string((int)p.x) + "," + std::to_string((int)p.y) + " kind " +
             std::to_string(p.kind) + ") ";
    return s;
}

// Every planted point is found with its kind within `tolerance` pixels,
// and nothing else is found.
void expect_found(const std::vector<PlantedPoint> &found, const std::vector<PlantedPoint> &planted,
                  double tolerance = 24)
{
    SCOPED_TRACE("found " + describe(found));
    // Equal numbers, together with a match for each planted point, leave no room for extra points.
    EXPECT_EQ(found.size(), planted.size());
    for (const auto &p : planted) {
        // One found point could serve two planted ones only if these were at most 48 pixels apart.
        // The closest pair in the tables, (140, 150) and (200, 175), is 65 apart; new cases should
        // keep such a distance.
        bool ok = false;
        for (const auto &f : found)
            ok |= f.kind == p.kind && std::hypot(f.x - p.x, f.y - p.y) <= tolerance;
        EXPECT_TRUE(ok) << "planted (" << p.x << "," << p.y << ") kind " << p.kind;
    }
}

TEST(singular_points_test, zero_pole_fields_give_their_points)
{
    // Orientation inputs straight from the model: the block grid sampled at
    // block centres, the direction image at every pixel.
    static const struct {
        const char *label;
        std::vector<PlantedPoint> points;
        double base;
    } CASES[] = {
        {"loop", {{150, 140, 1}}, 0.3},
        {"loop with delta", {{150, 120, 1}, {210, 250, -1}}, 0.0},
        {"whorl", {{120, 170, 1}, {215, 185, 1}}, PI / 2},
        {"whorl with deltas", {{140, 150, 1}, {200, 175, 1}, {60, 290, -1}, {270, 300, -1}}, PI / 2},
        {"delta", {{170, 180, -1}}, 0.7},
    };
    const int w = 328, h = 356;
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // Both images sample the same model, one at block centres and one at every pixel, so this
        // test leaves out orientation estimation and masking. A failure here points to the search
        // or the refinement.
        AsciiImage grid = model_image(w / 16, h / 16, c.points, c.base, 16);
        AsciiImage dir = model_image(w, h, c.points, c.base);
        Points candidates, output;
        find_singular_blocks(w / 16, h / 16, grid.rows(), candidates.view());
        refine_singular_points(w, h, dir.rows(), candidates.view(), output.view());
        std::vector<PlantedPoint> found;
        for (int k = 0; k < output.list.count; ++k)
            found.push_back({(double)output.list.x[k], (double)output.list.y[k], output.list.kind[k]});
        expect_found(found, c.points);
    }
}

TEST(singular_points_test, ridge_images_give_their_points)
{
    const int w = 328, h = 356;
    static const struct {
        const char *label;
        // Loops and deltas use the first point and the angle, in radians; whorls use both points
        // and ignore the angle.
        int pattern; // 0 loop, 1 whorl, 2 delta
        std::vector<PlantedPoint> points;
        double angle;
    } CASES[] = {
        {"loop opening right", 0, {{150, 170, 1}}, 0.0},
        {"loop opening down", 0, {{170, 150, 1}}, PI / 2},
        {"loop opening up-left", 0, {{180, 200, 1}}, -2.4},
        {"whorl", 1, {{115, 175, 1}, {215, 180, 1}}, 0.0},
        {"delta", 2, {{160, 180, -1}}, 0.5},
        {"delta turned", 2, {{170, 170, -1}}, 1.9},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage img = c.pattern == 0 ? xq::test::loop_pattern(w, h, c.points[0].x, c.points[0].y, c.angle, 9)
                         : c.pattern == 1
                             ? xq::test::whorl_pattern(w, h, c.points[0].x, c.points[0].y, c.points[1].x,
                                                       c.points[1].y, 9)
                             : xq::test::delta_pattern(w, h, c.points[0].x, c.points[0].y, c.angle, 9);
        // The ridge image goes in without enhancement, so this test adds the orientation estimate
        // and the sparse mask to what the model fields cover.
        expect_found(singular_points_of_image(img), c.points);
    }
}

TEST(singular_points_test, generated_prints_give_their_points)
{
    // Synthetic impressions through the pipeline's enhancement: every point
    // found is a planted one (kind and position within 24 pixels); in loops
    // and arches every planted point well inside the image is found. (Two
    // cores closer than about two blocks share their rings, so a whorl's
    // cores can fall into one group of mixed kinds and give no point.)
    using namespace xq::test;
    for (int finger = 0; finger < 5; ++finger) {
        SCOPED_TRACE(finger);
        // The print and its impression depend only on these seeds, so a failing finger can be
        // produced again by its number.
        const MasterPrint master = generate_master(finger_seed(7, finger));
        const Impression imp = generate_impression(master, impression_seed(7, finger, 0), 0);
        const int w = imp.width, h = imp.height;
        AsciiImage rows(w, h, 0), work(w, h, 0);
        rows.set_pixels(imp.pixels);
        ASSERT_EQ(mean3x3(w, h, rows.rows()), ALG_OK);
        // box_mean works in place, so the smoothed print stays in rows and its copy becomes the
        // local mean. contrast_stretch takes both and leaves its result in work, which is then
        // smoothed twice; the order cannot be changed.
        work = rows;
        ASSERT_EQ(box_mean(w, h, work.rows(), 4), ALG_OK);
        ASSERT_EQ(contrast_stretch(w, h, rows.rows(), work.rows(), 128), ALG_OK);
        ASSERT_EQ(mean3x3(w, h, work.rows()), ALG_OK);
        ASSERT_EQ(mean3x3(w, h, work.rows()), ALG_OK);
        const std::vector<PlantedPoint> found = singular_points_of_image(work);
        SCOPED_TRACE(std::string(pattern_class_name(master.pattern)) + ": found " + describe(found));
        // This direction is checked for every pattern, whorls included: a point that was not
        // planted is an error even where a missing one is accepted.
        for (const auto &f : found) {
            bool planted = false;
            for (const auto &t : imp.singular)
                planted |= t.kind == f.kind && std::hypot(t.x - f.x, t.y - f.y) <= 24;
            EXPECT_TRUE(planted) << "(" << f.x << "," << f.y << ") kind " << f.kind;
        }
        if (master.pattern == PatternClass::whorl)
            continue;
        for (const auto &t : imp.singular) {
            // The two outermost rows and columns of blocks, 32 pixels, never hold a candidate, so
            // a planted point there cannot be expected. The margin of 40 leaves half a block more.
            if (t.x < 40 || t.y < 40 || t.x >= w - 40 || t.y >= h - 40)
                continue;
            bool ok = false;
            for (const auto &f : found)
                ok |= t.kind == f.kind && std::hypot(t.x - f.x, t.y - f.y) <= 24;
            EXPECT_TRUE(ok) << "planted (" << t.x << "," << t.y << ") kind " << t.kind;
        }
    }
}

} // namespace
