// One-to-one verification: result codes and the order of the tests, the
// decision against the threshold, the two-way window and its truncating
// average, MatchAlgTemplates, and failed allocations.
#include "matching/match_internal.h"

#include "context_holder.h"
#include "minutiae_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace xq::test;

// Builds synthetic template pairs from seeded generators, runs alg_verify on them and checks the
// returned code together with the AlgMatchResult. genuine() gives two impressions of one finger,
// impostor() two different fingers. Several tests replace the scoring map through parameters 20021
// (multiplier) and 20022 (offset), in thousandths of a score point, so that the score is known in
// advance and only the threshold or the two-way window decides. Contexts carry parameters and a
// lazily made workspace from call to call, which is why the tests create their own. The allocation
// tests must switch the injected failure off again with -1.
struct Pair {
    MinutiaeImpression a, b;
};

// b at rotation `rotation` relative to a.
Pair genuine(uint64_t seed, int rotation = 20)
{
    // One generator feeds the finger and then both impressions. The braces in the return evaluate
    // left to right, so a is drawn before b and a seed gives the same pair on each run; moving
    // these calls into ordinary function arguments would lose that order.
    Rng rng(seed);
    MinutiaeFinger finger = make_minutiae_finger(rng);
    MinutiaeTransform ta, tb;
    tb.rotation = rotation;
    tb.shift_x = 12;
    tb.shift_y = -9;
    return {make_minutiae_impression(finger, ta, rng), make_minutiae_impression(finger, tb, rng)};
}

Pair impostor(uint64_t seed)
{
    // Both fingers come from one stream, one after the other, so they differ although there is a
    // single seed.
    Rng rng(seed);
    MinutiaeFinger f1 = make_minutiae_finger(rng), f2 = make_minutiae_finger(rng);
    return {make_minutiae_impression(f1, {}, rng), make_minutiae_impression(f2, {}, rng)};
}

int circular_distance(int a, int b)
{
    // Directions wrap at 240 steps to a turn, so the shorter way round counts: 239 and 1 differ by
    // 238, which becomes 240 - 238 = 2.
    int d = std::abs(a - b) % 240;
    return d > 120 ? 240 - d : d;
}

TEST(verify_test, result_codes_in_the_order_of_their_tests)
{
    Pair g = genuine(1), i = impostor(2);
    auto bad_direction = blank_template(), bad_count = blank_template(), bad_map = blank_template(),
         bad_x = blank_template();
    copy_alg_template(bad_direction.get(), g.a.tmpl.get());
    // Directions run from 0 to 239, so 240 is the first value past the end. The rest of the
    // template is a valid copy, leaving this entry as the one reason for refusal.
    bad_direction->minutia_dir[3] = 240;
    bad_count->minutia_count = 1025;
    bad_map->map_width = 129;
    copy_alg_template(bad_x.get(), g.a.tmpl.get());
    bad_x->minutia_x[0] = 40000;
    Context open(alg_context_create());
    // An identification session stays open on this context for the whole table, which is what
    // makes alg_verify answer ALG_ERR_SESSION for it.
    ASSERT_EQ(alg_identify_begin(g.a.tmpl.get(), open.get()), ALG_OK);
    Context ctx(alg_context_create());

    // A null context stands for the default one, so this row relies on no default existing: a test
    // that calls alg_init has to call alg_close before it ends.
    static const AlgContext *const NO_DEFAULT = nullptr;
    const struct {
        const char *label;
        const AlgTemplate *a, *b;
        AlgContext *ctx;
        int code;
    } CASES[] = {
        {"match", g.a.tmpl.get(), g.b.tmpl.get(), ctx.get(), ALG_OK},
        {"no match", i.a.tmpl.get(), i.b.tmpl.get(), ctx.get(), ALG_NO_MATCH},
        {"nil a (before the context)", nullptr, g.b.tmpl.get(), nullptr, ALG_ERR_NULL_ARG},
        {"nil b", g.a.tmpl.get(), nullptr, ctx.get(), ALG_ERR_NULL_ARG},
        {"nil context, no default", g.a.tmpl.get(), g.b.tmpl.get(), const_cast<AlgContext *>(NO_DEFAULT),
         ALG_ERR_NO_CONTEXT},
        {"session open", g.a.tmpl.get(), g.b.tmpl.get(), open.get(), ALG_ERR_SESSION},
        {"direction 240", bad_direction.get(), g.b.tmpl.get(), ctx.get(), ALG_ERR_BAD_VALUE},
        {"1025 minutiae", g.a.tmpl.get(), bad_count.get(), ctx.get(), ALG_ERR_BAD_VALUE},
        {"map width 129", bad_map.get(), g.b.tmpl.get(), ctx.get(), ALG_ERR_BAD_VALUE},
        {"x beyond the coordinate range", bad_x.get(), g.b.tmpl.get(), ctx.get(), ALG_ERR_BAD_VALUE},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AlgMatchResult r = poisoned_result();
        int rc = alg_verify(c.a, c.b, &r, c.ctx);
        EXPECT_EQ(rc, c.code);
        // An error clears score, rotation and shift, while a no match is a normal outcome that
        // keeps its score. MatchAlgTemplates returns just the score, so its 0 cannot tell an error
        // from a pair that scored 0.
        if (rc != ALG_OK && rc != ALG_NO_MATCH) {
            EXPECT_EQ(r.score, 0);
            EXPECT_EQ(r.rotation, 0);
            EXPECT_EQ(r.shift_x, 0);
            EXPECT_EQ(r.shift_y, 0);
            EXPECT_EQ(MatchAlgTemplates(c.a, c.b, c.ctx), 0);
        } else {
            EXPECT_EQ(MatchAlgTemplates(c.a, c.b, c.ctx), r.score);
            EXPECT_EQ(rc == ALG_OK, r.score > 47);
        }
        EXPECT_EQ(alg_verify(c.a, c.b, nullptr, c.ctx), c.code); // a nil result is fine
    }
    // Ending the session still succeeds, so the refused verifications did not close it.
    EXPECT_EQ(alg_identify_end(open.get()), ALG_OK);
}

