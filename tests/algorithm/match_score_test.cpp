// match_score and its alignment steps: the arithmetic of weights, rotation,
// translation, block maps, density and score mapping; recovery of the
// transform of genuine pairs; genuine and impostor score levels; result
// fields; extreme settings; and no allocation in the steady state.
#include "matching/match_internal.h"

#include "matcher_context.h"
#include "minutiae_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

using namespace xq::test;

// Angles are counted in 240 steps to the full turn, so a step r is r x PI / 120 in radians.
const double PI = 3.14159265358979323846;

// first as first side, second as second side (through the reverse slot).
int score_of(AlgContext *ctx, const AlgTemplate &first, const AlgTemplate &second,
             AlgMatchResult *result = nullptr, int threshold = -1)
{
    AlgWorkspace *ws = ctx->workspace;
    // The mask is workspace state that outlasts a match. Rebuilding it here makes a rotation
    // tolerance set since the last call take effect.
    set_rotation_mask(ws, ctx->rotation_tolerance);
    copy_alg_template(&ws->first.tmpl, &first);
    // The order matters: the first side must be prepared before the second, because the second
    // side keeps only pairs shorter than the first side's distance bound. The second template
    // waits in the reverse slot, and the preparation builds ws->second from it, which is the side
    // handed to match_score.
    copy_alg_template(&ws->reverse.tmpl, &second);
    EXPECT_EQ(prepare_first(ctx, &ws->first), ALG_OK);
    EXPECT_EQ(prepare_copy_as_second(ctx, &ws->reverse, &ws->first), ALG_OK);
    // A negative threshold means the context's own. Zero is a real value and lets every stage
    // pass, so it must not be treated as unset.
    return match_score(&ws->first, &ws->second, threshold < 0 ? ctx->match_threshold : threshold, result,
                       ctx);
}

// Makes the final score equal the raw sum after normalisation and the
// block and density factors (score = (1000 R - 500 + 500) / 1000).
void score_is_raw_sum(AlgContext *ctx)
{
    ASSERT_EQ(alg_set_param(20021, 1000, ctx), ALG_OK);
    ASSERT_EQ(alg_set_param(20022, -500, ctx), ALG_OK);
}

// Two impressions of one finger. The transform and source of each are the known truth against
// which the matcher's answer is checked.
struct GenuinePair {
    MinutiaeImpression first, second;
};

// The first impression is shifted by up to 20 in each axis and given no rotation of its own here;
// the second gets a random transform within max_rotation. Drawing both from the caller's generator
// makes each result depend on the draws before it, so inserting a call changes the later pairs of
// a test.
GenuinePair genuine_pair(Rng &rng, int max_rotation = 30)
{
    MinutiaeFinger finger = make_minutiae_finger(rng);
    ImpressionOptions options;
    options.max_rotation = max_rotation;
    MinutiaeTransform base;
    base.shift_x = rng.uniform(-20, 20);
    base.shift_y = rng.uniform(-20, 20);
    return {make_minutiae_impression(finger, base, rng, options),
            make_minutiae_impression(finger, random_minutiae_transform(rng, options), rng, options)};
}

// The shorter way round the circle of 240: 239 and 2 differ by 237, which is more than a half
// turn, so the distance is 3.
int circular_distance(int a, int b)
{
    int d = std::abs(a - b) % 240;
    return d > 120 ? 240 - d : d;
}

TEST(match_score_test, score_arithmetic_follows_the_worked_examples)
{
    Context ctx = matcher_context();
    AlgContext *c = ctx.get();
    // Linear map with the default coefficients 929 / 2898.
    EXPECT_EQ(map_raw_sum(0, c), 3);
    // The map is (929 R + 2898 + 500) / 1000 in whole numbers, where 500 rounds to the nearest.
    // For 100 this is 96298 / 1000 = 96, for 47 it is 47061 / 1000 = 47, and for 0 the offset
    // alone leaves 3.
    EXPECT_EQ(map_raw_sum(100, c), 96);
    EXPECT_EQ(map_raw_sum(47, c), 47);
    // Normalisation: 2 R up to 100 records, else 200 R / N.
    EXPECT_EQ(normalise_raw_sum(30, 100, c), 60);
    // The two rules meet at 100 records, and division truncates: 200 x 30 / 101 = 6000 / 101 = 59.
    EXPECT_EQ(normalise_raw_sum(30, 101, c), 59);
    EXPECT_EQ(normalise_raw_sum(350, 700, c), 100);
    // The weight of two identical pairs: (13 + 9) x 600 / 1000 - 1 = 12.
    EXPECT_EQ((13 + 9) * 600 / 1000 - isqrt_dist3(0, 0, 0), 12);
}

