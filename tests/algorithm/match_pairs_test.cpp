// The matcher workspace and the pair tables of both sides: capacities and
// growth, the rotation mask, pair features, which pairs each side keeps and
// in which order, distance bounds, core distances and the second side's
// centre.
#include "matching/match_internal.h"

#include "matcher_context.h"
#include "minutiae_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace xq::test;

// The slot belongs to the context's workspace, so the pointer must not be freed and is good only
// while the context lives.
AlgMatchSide *first_slot(AlgContext *ctx)
{
    return &ctx->workspace->first;
}

AlgMatchSide *second_slot(AlgContext *ctx)
{
    return &ctx->workspace->second;
}

// Puts minutiae (x, y, direction) into a slot.
void load(AlgMatchSide *slot, const std::vector<std::array<int, 3>> &minutiae)
{
    // Starting from a blank template leaves the singular points and the block map unset, so a test
    // that needs them writes them into the slot after loading.
    auto t = blank_template();
    t->minutia_count = (int)minutiae.size();
    for (size_t i = 0; i < minutiae.size(); ++i) {
        t->minutia_x[i] = minutiae[i][0];
        t->minutia_y[i] = minutiae[i][1];
        t->minutia_dir[i] = minutiae[i][2];
    }
    // The local template is freed on return, so the slot has to receive its own copy. Loading
    // fills only the template: the pair table still holds the previous contents until a prepare
    // call rebuilds it.
    copy_alg_template(&slot->tmpl, t.get());
}

void load(AlgMatchSide *slot, const AlgTemplate &t)
{
    copy_alg_template(&slot->tmpl, &t);
}

// n minutiae on a jittered grid with the given spacing, 12 to a row.
std::unique_ptr<AlgTemplate> grid(int n, int spacing, uint64_t seed)
{
    // The seed fixes the jitter, so a test gets the same grid, and with it the same pair counts,
    // on each run.
    Rng rng(seed);
    return grid_template(rng, n, {12, spacing, spacing, 3});
}

TEST(match_pairs_test, workspace_starts_with_the_initial_capacities)
{
    // The workspace is made outside any context here, so the test owns it and must release it with
    // match_workspace_free.
    std::unique_ptr<AlgWorkspace, void (*)(AlgWorkspace *)> ws(match_workspace_create(),
                                                               match_workspace_free);
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->candidate_capacity, 2500);
    EXPECT_EQ(ws->sorted_capacity, 2500);
    EXPECT_EQ(ws->histogram_length, 400);
    EXPECT_EQ(ws->pair_match_capacity, 1500);
    EXPECT_EQ(ws->selected_capacity, 800);
    EXPECT_EQ(ws->votes_x_length, 2048);
    EXPECT_EQ(ws->votes_y_length, 2048);
    // Each of the three sides has one bucket for each of the 240 values of rel_a.
    for (const AlgMatchSide *side : {&ws->first, &ws->reverse, &ws->second})
        for (int b = 0; b < 240; ++b) {
            ASSERT_NE(side->buckets[b], nullptr);
            ASSERT_EQ(side->bucket_capacity[b], 40);
        }
}

// The loop needs no upper limit. With n successful allocations granted, creation returns null
// until n reaches the number it needs, and the first success ends the loop.
TEST(match_pairs_test, failed_creation_releases_what_it_took)
{
    // Every allocation of the creation in turn fails; under the sanitizer
    // build a leak would be reported.
    for (long n = 0;; ++n) {
        alg_alloc_fail_after(n);
        AlgWorkspace *ws = match_workspace_create();
        alg_alloc_fail_after(-1);
        if (ws) {
            // The work area, its five lists, three bucket blocks and three
            // vote lists.
            EXPECT_GE(n, 12);
            match_workspace_free(ws);
            break;
        }
    }
}

// The allowed range is half open around 0. For a tolerance of 30 it is 0 to 29 and 210 to 239,
// that is -30 to 29, so bin 30 itself is masked out. A tolerance of 0 allows nothing, 119 leaves
// out only bins 119 and 120, and from 120 on the whole circle is allowed.
TEST(match_pairs_test, rotation_mask_allows_both_ends_of_the_tolerance)
{
    static const struct { int tolerance; int allowed_low, allowed_high; } CASES[] = {
        {30, 30, 210}, {0, 0, 240}, {1, 1, 239}, {119, 119, 121}, {120, 120, 120}, {200, 120, 120},
    };
    Context ctx = matcher_context();
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.tolerance);
        set_rotation_mask(ctx->workspace, c.tolerance);
        for (int r = 0; r < 240; ++r)
            ASSERT_EQ(ctx->workspace->rotation_mask[r], (r < c.allowed_low || r >= c.allowed_high) ? 1 : 0)
                << r;
    }
}