TEST(verify_test, default_context_serves_a_nil_context)
{
    Pair g = genuine(3);
    ASSERT_EQ(alg_init(), 0);
    AlgMatchResult r = poisoned_result();
    EXPECT_EQ(alg_verify(g.a.tmpl.get(), g.b.tmpl.get(), &r, nullptr), ALG_OK);
    EXPECT_GT(r.score, 100);
    EXPECT_EQ(MatchAlgTemplates(g.a.tmpl.get(), g.b.tmpl.get(), nullptr), r.score);
    // Has to be reached even when a check above fails, hence EXPECT rather than ASSERT after
    // alg_init; a default context left behind would break the null context row of the result code
    // test.
    EXPECT_EQ(alg_close(), 0);
}

TEST(verify_test, score_equal_to_the_threshold_is_no_match)
{
    // Multiplier 0 makes every stage and the final score 120, so only the
    // decision depends on the threshold (stages pass at equality).
    Pair g = genuine(4);
    // The decision is strict: 120 against 120 passes the stages but is no match, against 119 it is
    // a match. At 121 the stages already fail, so the score drops to 0 instead of staying 120.
    static const struct { int threshold, code; } CASES[] = {
        {120, ALG_NO_MATCH}, {119, ALG_OK}, {121, ALG_NO_MATCH}, {47, ALG_OK}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.threshold);
        Context ctx(alg_context_create());
        ASSERT_EQ(alg_set_param(20021, 0, ctx.get()), ALG_OK);
        // The offset is 119500, which comes out as a score of 120; the 500 taken off allows for
        // the rounding in the map.
        ASSERT_EQ(alg_set_param(20022, 120 * 1000 - 500, ctx.get()), ALG_OK);
        ASSERT_EQ(alg_set_param(ALG_PARAM_THRESHOLD, c.threshold, ctx.get()), ALG_OK);
        AlgMatchResult r = poisoned_result();
        EXPECT_EQ(alg_verify(g.a.tmpl.get(), g.b.tmpl.get(), &r, ctx.get()), c.code);
        EXPECT_EQ(r.score, c.threshold > 120 ? 0 : 120);
    }
}