// Two one-pair templates: a at (20, 100) and b at (120 + stretch, 100).
// In the first, rel_a = 40 and rel_b = 80; the second turns a by -turn, so
// its rel_a is 40 + turn. The reversed record (80, 40) never matches.
// (A second side keeps only pairs shorter than the first side's, so the
// second pair is stretched by shortening it.)
TEST(match_score_test, pair_weights_follow_the_tolerances)
{
    // A weight is 13 less the odd root of the squared differences in length, rel_a and rel_b, and
    // 0 means no match. A turn of 4 gives root 5 and weight 8. A stretch of -10 gives root 11 and
    // weight 2, and one of -12 gives root 13 and nothing left. Turn 4 with stretch -6 has 16 + 36
    // = 52, root 7, weight 6. A turn of 9 is refused by the angle tolerance itself, as the test is
    // strict.
    static const struct {
        int turn, stretch, weight;
    } CASES[] = {
        {0, 0, 12}, {4, 0, 8},  {-4, 0, 8},  {6, 0, 6},   {8, 0, 4},   {-8, 0, 4},
        {9, 0, 0},  {-9, 0, 0}, {0, -10, 2}, {0, -12, 0}, {0, -14, 0}, {4, -6, 6},
    };
    Context ctx = matcher_context();
    for (const auto &k : CASES) {
        SCOPED_TRACE(std::to_string(k.turn) + " / " + std::to_string(k.stretch));
        auto a = blank_template(), b = blank_template();
        a->minutia_count = b->minutia_count = 2;
        a->minutia_x[0] = b->minutia_x[0] = 20;
        a->minutia_y[0] = a->minutia_y[1] = b->minutia_y[0] = b->minutia_y[1] = 100;
        a->minutia_x[1] = 120;
        b->minutia_x[1] = 120 + k.stretch;
        a->minutia_dir[0] = 200;
        b->minutia_dir[0] = 200 - k.turn;
        a->minutia_dir[1] = b->minutia_dir[1] = 40;
        // Only the histogram left in the workspace is of interest, so the score is dropped. The
        // threshold of 0 keeps a weak single match from ending the work early.
        score_of(ctx.get(), *a, *b, nullptr, 0);
        // Each match adds its weight at both ends; smoothing spreads it over 9 bins.
        int64_t sum = 0;
        for (int r = 0; r < 240; ++r)
            sum += ctx->workspace->rotation_histogram[r];
        EXPECT_EQ(sum, 18 * k.weight);
    }
}

// When the votes are too weak or too far from the allowed rotations, the function falls back on
// 230 and does not report a failure. A caller cannot tell this from a real rotation of 230.
TEST(match_score_test, weak_rotation_votes_give_230)
{
    static const struct {
        const char *label;
        int bin;
        int64_t value;
        int mask_tolerance;
        int rotation;
    } CASES[] = {
        {"no votes", 0, 0, 120, 230},
        {"smoothed peak 18", 50, 2, 120, 230},
        {"spike at 10", 10, 100, 120, 10},
        {"spike at 235", 235, 100, 120, 235},
        {"mask allows nothing, centre from bins near 0", 3, 100, 0, 3},
        {"mask allows nothing, votes far from 0", 100, 100, 0, 230},
    };
    for (const auto &k : CASES) {
        SCOPED_TRACE(k.label);
        int64_t h[240] = {};
        h[k.bin] = k.value;
        uint8_t mask[240];
        // A tolerance of 120 opens all 240 bins and 0 opens none, the same half-open rule that the
        // workspace mask follows.
        for (int r = 0; r < 240; ++r)
            mask[r] = (r < k.mask_tolerance || r >= 240 - k.mask_tolerance) ? 1 : 0;
        int32_t x[1] = {110}, y[1] = {100}, d[1] = {5};
        // The call returns the rotation and also turns the minutiae in place about the given
        // centre, for the fallback rotation as well. The arrays are set up anew in each round
        // because the previous call has changed them.
        int r = estimate_rotation(h, mask, 1, x, y, d, 100, 100);
        EXPECT_EQ(r, k.rotation);
        EXPECT_EQ(d[0], (5 + r) % 240);
        // (10, 0) turned by r about the centre.
        EXPECT_NEAR(x[0], 100 + 10 * std::cos(r * PI / 120), 0.51);
        EXPECT_NEAR(y[0], 100 + 10 * std::sin(r * PI / 120), 0.51);
    }
}