// The reversed record is derived from the forward one without looking at the minutiae again. Here
// it is held against features computed directly with the two ends exchanged.
TEST(match_pairs_test, reversed_features_are_those_of_the_reversed_pair)
{
    Rng rng(7);
    int32_t x[2], y[2], d[2];
    for (int k = 0; k < 2000; ++k) {
        for (int i = 0; i < 2; ++i) {
            x[i] = rng.uniform(0, 400);
            y[i] = rng.uniform(0, 400);
            d[i] = rng.uniform(0, 239);
        }
        // The last two initialisers are index_a and index_b: p runs from minutia 0 to 1, q from 1
        // to 0, and r is filled from p alone.
        AlgPair p{0, 0, 0, 0, 0, 1}, q{0, 0, 0, 0, 1, 0}, r{};
        pair_features(&p, x, y, d);
        pair_features(&q, x, y, d);
        pair_features_reversed(&r, &p);
        ASSERT_EQ(r.line_angle, q.line_angle);
        ASSERT_EQ(r.rel_a, q.rel_a);
        ASSERT_EQ(r.rel_b, q.rel_b);
        // A line has no direction of its own, so its angle is kept within a half turn, 0 to 119.
        // That is why both directions of a pair can share one line angle.
        ASSERT_LT(p.line_angle, 120);
    }
}

TEST(match_pairs_test, pair_features_follow_the_line_direction)
{
    // From (0, 0) to (100, 0) the line runs at 0; minutia a points at 30,
    // b at 200: rel_a = -30 mod 240, rel_b = 120 - 200 mod 240.
    int32_t x[2] = {0, 100}, y[2] = {0, 0}, d[2] = {30, 200};
    AlgPair p{0, 0, 0, 0, 0, 1};
    EXPECT_EQ(pair_features(&p, x, y, d), 1);
    EXPECT_EQ(p.line_angle, 0);
    EXPECT_EQ(p.rel_a, 210);
    EXPECT_EQ(p.rel_b, 160);
    // Downward (+y) is 60; the reversed line would be 180 and folds to 60.
    int32_t x2[2] = {5, 5}, y2[2] = {100, 0};
    AlgPair q{0, 0, 0, 0, 0, 1};
    pair_features(&q, x2, y2, d);
    EXPECT_EQ(q.line_angle, 60);
}

TEST(match_pairs_test, too_few_minutiae_give_empty_tables)
{
    Context ctx = matcher_context();
    for (int n : {0, 1}) {
        SCOPED_TRACE(n);
        load(first_slot(ctx.get()),
             n ? std::vector<std::array<int, 3>>{{50, 50, 0}} : std::vector<std::array<int, 3>>{});
        ASSERT_EQ(prepare_first(ctx.get(), first_slot(ctx.get())), ALG_OK);
        EXPECT_EQ(first_slot(ctx.get())->pair_count, 0);
        EXPECT_EQ(first_slot(ctx.get())->distance_bound, 0);
        copy_alg_template(&second_slot(ctx.get())->tmpl, &first_slot(ctx.get())->tmpl);
        // The bound of 0 is what the empty first side has just produced, so this is the call that
        // a real match with an empty first template would make.
        ASSERT_EQ(prepare_second(ctx.get(), second_slot(ctx.get()), 0, 0), ALG_OK);
        EXPECT_EQ(second_slot(ctx.get())->pair_count, 0);
        // A single minutia is its own bounding box, so the centre falls on it. With no minutiae
        // there is no box and the centre comes out as 5000 in both coordinates.
        EXPECT_EQ(second_slot(ctx.get())->centre_x, n ? 50 : 5000);
        EXPECT_EQ(second_slot(ctx.get())->centre_y, n ? 50 : 5000);
    }
}