TEST(verify_test, both_orders_accept_a_genuine_pair)
{
    for (uint64_t seed = 10; seed < 30; ++seed) {
        SCOPED_TRACE(seed);
        Pair g = genuine(seed, 25);
        // Parameters stay at their defaults, and both orders share one context, so the second call
        // runs on the workspace the first one made.
        Context ctx(alg_context_create());
        EXPECT_EQ(alg_verify(g.a.tmpl.get(), g.b.tmpl.get(), nullptr, ctx.get()), ALG_OK);
        EXPECT_EQ(alg_verify(g.b.tmpl.get(), g.a.tmpl.get(), nullptr, ctx.get()), ALG_OK);
    }
}

// With multiplier 0 every stage and the final score map to the constant
// `score`; the rotation left in the result tells which direction ran last
// (a onto b first, then b onto a).
TEST(verify_test, two_way_window_includes_both_ends)
{
    Pair g = genuine(5, 20);
    static const struct { int score; bool second_direction; } CASES[] = {
        {19, false}, {20, true}, {21, true}, {499, true}, {500, true}, {501, false}, {0, false}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.score);
        Context ctx(alg_context_create());
        // With the default threshold of 47 a constant of 19 or 20 would fail in the stages and
        // never reach the window. Threshold 0 lets them through; the constant 0 is still no match,
        // because 0 is not greater than 0.
        ASSERT_EQ(alg_set_param(ALG_PARAM_THRESHOLD, 0, ctx.get()), ALG_OK);
        ASSERT_EQ(alg_set_param(20021, 0, ctx.get()), ALG_OK);
        ASSERT_EQ(alg_set_param(20022, c.score * 1000 - 500, ctx.get()), ALG_OK);
        AlgMatchResult r = poisoned_result();
        EXPECT_EQ(alg_verify(g.a.tmpl.get(), g.b.tmpl.get(), &r, ctx.get()), c.score > 0 ? ALG_OK : ALG_NO_MATCH);
        EXPECT_EQ(r.score, c.score);
        // Matching a onto b finds the rotation of 20, the reverse direction finds its inverse, 240
        // - 20 = 220. The circular distance allows an error of 2 steps across the wrap.
        EXPECT_LE(circular_distance(r.rotation, c.second_direction ? 220 : 20), 2) << r.rotation;
    }
}

// The raw sums of both directions, made visible by the map 1000 R / 1000.
void raw_sums(const Pair &p, int *first_direction, int *second_direction)
{
    Context ctx(alg_context_create());
    alg_set_param(ALG_PARAM_THRESHOLD, 0, ctx.get());
    alg_set_param(20021, 1000, ctx.get());
    alg_set_param(20022, -500, ctx.get());
    // Raises the lower end of the two-way window far above its upper end of 500, so each call
    // below returns the sum of a single direction and not an average.
    alg_set_param(20014, 1 << 30, ctx.get()); // no second direction
    *first_direction = MatchAlgTemplates(p.a.tmpl.get(), p.b.tmpl.get(), ctx.get());
    *second_direction = MatchAlgTemplates(p.b.tmpl.get(), p.a.tmpl.get(), ctx.get());
}

TEST(verify_test, two_way_average_truncates)
{
    // A pair whose directions differ; coefficients chosen so the first
    // direction scores 47 and the second 48.
    for (uint64_t seed = 40;; ++seed) {
        // Bounds the otherwise endless search; the first seed with usable sums finishes the test
        // through the return at the end of the loop.
        ASSERT_LT(seed, 80u) << "no pair with different directions";
        Pair p = genuine(seed, 15);
        int r1, r2;
        raw_sums(p, &r1, &r2);
        // Equal sums would make delta 0 and the division below undefined.
        if (r1 == r2 || r1 <= 0 || r2 <= 0)
            continue;
        // Swapping the templates swaps the directions too, so the sums must be swapped with them.
        // Afterwards r1 is the smaller and delta is positive.
        if (r1 > r2) {
            std::swap(p.a, p.b);
            std::swap(r1, r2);
        }
        // Rounds 1000 / delta up, so the gap between the sums becomes at least one whole score
        // point. For r1 = 200 and r2 = 203, m = 1002 / 3 = 334 and the offset is 46500 - 66800 =
        // -20300; the directions then map to 46500 and 47502, which score 47 and 48.
        int delta = r2 - r1, m = (1000 + delta - 1) / delta;
        int offset = 47000 - 500 - m * r1;
        Context ctx(alg_context_create());
        ASSERT_EQ(alg_set_param(20021, m, ctx.get()), ALG_OK);
        ASSERT_EQ(alg_set_param(20022, offset, ctx.get()), ALG_OK);
        ASSERT_EQ(alg_set_param(20014, 1 << 30, ctx.get()), ALG_OK);
        ASSERT_EQ(MatchAlgTemplates(p.a.tmpl.get(), p.b.tmpl.get(), ctx.get()), 47);
        ASSERT_EQ(MatchAlgTemplates(p.b.tmpl.get(), p.a.tmpl.get(), ctx.get()), 48);
        // Brings 47 back inside the window, so both directions run: (47 + 48) / 2 = 95 / 2 = 47,
        // which is not above the default threshold of 47. Rounding up would give 48 and a match.
        ASSERT_EQ(alg_set_param(20014, 20, ctx.get()), ALG_OK);
        AlgMatchResult r = poisoned_result();
        EXPECT_EQ(alg_verify(p.a.tmpl.get(), p.b.tmpl.get(), &r, ctx.get()), ALG_NO_MATCH);
        EXPECT_EQ(r.score, 47);
        return;
    }
}