// Blocks are 16 wide and half a block rounds away from zero: 7 stays at 0, 8 moves one block, 23
// still one and 24 two. Negative shifts mirror this, as a plain floor would not.
TEST(match_score_test, block_map_shift_rounds_to_whole_blocks)
{
    static const struct {
        int shift, block;
    } CASES[] = {{0, 0}, {7, 0}, {8, 1}, {23, 1}, {24, 2}, {-7, 0}, {-8, -1}, {-24, -2}};
    uint8_t scratch[ALG_MAX_MAP][ALG_MAX_MAP];
    for (const auto &k : CASES) {
        SCOPED_TRACE(k.shift);
        auto t = blank_template();
        t->map_width = t->map_height = 10;
        t->block_map[5][5] = 33;
        align_block_map(t.get(), 0, 0, 0, k.shift, 0, t.get(), scratch);
        EXPECT_EQ(t->block_map[5][5 + k.block], 33);
        // The map has already been moved in x by the first call, since source and target are the
        // same template. The mark is therefore expected one shift further in both indices.
        align_block_map(t.get(), 0, 0, 0, 0, k.shift, t.get(), scratch);
        EXPECT_EQ(t->block_map[5 + k.block][5 + k.block], 33);
    }
}

// Orientations repeat after 120, so 0 and 119 differ by 1. A difference of up to 4 counts as none,
// one from 5 to 50 is taken off the full 60, and above 50 the block adds nothing, though it still
// adds 60 to the norm. An entry of 255 takes no part in either sum.
TEST(match_score_test, block_map_similarity_folds_and_clips_differences)
{
    static const struct {
        int a, b, sum, norm;
    } CASES[] = {
        {10, 10, 60, 60}, {10, 14, 60, 60}, {10, 15, 55, 60}, {0, 119, 60, 60},
        {0, 50, 10, 60},  {0, 51, 0, 60},   {0, 60, 0, 60},   {10, 255, 0, 1},
    };
    for (const auto &k : CASES) {
        SCOPED_TRACE(std::to_string(k.a) + " vs " + std::to_string(k.b));
        auto a = blank_template(), b = blank_template();
        a->map_width = a->map_height = b->map_width = b->map_height = 4;
        a->block_map[1][2] = (uint8_t)k.a;
        b->block_map[1][2] = (uint8_t)k.b;
        int norm = 0;
        // With no block in common the norm is 1 and not 0, so the caller can divide by it.
        EXPECT_EQ(block_map_similarity(a.get(), b.get(), &norm), k.sum);
        EXPECT_EQ(norm, k.norm);
    }
    auto a = blank_template(), b = blank_template();
    int norm = 0;
    // Two blank templates give 1 of 1, a full ratio, unlike the row above with 10 against 255,
    // where maps exist but share no block and the ratio is 0.
    EXPECT_EQ(block_map_similarity(a.get(), b.get(), &norm), 1);
    EXPECT_EQ(norm, 1);
}