TEST(match_pairs_test, few_candidates_are_kept_in_generation_order_both_ways)
{
    Context ctx = matcher_context();
    // Eight minutiae fill part of one row. At a spacing of 60, neighbours and next neighbours lie
    // within the default lengths, at about 60 and 120, while minutiae three steps apart, at about
    // 180, are too far.
    load(first_slot(ctx.get()), *grid(8, 60, 1));
    AlgMatchSide *side = first_slot(ctx.get());
    ASSERT_EQ(prepare_first(ctx.get(), side), ALG_OK);
    // Generation order: i ascending, then j ascending.
    std::vector<std::pair<int, int>> expected;
    const AlgTemplate &t = side->tmpl;
    for (int i = 0; i < t.minutia_count; ++i)
        for (int j = i + 1; j < t.minutia_count; ++j) {
            // The expected list uses the matcher's own rounded length. An exact root could fall on
            // the other side of 50 or 150 for a pair near the limit.
            int d = isqrt_dist(std::abs(t.minutia_x[i] - t.minutia_x[j]), std::abs(t.minutia_y[i] - t.minutia_y[j]));
            if (d >= 50 && d < 150)
                expected.push_back({i, j});
        }
    // This guards the premise of the test. From the keep limit of 350 pairs upwards the table is
    // cut down and ordered by length, and generation order would no longer hold.
    ASSERT_LT((int)expected.size(), 350);
    ASSERT_EQ(side->pair_count, 2 * (int)expected.size());
    int greatest = 0;
    for (size_t k = 0; k < expected.size(); ++k) {
        // Each kept pair takes two neighbouring records, the forward one at 2k and the reversed
        // one at 2k + 1.
        const AlgPair &p = side->pairs[2 * k], &r = side->pairs[2 * k + 1];
        EXPECT_EQ(p.index_a, expected[k].first);
        EXPECT_EQ(p.index_b, expected[k].second);
        EXPECT_EQ(r.index_a, expected[k].second);
        EXPECT_EQ(r.index_b, expected[k].first);
        EXPECT_EQ(r.distance, p.distance);
        EXPECT_EQ(r.rel_a, p.rel_b);
        greatest = std::max(greatest, p.distance);
    }
    // Distances are odd, so the bound is one above the greatest kept.
    EXPECT_EQ(side->distance_bound, greatest + 1);
}

// The grid of 58 minutiae offers more pairs than either limit, so both modes have to choose. The
// limit counts records, two per pair: 350 pairs make 700 records, and search mode 256 brings that
// down to 75 pairs and 150 records.
TEST(match_pairs_test, many_candidates_keep_the_shortest_half_limit)
{
    static const struct { int search_mode, kept; } CASES[] = {{0, 350}, {256, 75}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.search_mode);
        Context ctx = matcher_context();
        ASSERT_EQ(alg_set_param(ALG_PARAM_SEARCH_MODE, c.search_mode, ctx.get()), ALG_OK);
        load(first_slot(ctx.get()), *grid(58, 28, 2));
        AlgMatchSide *side = first_slot(ctx.get());
        ASSERT_EQ(prepare_first(ctx.get(), side), ALG_OK);
        ASSERT_EQ(side->pair_count, 2 * c.kept);
        // Ascending distance; equal distances in reverse generation order.
        for (int k = 1; k < c.kept; ++k) {
            // Only even places are compared, since the odd ones hold the reversed records with the
            // same length.
            const AlgPair &a = side->pairs[2 * (k - 1)], &b = side->pairs[2 * k];
            ASSERT_LE(a.distance, b.distance);
            if (a.distance == b.distance) {
                ASSERT_TRUE(a.index_a > b.index_a || (a.index_a == b.index_a && a.index_b > b.index_b));
            }
        }
        // Nothing shorter was left out.
        int longest = side->pairs[2 * (c.kept - 1)].distance, shorter = 0;
        const AlgTemplate &t = side->tmpl;
        for (int i = 0; i < t.minutia_count; ++i)
            for (int j = i + 1; j < t.minutia_count; ++j) {
                int d = isqrt_dist(std::abs(t.minutia_x[i] - t.minutia_x[j]), std::abs(t.minutia_y[i] - t.minutia_y[j]));
                // This counts candidates strictly shorter than the longest pair kept. If there
                // were more of them than places, at least one would have been dropped in favour of
                // a longer pair.
                shorter += d >= 50 && d < longest;
            }
        EXPECT_LE(shorter, c.kept);
        // Every record is filed under its rel_a exactly once.
        int filed = 0;
        // Forward and reversed records are both filed, so the buckets together hold as many
        // entries as the table has records. A bucket stores places in the table, not copies, and
        // therefore goes out of date when the table is rebuilt.
        for (int b = 0; b < 240; ++b)
            for (int e = 0; e < side->bucket_count[b]; ++e) {
                ASSERT_EQ(side->pairs[side->buckets[b][e]].rel_a, b);
                ++filed;
            }
        EXPECT_EQ(filed, side->pair_count);
    }
}

