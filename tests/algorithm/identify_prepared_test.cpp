// Prepared candidates: a match of a prepared candidate gives exactly what
// alg_identify_match of its template gives (score, alignment, decision),
// in both search modes and at every match level, when the pair lengths
// change after the preparation, and mixed with unprepared matches in one
// session; and the refusals of preparation and of the match.
#include "alg.h"

#include "context_holder.h"
#include "minutiae_sets.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using namespace xq::test;

// Lets a unique_ptr give the candidate back through alg_candidate_free, the counterpart of
// alg_candidate_prepare.
struct PreparedDeleter {
    void operator()(AlgPreparedCandidate *c) const noexcept { alg_candidate_free(c); }
};
using Prepared = std::unique_ptr<AlgPreparedCandidate, PreparedDeleter>;

// A probe and candidates: impressions of the probe's finger (they reach the
// doubtful window and beyond) among impressions of other fingers.
struct Gallery {
    std::unique_ptr<AlgTemplate> probe;
    std::vector<std::unique_ptr<AlgTemplate>> candidates;
};

Gallery gallery(uint64_t seed, int count)
{
    Rng rng(seed);
    Gallery g;
    MinutiaeFinger finger = make_minutiae_finger(rng);
    g.probe = make_minutiae_impression(finger, {}, rng).tmpl;
    for (int k = 0; k < count; ++k) {
        // Candidates 0, 5, 10 and so on come from the probe's finger, so 150 candidates hold 30 of
        // them. A gallery of one holds just such a candidate.
        const MinutiaeFinger other = k % 5 == 0 ? finger : make_minutiae_finger(rng);
        g.candidates.push_back(make_minutiae_impression(other, random_minutiae_transform(rng), rng).tmpl);
    }
    return g;
}

// The return code and the result of one match, kept together so that two ways of matching can be
// compared as a whole. The comparison leaves out the size field, which is input rather than
// outcome.
struct Outcome {
    int rc = 0;
    AlgMatchResult result{};
    bool operator==(const Outcome &o) const
    {
        return rc == o.rc && result.score == o.result.score && result.rotation == o.result.rotation &&
               result.shift_x == o.result.shift_x && result.shift_y == o.result.shift_y;
    }
};

Outcome match(const AlgTemplate *t, AlgContext *ctx)
{
    Outcome o;
    // The size is filled in by the caller before the match; the overload for prepared candidates
    // does the same.
    o.result.size = 20;
    o.rc = alg_identify_match(t, &o.result, ctx);
    return o;
}

Outcome match(const AlgPreparedCandidate *c, AlgContext *ctx)
{
    Outcome o;
    o.result.size = 20;
    o.rc = alg_identify_match_prepared(c, &o.result, ctx);
    return o;
}

std::vector<Prepared> prepare_all(const Gallery &g, AlgContext *ctx)
{
    std::vector<Prepared> out;
    for (const auto &t : g.candidates) {
        out.emplace_back(alg_candidate_prepare(t.get(), ctx));
        // A failed preparation is reported but its null entry stays in the list, so index k still
        // means the same candidate in both lists. An ASSERT could not be used in a function that
        // returns a value.
        EXPECT_NE(out.back(), nullptr);
    }
    return out;
}

// Every candidate's outcome both ways in one session each.
void expect_same_outcomes(const Gallery &g, const std::vector<Prepared> &prepared, AlgContext *ctx)
{
    std::vector<Outcome> plain, fast;
    ASSERT_EQ(alg_identify_begin(g.probe.get(), ctx), ALG_OK);
    for (const auto &t : g.candidates)
        plain.push_back(match(t.get(), ctx));
    ASSERT_EQ(alg_identify_end(ctx), ALG_OK);
    // The second session starts afresh with the same probe, so the prepared matches cannot profit
    // from what the first one left behind.
    ASSERT_EQ(alg_identify_begin(g.probe.get(), ctx), ALG_OK);
    for (const auto &c : prepared)
        fast.push_back(match(c.get(), ctx));
    ASSERT_EQ(alg_identify_end(ctx), ALG_OK);
    int reachedWindow = 0;
    for (size_t k = 0; k < plain.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(plain[k] == fast[k]) << plain[k].result.score << " vs " << fast[k].result.score;
        // Equal outcomes would prove little if all scores were low. Counting those of at least 20
        // makes sure that some comparisons reach the range where the decision is less simple.
        reachedWindow += plain[k].result.score >= 20;
    }
    EXPECT_GT(reachedWindow, 0);
}

TEST(identify_prepared_test, a_prepared_candidate_matches_as_its_template_does)
{
    const Gallery g = gallery(1, 150);
    for (int mode : {0, 256})
        for (int level : {0, 1, 2}) {
            SCOPED_TRACE(mode);
            SCOPED_TRACE(level);
            // Each of the six combinations gets its own context, and the parameters are set before
            // the preparation, so both steps see the same settings.
            Context ctx = make_context();
            ASSERT_EQ(alg_set_param(ALG_PARAM_SEARCH_MODE, mode, ctx.get()), ALG_OK);
            ASSERT_EQ(alg_set_param(ALG_PARAM_MATCH_LEVEL, level, ctx.get()), ALG_OK);
            expect_same_outcomes(g, prepare_all(g, ctx.get()), ctx.get());
        }
}