TEST(match_score_test, block_map_rotation_turns_orientations_and_squares_the_map)
{
    uint8_t scratch[ALG_MAX_MAP][ALG_MAX_MAP];
    auto t = blank_template();
    t->map_width = 6;
    t->map_height = 4;
    t->block_map[2][3] = 100;
    // Even without rotation or shift the map is made square, with the larger of its sides, so that
    // a later turn has room in both directions.
    align_block_map(t.get(), 40, 40, 0, 0, 0, t.get(), scratch);
    EXPECT_EQ(t->map_width, 6);
    EXPECT_EQ(t->map_height, 6);
    EXPECT_EQ(t->block_map[2][3], 100);
    // A quarter turn about the block grid origin's block (0, 0) centre: the
    // orientation turns by 60 and folds (100 + 60 - 120 = 40).
    auto u = blank_template();
    u->map_width = u->map_height = 8;
    // A uniform map makes the check independent of which source block lands on the target; only
    // the turned orientation can change the value.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            u->block_map[i][j] = 100;
    align_block_map(u.get(), 64, 64, 60, 0, 0, u.get(), scratch);
    EXPECT_EQ(u->block_map[4][4], 40);
}

// If an in-place call read blocks that it had already rewritten, its map would differ from the one
// written to a separate target. The pattern varies along both axes and stays below 120, so a
// misplaced block shows up.
TEST(match_score_test, block_map_alignment_from_another_template_equals_aligning_in_place)
{
    uint8_t scratch[ALG_MAX_MAP][ALG_MAX_MAP];
    auto source = blank_template();
    source->map_width = 9;
    source->map_height = 7;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 9; ++j)
            source->block_map[i][j] = (uint8_t)((i * 13 + j * 7) % 120);
    auto in_place = blank_template();
    *in_place = *source;
    auto into = blank_template();
    align_block_map(in_place.get(), 70, 60, 37, 20, -9, in_place.get(), scratch);
    align_block_map(source.get(), 70, 60, 37, 20, -9, into.get(), scratch);
    EXPECT_EQ(into->map_width, 9);
    EXPECT_EQ(into->map_height, 9);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            EXPECT_EQ(into->block_map[i][j], in_place->block_map[i][j]) << i << "," << j;
    EXPECT_EQ(source->map_height, 7); // the source is only read
}

// The score is first taken with the density term off and then compared with it on, so the other
// factors cancel out. Differences up to 14 cost nothing; from 15 on the factor is 255 less the
// difference, so it drops at once to 240.
TEST(match_score_test, density_difference_weighs_the_raw_sum)
{
    Rng rng(11);
    GenuinePair pair = genuine_pair(rng, 10);
    Context ctx = matcher_context();
    score_is_raw_sum(ctx.get());
    ASSERT_EQ(alg_set_param(20016, 0, ctx.get()), ALG_OK);
    const int raw = score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl);
    // A small sum would hide the steps of the factor in the truncating division. At 100, the
    // factors 240 and 239 still give 94 and 93.
    ASSERT_GT(raw, 100);
    ASSERT_EQ(alg_set_param(20016, 1, ctx.get()), ALG_OK);
    static const struct {
        int difference, factor;
    } CASES[] = {{0, 255}, {14, 255}, {15, 240}, {16, 239}, {100, 155}};
    for (const auto &k : CASES) {
        SCOPED_TRACE(k.difference);
        pair.second.tmpl->density = (uint8_t)(pair.first.tmpl->density + k.difference);
        EXPECT_EQ(score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl), raw * k.factor / 255);
    }
}

// The second pair is shorter than the first, so it does enter the second side's table, and the
// match fails on the comparison of 101 with 71 and not for want of records.
TEST(match_score_test, no_agreement_maps_to_three_and_stops_below_the_threshold)
{
    Context ctx = matcher_context();
    auto a = blank_template(), b = blank_template();
    a->minutia_count = 2;
    a->minutia_x[1] = 100; // a pair 101 long, at 0
    b->minutia_count = 2;
    b->minutia_y[1] = 70; // a pair 71 long: no length agreement
    EXPECT_EQ(score_of(ctx.get(), *a, *b), 0);
    // A raw sum of 0 still maps to (0 + 2898 + 500) / 1000 = 3. A score of 0 therefore means that
    // a stage stopped the match, while 3 means that it ran through without finding anything.
    EXPECT_EQ(score_of(ctx.get(), *a, *b, nullptr, 0), 3); // threshold 0: every stage passes
}