TEST(match_pairs_test, shortest_length_counts_only_on_the_first_side)
{
    // isqrt_dist(51, 0) = 51; with 20005 = 51 the pair is in the first
    // table (inclusive) and not in the second (strict).
    Context ctx = matcher_context();
    ASSERT_EQ(alg_set_param(20005, 51, ctx.get()), ALG_OK);
    load(first_slot(ctx.get()), {{10, 10, 0}, {61, 10, 0}});
    ASSERT_EQ(prepare_first(ctx.get(), first_slot(ctx.get())), ALG_OK);
    EXPECT_EQ(first_slot(ctx.get())->pair_count, 2);
    EXPECT_EQ(first_slot(ctx.get())->distance_bound, 52);
    copy_alg_template(&second_slot(ctx.get())->tmpl, &first_slot(ctx.get())->tmpl);
    // The bound of 200 lies far above 51, which leaves the shortest length as the reason why the
    // pair is missing here.
    ASSERT_EQ(prepare_second(ctx.get(), second_slot(ctx.get()), 200, 0), ALG_OK);
    EXPECT_EQ(second_slot(ctx.get())->pair_count, 0);
}

TEST(match_pairs_test, second_side_admits_lengths_below_the_bound)
{
    Context ctx = matcher_context();
    load(second_slot(ctx.get()), {{10, 10, 0}, {71, 10, 0}}); // length 61
    // The bound is exclusive: 61 < 62 admits the pair and 61 < 61 does not. The second side stores
    // one record per pair, where the first side stores two, so the expected count is 1.
    static const struct { int bound, pairs; } CASES[] = {{62, 1}, {61, 0}, {0, 0}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.bound);
        ASSERT_EQ(prepare_second(ctx.get(), second_slot(ctx.get()), c.bound, 0), ALG_OK);
        EXPECT_EQ(second_slot(ctx.get())->pair_count, c.pairs);
    }
}

TEST(match_pairs_test, length_tests_admit_every_squared_length_of_a_length)
{
    // isqrt_dist is v (odd) for every squared length from (v - 1)^2 to
    // (v + 1)^2 - 1, and each side's length test is on that value: a pair of
    // the largest odd length below a side's bound is kept whether its
    // squared length lies below v^2 or above it.
    struct Case {
        const char *name;
        int dx, dy;
        int first_pairs;  // first side, lengths 50 .. 149 (20005, 20006)
        int second_pairs; // second side against the bound 62, lengths 51 .. 61
    } const cases[] = {
        {"61 x 0: length 61, squared 3721", 61, 0, 2, 1},
        {"61 x 5: length 61, squared 3746 above 61^2", 61, 5, 2, 1},
        {"62 x 0: length 63", 62, 0, 2, 0},
        {"149 x 0: length 149", 149, 0, 2, 0},
        {"149 x 1: length 149, squared 22202 above 149^2", 149, 1, 2, 0},
        {"149 x 21: length 151, squared 22642", 149, 21, 0, 0},
        {"49 x 1: length 49, squared 2402", 49, 1, 0, 0},
        {"49 x 10: length 51, squared 2501", 49, 10, 2, 1},
    };
    Context ctx = matcher_context();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // For example, 62 x 0 has the squared length 3844 = 62^2, which begins the band of 63, so
        // the second side drops it at the bound 62. 61 x 5 gives 3746, below 3844, and stays at
        // 61. 149 x 21 gives 22642, at or above 150^2 = 22500, so it becomes 151 and the first
        // side drops it as well.
        load(first_slot(ctx.get()), {{10, 10, 0}, {10 + c.dx, 10 + c.dy, 0}});
        ASSERT_EQ(prepare_first(ctx.get(), first_slot(ctx.get())), ALG_OK);
        EXPECT_EQ(first_slot(ctx.get())->pair_count, c.first_pairs);
        load(second_slot(ctx.get()), {{10, 10, 0}, {10 + c.dx, 10 + c.dy, 0}});
        // The bound is given as 62 and not taken from the first side, so the second side's result
        // does not depend on what the first side kept.
        ASSERT_EQ(prepare_second(ctx.get(), second_slot(ctx.get()), 62, 0), ALG_OK);
        EXPECT_EQ(second_slot(ctx.get())->pair_count, c.second_pairs);
    }
}