TEST(identify_prepared_test, pair_lengths_changed_after_the_preparation)
{
    const Gallery g = gallery(2, 100);
    Context ctx = make_context();
    // The candidates are prepared once, before the loop, and reused under all four settings.
    const std::vector<Prepared> prepared = prepare_all(g, ctx.get());
    struct Case {
        const char *label;
        int32_t min, max;
    } cases[] = {{"a longer shortest pair", 60, 150},
                 {"a shorter longest pair", 50, 120},
                 {"a longer longest pair", 50, 200},
                 {"a shorter shortest pair", 30, 150}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(alg_set_param(20005, c.min, ctx.get()), ALG_OK);
        ASSERT_EQ(alg_set_param(20006, c.max, ctx.get()), ALG_OK);
        expect_same_outcomes(g, prepared, ctx.get());
    }
}

TEST(identify_prepared_test, prepared_and_plain_matches_mix_in_one_session)
{
    const Gallery g = gallery(3, 60);
    Context ctx = make_context();
    // Preparation happens before the session is opened and its results stay usable inside it.
    const std::vector<Prepared> prepared = prepare_all(g, ctx.get());
    std::vector<Outcome> alone;
    // The session stays open across both loops, so the second one also shows that a result does
    // not depend on the matches that came before it.
    ASSERT_EQ(alg_identify_begin(g.probe.get(), ctx.get()), ALG_OK);
    for (const auto &t : g.candidates)
        alone.push_back(match(t.get(), ctx.get()));
    // In reverse order, alternating the two forms.
    for (size_t k = g.candidates.size(); k-- > 0;) {
        SCOPED_TRACE(k);
        // Odd positions use the prepared form and even ones the template. The probe's own finger
        // sits at multiples of 5, so both forms meet it.
        Outcome o = k % 2 ? match(prepared[k].get(), ctx.get()) : match(g.candidates[k].get(), ctx.get());
        EXPECT_TRUE(o == alone[k]);
    }
    ASSERT_EQ(alg_identify_end(ctx.get()), ALG_OK);
}

TEST(identify_prepared_test, a_map_that_reaches_beyond_its_size_is_kept_whole)
{
    Gallery g = gallery(4, 40);
    for (size_t k = 0; k < g.candidates.size(); ++k) {
        AlgTemplate &t = *g.candidates[k];
        // The entry lies beyond the stated width and height of the map but still inside the array.
        // The value differs between the 40 candidates, so a preparation that kept only the stated
        // area could give other results than the template.
        t.block_map[t.map_height + 3][t.map_width + 5] = static_cast<uint8_t>(k % 120);
    }
    Context ctx = make_context();
    expect_same_outcomes(g, prepare_all(g, ctx.get()), ctx.get());
}

TEST(identify_prepared_test, what_cannot_be_prepared)
{
    Gallery g = gallery(5, 1);
    Context ctx = make_context();
    EXPECT_EQ(alg_candidate_prepare(nullptr, ctx.get()), nullptr);
    AlgTemplate &t = *g.candidates[0];
    // The original value is kept and put back, so that the next refusal has the deviation as its
    // only cause.
    const int32_t direction = t.minutia_dir[0];
    t.minutia_dir[0] = 240; // alg_identify_match refuses it
    EXPECT_EQ(alg_candidate_prepare(&t, ctx.get()), nullptr);
    t.minutia_dir[0] = direction;
    t.minutia_dev[0] = 40000;
    EXPECT_EQ(alg_candidate_prepare(&t, ctx.get()), nullptr);
    t.minutia_dev[0] = 10;
    // With both fields back in range the same template is accepted, which shows that the refusals
    // came from those values alone.
    Prepared p(alg_candidate_prepare(&t, ctx.get()));
    ASSERT_NE(p, nullptr);
    EXPECT_GT(alg_candidate_size(p.get()), 0u);
    // The bound is far below the 37908 bytes of a template, so a prepared candidate cannot simply
    // hold a full copy of one.
    EXPECT_LT(alg_candidate_size(p.get()), 8192u);
    EXPECT_EQ(alg_candidate_size(nullptr), 0u);
    alg_candidate_free(nullptr);
}

TEST(identify_prepared_test, match_refusals)
{
    Gallery g = gallery(6, 1);
    Context ctx = make_context();
    Prepared p(alg_candidate_prepare(g.candidates[0].get(), ctx.get()));
    ASSERT_NE(p, nullptr);
    Outcome o;
    // The fields start at 7 so that the zeros checked below can only come from the refused call.
    o.result.score = o.result.rotation = o.result.shift_x = o.result.shift_y = 7;
    o.result.size = 20;
    // No session is open yet. Preparing needed none, but matching does.
    EXPECT_EQ(alg_identify_match_prepared(p.get(), &o.result, ctx.get()), ALG_ERR_SESSION);
    EXPECT_EQ(o.result.score, 0);
    EXPECT_EQ(o.result.rotation, 0);
    ASSERT_EQ(alg_identify_begin(g.probe.get(), ctx.get()), ALG_OK);
    EXPECT_EQ(alg_identify_match_prepared(nullptr, &o.result, ctx.get()), ALG_ERR_NULL_ARG);
    // A null result is accepted: the call still returns its decision and merely has nowhere to
    // write the score.
    EXPECT_GE(alg_identify_match_prepared(p.get(), nullptr, ctx.get()), ALG_NO_MATCH);
    ASSERT_EQ(alg_identify_end(ctx.get()), ALG_OK);
}

} // namespace