TEST(match_score_test, block_term_without_common_blocks_zeroes_the_raw_sum)
{
    Rng rng(12);
    GenuinePair pair = genuine_pair(rng, 10);
    for (auto *t : {pair.first.tmpl.get(), pair.second.tmpl.get()})
        std::memset(t->block_map, ALG_BLOCK_NONE, sizeof t->block_map);
    Context ctx = matcher_context();
    EXPECT_EQ(score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl, nullptr, 0), 3);
    // The same two templates score above 100 once the block term is off, which shows that the
    // minutiae agree and the empty maps alone zeroed the sum.
    ASSERT_EQ(alg_set_param(20018, 0, ctx.get()), ALG_OK);
    EXPECT_GT(score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl, nullptr, 0), 100);
}

TEST(match_score_test, genuine_pairs_recover_rotation_and_shift)
{
    Rng rng(2024);
    Context ctx = matcher_context();
    const int PAIRS = 300;
    int accepted = 0, lowest = 1 << 30;
    for (int k = 0; k < PAIRS; ++k) {
        GenuinePair pair = genuine_pair(rng);
        AlgMatchResult result{};
        // A size of 20 asks for the short form of the result: the fields before count.
        result.size = 20;
        int score = score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl, &result);
        accepted += score >= 100;
        lowest = std::min(lowest, score);
        // A match stopped at a threshold leaves the rotation and shift without a meaning. It is
        // skipped here but still lowers the acceptance rate checked at the end.
        if (score == 0)
            continue;
        SCOPED_TRACE(k);
        const MinutiaeTransform &ta = pair.first.transform, &tb = pair.second.transform;
        // The rotation sought carries the second impression onto the first, so it is the
        // difference of the two known rotations. The second modulo brings negative differences
        // into 0 to 239: 0 - 20 becomes 220.
        int expected = ((ta.rotation - tb.rotation) % 240 + 240) % 240;
        EXPECT_LE(circular_distance(result.rotation, expected), 2);

        // The shift that, after the found rotation about the second side's
        // centre, carries the true positions of the second onto the first.
        const AlgMatchSide &second = ctx->workspace->second;
        double a = result.rotation * PI / 120, sx = 0, sy = 0;
        int common = 0;
        for (size_t i = 0; i < pair.second.source.size(); ++i) {
            int src = pair.second.source[i];
            // A negative source marks a minutia that stems from none of the finger's own, so it
            // has no partner to compare with.
            if (src < 0)
                continue;
            double ax, ay, bx, by;
            // The same finger minutia in both impressions.
            auto it = std::find(pair.first.source.begin(), pair.first.source.end(), src);
            if (it == pair.first.source.end())
                continue;
            size_t j = (size_t)(it - pair.first.source.begin());
            ax = pair.first.tmpl->minutia_x[j];
            ay = pair.first.tmpl->minutia_y[j];
            bx = pair.second.tmpl->minutia_x[i];
            by = pair.second.tmpl->minutia_y[i];
            double dx = bx - second.centre_x, dy = by - second.centre_y;
            // Each common minutia gives one estimate of the shift, the first position less the
            // turned second one. Averaging them evens out the displacement of single minutiae.
            sx += ax - (second.centre_x + dx * std::cos(a) - dy * std::sin(a));
            sy += ay - (second.centre_y + dx * std::sin(a) + dy * std::cos(a));
            ++common;
        }
        // With only a few common minutiae the mean would be too uncertain for the limit of 3 used
        // below.
        ASSERT_GT(common, 5);
        EXPECT_NEAR(result.shift_x, sx / common, 3.0);
        EXPECT_NEAR(result.shift_y, sy / common, 3.0);
    }
    // Regression guard measured on this generator: every pair scored at
    // least 100 (lowest 113 at the time of writing).
    EXPECT_GE(accepted * 100, 95 * PAIRS) << "lowest " << lowest;
    RecordProperty("lowest_genuine_score", lowest);
    std::printf("genuine pairs scoring at least 100: %d of %d, lowest score %d\n", accepted, PAIRS, lowest);
}