// A qualifying pair is written before the count is compared with the limit, so a limit of 0 still
// yields one record. A caller must therefore have room for one record whatever limit it passes.
TEST(match_pairs_test, second_side_limit_is_tested_after_the_write)
{
    Context ctx = matcher_context();
    load(second_slot(ctx.get()), *grid(20, 40, 3));
    AlgMatchSide *side = second_slot(ctx.get());
    static const struct { int limit, records; } CASES[] = {{0, 1}, {1, 1}, {5, 5}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(build_second_pairs(side, c.limit, 150, 50), c.records);
    }
    // Generation order, first qualifying pair first.
    int n = build_second_pairs(side, 1400, 150, 50);
    ASSERT_GT(n, 10);
    for (int k = 1; k < n; ++k)
        ASSERT_TRUE(side->pairs[k - 1].index_a < side->pairs[k].index_a ||
                    (side->pairs[k - 1].index_a == side->pairs[k].index_a &&
                     side->pairs[k - 1].index_b < side->pairs[k].index_b));
}

// A core counts only when exactly one singular point has kind 1. Points of kind -1 are passed
// over, and two cores are treated like none, because neither could serve as the reference point.
TEST(match_pairs_test, unique_core_gives_core_distances)
{
    auto t = blank_template();
    static const struct { std::vector<int> kinds; int core; } CASES[] = {
        {{}, -1}, {{-1}, -1}, {{1}, 0}, {{-1, 1}, 1}, {{1, -1, 1}, -1}, {{1, 1}, -1},
    };
    for (const auto &c : CASES) {
        // The template is reused from row to row, so kinds of an earlier row may still stand
        // behind the new ones. The count is what keeps them out.
        t->singular_count = (int)c.kinds.size();
        for (size_t i = 0; i < c.kinds.size(); ++i)
            t->singular_kind[i] = c.kinds[i];
        EXPECT_EQ(find_unique_core(t.get()), c.core);
    }

    Context ctx = matcher_context();
    load(first_slot(ctx.get()), {{10, 10, 0}, {70, 90, 0}});
    AlgMatchSide *side = first_slot(ctx.get());
    side->tmpl.singular_count = 1;
    side->tmpl.singular_x[0] = 10;
    side->tmpl.singular_y[0] = 50;
    side->tmpl.singular_kind[0] = 1;
    ASSERT_EQ(prepare_first(ctx.get(), side), ALG_OK);
    EXPECT_EQ(side->has_core_distances, 0); // 20019 is off by default
    ASSERT_EQ(alg_set_param(20019, 1, ctx.get()), ALG_OK);
    // A changed setting reaches the side only through a new prepare call; the flag and the
    // distances still describe the settings of the last one.
    ASSERT_EQ(prepare_first(ctx.get(), side), ALG_OK);
    EXPECT_EQ(side->has_core_distances, 1);
    EXPECT_EQ(side->core_index, 0);
    // With the core at (10, 50) the minutiae lie (0, 40) and (60, 40) away. The squared lengths
    // 1600 and 5200 give the odd roots 41 and 73.
    EXPECT_EQ(side->core_distance[0], isqrt_dist(0, 40));
    EXPECT_EQ(side->core_distance[1], isqrt_dist(60, 40));
}

// The points are uneven on purpose: the box gives 131 / 2 = 65 and 240 / 2 = 120, while the mean
// of the minutiae would be about 63 and 110.
TEST(match_pairs_test, second_side_centre_is_the_bounding_box_centre)
{
    Context ctx = matcher_context();
    load(second_slot(ctx.get()), {{30, 200, 0}, {101, 40, 0}, {60, 91, 0}});
    ASSERT_EQ(prepare_second(ctx.get(), second_slot(ctx.get()), 150, 0), ALG_OK);
    EXPECT_EQ(second_slot(ctx.get())->centre_x, (30 + 101) / 2);
    EXPECT_EQ(second_slot(ctx.get())->centre_y, (40 + 200) / 2);
}