TEST(verify_test, failed_workspace_creation_reports_no_memory)
{
    Pair g = genuine(6);
    Context ctx(alg_context_create());
    // Places the failure at the first allocation and at three later ones. The context is shared by
    // the rounds, which works because ctx->workspace stays null after a failure and the next call
    // starts creation afresh.
    for (long n : {0L, 1L, 7L, 11L}) {
        SCOPED_TRACE(n);
        alg_alloc_fail_after(n);
        AlgMatchResult r = poisoned_result();
        EXPECT_EQ(alg_verify(g.a.tmpl.get(), g.b.tmpl.get(), &r, ctx.get()), ALG_ERR_NO_MEMORY);
        alg_alloc_fail_after(-1);
        EXPECT_EQ(r.score, 0);
        EXPECT_EQ(ctx->workspace, nullptr);
    }
    EXPECT_EQ(alg_verify(g.a.tmpl.get(), g.b.tmpl.get(), nullptr, ctx.get()), ALG_OK);
}

TEST(verify_test, list_that_cannot_grow_reports_no_memory_and_leaves_the_workspace_usable)
{
    // 100 minutiae with every pair a candidate: the candidate list (2500)
    // must grow while the first side (verify's second template) is prepared.
    Rng rng(8);
    auto dense = grid_template(rng, 100, {10, 25, 30, 5});
    Pair g = genuine(7);
    auto run = [&](AlgContext *ctx, AlgMatchResult *r) { return alg_verify(g.a.tmpl.get(), dense.get(), r, ctx); };
    // Two contexts with equal parameters: ctx goes through the failure, fresh does not and
    // supplies the expected outcome.
    Context fresh(alg_context_create()), ctx(alg_context_create());
    for (AlgContext *c : {fresh.get(), ctx.get()}) {
        // Together these two settings admit every pair as a candidate. Even counted once, 100
        // minutiae give 100 * 99 / 2 = 4950 pairs, well over 2500.
        ASSERT_EQ(alg_set_param(20006, 10000, c), ALG_OK);
        ASSERT_EQ(alg_set_param(20005, 0, c), ALG_OK);
    }
    // The workspace has to exist before allocations start failing; otherwise the failure would hit
    // its creation and not the growth of the list.
    ASSERT_EQ(alg_verify(g.a.tmpl.get(), g.b.tmpl.get(), nullptr, ctx.get()), ALG_OK); // workspace made
    alg_alloc_fail_after(0);
    AlgMatchResult r = poisoned_result();
    EXPECT_EQ(run(ctx.get(), &r), ALG_ERR_NO_MEMORY);
    alg_alloc_fail_after(-1);
    EXPECT_EQ(r.score, 0);
    AlgMatchResult again = poisoned_result(), expected = poisoned_result();
    int rc = run(ctx.get(), &again);
    // The code for this artificial template is not fixed here; what matters is that it equals that
    // of the undisturbed context.
    EXPECT_EQ(rc, run(fresh.get(), &expected));
    EXPECT_EQ(again.score, expected.score);
    EXPECT_EQ(alg_verify(g.a.tmpl.get(), g.b.tmpl.get(), nullptr, ctx.get()), ALG_OK);
}

} // namespace