// The level of 100 is the one that genuine pairs have to reach in the test above, so the two tests
// together check that one threshold separates both groups. Pairs stopped at the matcher's own
// threshold count as 0.
TEST(match_score_test, impostors_stay_below_the_acceptance_level)
{
    Rng rng(77);
    Context ctx = matcher_context();
    int highest = 0;
    for (int k = 0; k < 1000; ++k) {
        MinutiaeFinger f1 = make_minutiae_finger(rng), f2 = make_minutiae_finger(rng);
        auto a = make_minutiae_impression(f1, random_minutiae_transform(rng), rng);
        auto b = make_minutiae_impression(f2, random_minutiae_transform(rng), rng);
        highest = std::max(highest, score_of(ctx.get(), *a.tmpl, *b.tmpl));
    }
    // Regression guard: the highest impostor score was 16 when written.
    EXPECT_LT(highest, 100);
    RecordProperty("highest_impostor_score", highest);
    std::printf("highest impostor score over 1000 pairs: %d\n", highest);
}

TEST(match_score_test, rotation_tolerance_bounds_the_rotation_found)
{
    Rng rng(5);
    MinutiaeFinger finger = make_minutiae_finger(rng);
    ImpressionOptions quiet;
    // With no change between impressions, the rotation is what the rows vary, and a low score can
    // be put down to the tolerance.
    quiet.min_change_percent = quiet.max_change_percent = 0;
    auto base = make_minutiae_impression(finger, {}, rng, quiet);
    Context ctx = matcher_context();
    // The tolerance has to be set before score_of is called, because that is where the rotation
    // mask is built from it.
    ASSERT_EQ(alg_set_param(ALG_PARAM_ROTATION, 30, ctx.get()), ALG_OK);
    static const struct {
        int rotation;
        bool accepted;
    } CASES[] = {{20, true}, {-20, true}, {90, false}};
    for (const auto &k : CASES) {
        SCOPED_TRACE(k.rotation);
        MinutiaeTransform t;
        t.rotation = k.rotation;
        auto turned = make_minutiae_impression(finger, t, rng, quiet);
        int score = score_of(ctx.get(), *base.tmpl, *turned.tmpl);
        if (k.accepted)
            EXPECT_GE(score, 100);
        else
            EXPECT_LE(score, ctx->match_threshold); // aligned at a wrong rotation
    }
}

TEST(match_score_test, result_fields_are_written_as_the_stages_pass)
{
    Rng rng(9);
    GenuinePair pair = genuine_pair(rng, 20);
    Context ctx = matcher_context();
    AlgMatchResult result{};
    result.size = 20;
    // Rotations are reported as 0 to 239, so -7 cannot be mistaken for a result, and finding it
    // afterwards proves that nothing was written.
    result.rotation = -7;
    result.shift_x = result.shift_y = -9;
    // Stage 1 below the threshold: nothing written.
    EXPECT_EQ(score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl, &result, 100000), 0);
    EXPECT_EQ(result.rotation, -7);
    EXPECT_EQ(result.shift_x, -9);
    // Extended form: count and correspondences only when stage 2 passes.
    auto extended = std::make_unique<AlgMatchResult>();
    std::memset(extended.get(), 0, sizeof *extended);
    // The size field selects the form. With the full size the tail with count and the two index
    // lists may be written, so it must never exceed the memory behind the pointer.
    extended->size = (int32_t)sizeof(AlgMatchResult);
    extended->count = 77;
    EXPECT_EQ(score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl, extended.get(), 100000), 0);
    EXPECT_EQ(extended->count, 77);
    int score = score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl, extended.get());
    ASSERT_GT(score, 100);
    ASSERT_GT(extended->count, 5);
    ASSERT_LE(extended->count, 1024);
    int right = 0;
    for (int k = 0; k < extended->count; ++k) {
        // A minutia may occur in several correspondences, but the same combination of first and
        // second index must not be listed twice.
        for (int j = 0; j < k; ++j)
            ASSERT_FALSE(extended->first_index[j] == extended->first_index[k] &&
                         extended->second_index[j] == extended->second_index[k]);
        // The lists hold template indices. Two of them are right when both lead back to the same
        // minutia of the finger, and at least 80 in 100 must be.
        int src = pair.first.source[extended->first_index[k]];
        right += src >= 0 && src == pair.second.source[extended->second_index[k]];
    }
    EXPECT_GE(right * 10, extended->count * 8) << right << " of " << extended->count;
    // The short form never touches the tail.
    AlgMatchResult short_form{};
    // The record has the full length in memory, so a write past the short form would do no damage
    // here but would overwrite the 5.
    short_form.size = 20;
    short_form.count = 5;
    score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl, &short_form);
    EXPECT_EQ(short_form.count, 5);
}