TEST(match_pairs_test, full_buckets_grow_and_keep_their_records)
{
    // Minutiae on one row, all pointing along it: every pair a -> b has
    // rel_a 0 and every reversed record rel_a 120.
    Context ctx = matcher_context();
    std::vector<std::array<int, 3>> row;
    for (int i = 0; i < 30; ++i)
        row.push_back({10 + 9 * i, 100, 0});
    load(first_slot(ctx.get()), row);
    AlgMatchSide *side = first_slot(ctx.get());
    ASSERT_EQ(prepare_first(ctx.get(), side), ALG_OK);
    // Lengths are multiples of 9, and steps of 6 to 16 minutiae fall within 50 to 149. That makes
    // 24 + 23 + ... + 14 = 209 pairs, fewer than the 350 that may be kept, so this bucket takes
    // 209 records where it began with room for 40.
    ASSERT_GT(side->bucket_count[0], 40);
    // The capacity has to stay above the count, so that the next record can be written before the
    // bucket is looked at again.
    EXPECT_GT(side->bucket_capacity[0], side->bucket_count[0]);
    EXPECT_EQ(side->bucket_count[0] + side->bucket_count[120], side->pair_count);
    for (int e = 0; e < side->bucket_count[0]; ++e)
        ASSERT_EQ(side->pairs[side->buckets[0][e]].rel_a, 0);
}

// Lengths are opened at both ends so that no pair is lost to a length test, which leaves the
// record capacity as the limit. The first side reaches 5000 with 2500 pairs in two directions, the
// second with 5000 pairs in one.
TEST(match_pairs_test, record_capacity_caps_large_pair_limits)
{
    // 110 minutiae give 5995 pairs; raised limits stay within 5000 records.
    Context ctx = matcher_context();
    ASSERT_EQ(alg_set_param(20003, 1000000, ctx.get()), ALG_OK);
    ASSERT_EQ(alg_set_param(20004, 1000000, ctx.get()), ALG_OK);
    ASSERT_EQ(alg_set_param(20006, 100000, ctx.get()), ALG_OK);
    ASSERT_EQ(alg_set_param(20005, 0, ctx.get()), ALG_OK);
    load(first_slot(ctx.get()), *grid(110, 30, 4));
    ASSERT_EQ(prepare_first(ctx.get(), first_slot(ctx.get())), ALG_OK);
    EXPECT_EQ(first_slot(ctx.get())->pair_count, 5000);
    // Candidates are collected before the limit is applied, so their list has to grow past its
    // initial 2500 to hold all 5995.
    EXPECT_GT(ctx->workspace->candidate_capacity, 5995);
    copy_alg_template(&second_slot(ctx.get())->tmpl, &first_slot(ctx.get())->tmpl);
    ASSERT_EQ(prepare_second(ctx.get(), second_slot(ctx.get()), 100000, 0), ALG_OK);
    EXPECT_EQ(second_slot(ctx.get())->pair_count, 5000);
}

TEST(match_pairs_test, compatibility_needs_all_four_ends_within_tolerance)
{
    // The first ends differ by (12, 0) and the second ends by (-12, -12). The comparison is
    // strict: 12 is within a tolerance of 13 but not within one of 12.
    int32_t x1[2] = {100, 200}, y1[2] = {100, 150}, x2[2] = {112, 188}, y2[2] = {100, 138};
    AlgPair p{0, 0, 0, 0, 0, 1}, q{0, 0, 0, 0, 0, 1};
    EXPECT_EQ(pairs_compatible(x1, y1, x2, y2, &p, &q, 13), 1);
    EXPECT_EQ(pairs_compatible(x1, y1, x2, y2, &p, &q, 12), 0);
    // One coordinate is now 13 away while the other three are unchanged, and that alone is enough
    // to refuse the pair.
    y2[1] = 163;
    EXPECT_EQ(pairs_compatible(x1, y1, x2, y2, &p, &q, 13), 0);
}

} // namespace

TEST(match_pairs_test, workspace_tables_give_the_primitives_results)
{
    // Lengths and line directions of pairs come from the workspace's table
    // for short components; every vector of the table's range and beyond
    // its edge gives what isqrt_dist and atan2_240 give.
    Context ctx = matcher_context();
    const AlgWorkspace *ws = ctx->workspace;
    // The range covers both signs, both axes and the zero vector, and the base point keeps every
    // coordinate positive.
    for (int dx = -170; dx <= 170; ++dx)
        for (int dy = -170; dy <= 170; ++dy) {
            ASSERT_EQ(match_line_direction(ws, 300, 200, 300 + dx, 200 + dy),
                      atan2_240(300, 200, 300 + dx, 200 + dy))
                << dx << ", " << dy;
            ASSERT_EQ(match_root2(ws, std::abs(dx), std::abs(dy)), isqrt_dist(std::abs(dx), std::abs(dy)))
                << dx << ", " << dy;
        }
}