TEST(match_score_test, extended_result_stops_at_1024_correspondences)
{
    // A dense grid matched with itself under raised pair limits: far more
    // than 1024 distinct minutia pairs lie within the endpoint tolerance.
    auto t = blank_template();
    // The even spacing and the equal directions make a pair look like a great many others on the
    // grid, which is what drives the number of correspondences past the end of the lists.
    t->minutia_count = 100;
    for (int i = 0; i < 100; ++i) {
        t->minutia_x[i] = 10 + 8 * (i % 10);
        t->minutia_y[i] = 10 + 8 * (i / 10);
        t->minutia_dir[i] = 0;
    }
    Context ctx = matcher_context();
    ASSERT_EQ(alg_set_param(20003, 1000, ctx.get()), ALG_OK);
    ASSERT_EQ(alg_set_param(20004, 1000, ctx.get()), ALG_OK);
    ASSERT_EQ(alg_set_param(20005, 20, ctx.get()), ALG_OK);
    ASSERT_EQ(alg_set_param(20000, 20, ctx.get()), ALG_OK);
    ASSERT_EQ(alg_set_param(20020, 0, ctx.get()), ALG_OK); // simple counting
    auto extended = std::make_unique<AlgMatchResult>();
    std::memset(extended.get(), 0, sizeof *extended);
    extended->size = (int32_t)sizeof(AlgMatchResult);
    score_of(ctx.get(), *t, *t, extended.get(), 0);
    ASSERT_EQ(extended->count, 1024);
    // Comparing every entry with all earlier ones would take over half a million assertions, so
    // only every 97th is checked against its predecessors.
    for (int k = 1; k < 1024; k += 97)
        for (int j = 0; j < k; ++j)
            ASSERT_FALSE(extended->first_index[j] == extended->first_index[k] &&
                         extended->second_index[j] == extended->second_index[k]);
}

TEST(match_score_test, steady_state_allocates_nothing)
{
    Rng rng(31);
    std::vector<GenuinePair> pairs;
    for (int k = 0; k < 6; ++k)
        pairs.push_back(genuine_pair(rng));
    Context ctx(alg_context_create());
    // The first match is the warm-up: it brings the workspace to the state that later calls reuse.
    // The count is read only after it.
    ASSERT_GT(MatchAlgTemplates(pairs[0].first.tmpl.get(), pairs[0].second.tmpl.get(), ctx.get()), 0);
    long before = alg_alloc_count();
    for (int round = 0; round < 3; ++round)
        for (const auto &p : pairs) {
            MatchAlgTemplates(p.first.tmpl.get(), p.second.tmpl.get(), ctx.get());
            MatchAlgTemplates(p.first.tmpl.get(), pairs[0].second.tmpl.get(), ctx.get());
            // Identification is part of the loop because it works in the same workspace as
            // verification, and switching between the two must not allocate again either.
            ASSERT_EQ(alg_identify_begin(p.first.tmpl.get(), ctx.get()), ALG_OK);
            for (const auto &q : pairs)
                alg_identify_match(q.second.tmpl.get(), nullptr, ctx.get());
            ASSERT_EQ(alg_identify_end(ctx.get()), ALG_OK);
        }
    EXPECT_EQ(alg_alloc_count(), before);
}

// Settings are accepted without regard to what the arithmetic makes of them, so the scoring has to
// cope. A multiplier of 2000000000 leaves the 32-bit range at a raw sum of 2 already, and a length
// tolerance of 1000000 would give weights near 600000 where stored ones stop at 127.
TEST(match_score_test, extreme_settings_stay_in_range)
{
    Rng rng(13);
    GenuinePair pair = genuine_pair(rng, 20);
    static const struct {
        const char *label;
        int code;
        int32_t value;
    } CASES[] = {
        {"length tolerance large", 20000, 1000000}, {"angle tolerance above a half turn", 20001, 200},
        {"weights above 127", 20000, 200},          {"core divisor 0", 20008, 0},
        {"deviation divisor 0", 20011, 0},          {"huge multiplier", 20021, 2000000000},
        {"huge normaliser", 20013, 2000000000},     {"huge core range", 20007, 2000000000},
    };
    for (const auto &k : CASES) {
        SCOPED_TRACE(k.label);
        Context ctx = matcher_context();
        // Core distances are off by default. Without this line the rows for the core divisor and
        // the core range would pass without using their setting.
        ASSERT_EQ(alg_set_param(20019, 1, ctx.get()), ALG_OK);
        ASSERT_EQ(alg_set_param(k.code, k.value, ctx.get()), ALG_OK);
        // The threshold of 0 drives each row through all the stages, so that the extreme value is
        // met wherever it is used.
        int score = score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl, nullptr, 0);
        EXPECT_GE(score, 0);
        // Stored weights stay 1..127, or -1 once taken.
        for (int i = 0; i < ctx->workspace->pair_match_capacity && i < 100; ++i)
            ASSERT_GE(ctx->workspace->pair_matches[i].weight, -1);
    }
}

// The tolerance tests are strict, so a tolerance of 0 refuses even two identical pairs. The row
// with the smallest 32-bit value for both tolerances also covers their sum, which no longer fits
// into 32 bits.
TEST(match_score_test, tolerances_below_one_find_no_pair_matches)
{
    Rng rng(15);
    GenuinePair pair = genuine_pair(rng, 20);
    static const struct {
        const char *label;
        int code;
        int32_t value;
    } CASES[] = {
        {"angle tolerance 0", 20001, 0},      {"angle tolerance negative", 20001, -5},
        {"length tolerance 0", 20000, 0},     {"length tolerance negative", 20000, -3},
        {"both far below", 20001, INT32_MIN},
    };
    for (const auto &k : CASES) {
        SCOPED_TRACE(k.label);
        Context ctx = matcher_context();
        ASSERT_EQ(alg_set_param(k.code, k.value, ctx.get()), ALG_OK);
        if (k.value == INT32_MIN) {
            ASSERT_EQ(alg_set_param(20000, INT32_MIN, ctx.get()), ALG_OK);
        }
        // This call is needed for more than its score: it prepares both sides in the workspace,
        // which compare_pairs then reads directly.
        EXPECT_GE(score_of(ctx.get(), *pair.first.tmpl, *pair.second.tmpl, nullptr, 0), 0);
        AlgWorkspace *ws = ctx->workspace;
        // compare_pairs adds its votes to whatever the histogram holds and does not clear it.
        // Without this line the votes checked below could be those of the match above.
        memset(ws->rotation_histogram, 0, sizeof ws->rotation_histogram);
        // Starting from -1 shows that the count is written even when nothing was found.
        int count = -1;
        EXPECT_EQ(compare_pairs(&ws->first, &ws->second, false, true, ctx.get(), &count), 0);
        EXPECT_EQ(count, 0);
        for (int r = 0; r < 240; ++r)
            ASSERT_EQ(ws->rotation_histogram[r], 0);
    }
}

TEST(match_score_test, zero_divisor_switches_its_term_off)
{
    Rng rng(14);
    GenuinePair pair = genuine_pair(rng, 20);
    // One context has the deviation term switched off, the other has its divisor set to 0. Equal
    // scores show that a divisor of 0 means leaving the term out, not dividing by some substitute
    // value.
    Context off = matcher_context(), zero = matcher_context();
    ASSERT_EQ(alg_set_param(20017, 0, off.get()), ALG_OK);
    ASSERT_EQ(alg_set_param(20011, 0, zero.get()), ALG_OK);
    EXPECT_EQ(score_of(zero.get(), *pair.first.tmpl, *pair.second.tmpl),
              score_of(off.get(), *pair.first.tmpl, *pair.second.tmpl));
}

} // namespace
