// Identification sessions: the state table, the result codes and the order
// of their tests, what other entry points do while a session is open, and
// the equality of each candidate's score with verification of
// (candidate, probe).
#include "matching/match_internal.h"

#include "context_holder.h"
#include "minutiae_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace xq::test;

// Impressions of one finger, in the order they were generated. The tests use impressions[0] as the
// probe and the later ones as genuine candidates.
struct Finger {
    std::vector<MinutiaeImpression> impressions;
};

// One generator serves the whole call, so the same n, seed and impression count give the same set
// again. The tests rely on this because their expected codes and score levels belong to the seeds
// they pass. The default of two impressions is just enough for a probe and one genuine candidate.
std::vector<Finger> fingers(int n, uint64_t seed, int impressions = 2)
{
    Rng rng(seed);
    std::vector<Finger> out;
    for (int k = 0; k < n; ++k)
        out.push_back({make_minutiae_impressions(make_minutiae_finger(rng), impressions, rng)});
    return out;
}

enum Op { BEGIN, MATCH, END };

// Each row runs on a fresh context, so no session carries over from one row to the next. The probe
// and the candidate are two impressions of one finger, so a match that is allowed returns ALG_OK
// and not ALG_NO_MATCH.
TEST(identify_test, session_state_table)
{
    auto fs = fingers(2, 1);
    const AlgTemplate *probe = fs[0].impressions[0].tmpl.get();
    const AlgTemplate *genuine = fs[0].impressions[1].tmpl.get();
    static const struct { const char *label; std::vector<std::pair<Op, int>> steps; } CASES[] = {
        {"match or end while closed", {{MATCH, ALG_ERR_SESSION}, {END, ALG_ERR_SESSION}}},
        {"open, match, close", {{BEGIN, ALG_OK}, {MATCH, ALG_OK}, {MATCH, ALG_OK}, {END, ALG_OK}}},
        {"closed again after end",
         {{BEGIN, ALG_OK}, {END, ALG_OK}, {MATCH, ALG_ERR_SESSION}, {END, ALG_ERR_SESSION}}},
        {"begin while open", {{BEGIN, ALG_OK}, {BEGIN, ALG_ERR_SESSION}, {MATCH, ALG_OK}, {END, ALG_OK}}},
        {"reopen", {{BEGIN, ALG_OK}, {END, ALG_OK}, {BEGIN, ALG_OK}, {MATCH, ALG_OK}, {END, ALG_OK}}},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        Context ctx(alg_context_create());
        int step = 0;
        for (const auto &s : c.steps) {
            SCOPED_TRACE(step++);
            // A match is given no result record here, which is allowed: the return code alone
            // tells the outcome.
            int rc = s.first == BEGIN   ? alg_identify_begin(probe, ctx.get())
                     : s.first == MATCH ? alg_identify_match(genuine, nullptr, ctx.get())
                                        : alg_identify_end(ctx.get());
            EXPECT_EQ(rc, s.second);
        }
        // Every row must end closed, the refused calls included. In the row that begins twice, the
        // refusal leaves the first session open, as the ALG_OK of the following match and end
        // shows.
        EXPECT_EQ(ctx->session_open, 0);
    }
}

// Several rows pass two faults at once to fix which test comes first: begin with neither probe nor
// context reports the argument, and the same holds for match with neither candidate nor context.
TEST(identify_test, result_codes_in_the_order_of_their_tests)
{
    auto fs = fingers(2, 2);
    const AlgTemplate *probe = fs[0].impressions[0].tmpl.get();
    auto bad = blank_template();
    copy_alg_template(bad.get(), probe);
    // Directions run from 0 to 239, so 300 is out of range. The rest is a copy of a probe that
    // opens a session, which leaves this one value as the reason for ALG_ERR_BAD_VALUE.
    bad->minutia_dir[0] = 300;
    Context closed(alg_context_create()), open(alg_context_create());
    ASSERT_EQ(alg_identify_begin(probe, open.get()), ALG_OK);

    // The calls run while the array is being filled, and a braced list is evaluated from top to
    // bottom, so the row order is part of the test. The row that ends the open session has to stay
    // last, because the match rows above it need that session. The refused begin with the bad
    // probe must come before the rows that expect the closed context to have no session.
    const struct { const char *label; int rc, code; } CASES[] = {
        {"begin: nil probe before the context", alg_identify_begin(nullptr, nullptr), ALG_ERR_NULL_ARG},
        {"begin: no context", alg_identify_begin(probe, nullptr), ALG_ERR_NO_CONTEXT},
        {"begin: open session", alg_identify_begin(probe, open.get()), ALG_ERR_SESSION},
        {"begin: bad probe", alg_identify_begin(bad.get(), closed.get()), ALG_ERR_BAD_VALUE},
        {"match: nil candidate before the context", alg_identify_match(nullptr, nullptr, nullptr),
         ALG_ERR_NULL_ARG},
        {"match: no context", alg_identify_match(probe, nullptr, nullptr), ALG_ERR_NO_CONTEXT},
        {"match: no session", alg_identify_match(probe, nullptr, closed.get()), ALG_ERR_SESSION},
        {"match: bad candidate", alg_identify_match(bad.get(), nullptr, open.get()), ALG_ERR_BAD_VALUE},
        {"match: genuine", alg_identify_match(fs[0].impressions[1].tmpl.get(), nullptr, open.get()), ALG_OK},
        {"match: impostor", alg_identify_match(fs[1].impressions[0].tmpl.get(), nullptr, open.get()),
         ALG_NO_MATCH},
        {"end: no context", alg_identify_end(nullptr), ALG_ERR_NO_CONTEXT},
        {"end: no session", alg_identify_end(closed.get()), ALG_ERR_SESSION},
        {"end: open session", alg_identify_end(open.get()), ALG_OK},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.rc, c.code);
    }
    // The bad probe was the one begin on this context that got past the session test, and it must
    // not leave a session behind.
    EXPECT_EQ(closed->session_open, 0);
}

// The context has no session either, so the call has two faults and leaves at the argument test.
// The zeroed fields show that even this early exit clears the caller's record, so a caller who
// ignores the code does not read an old score.
TEST(identify_test, match_errors_zero_the_result_first)
{
    Context ctx(alg_context_create());
    AlgMatchResult r = poisoned_result();
    EXPECT_EQ(alg_identify_match(nullptr, &r, ctx.get()), ALG_ERR_NULL_ARG);
    EXPECT_EQ(r.score, 0);
    EXPECT_EQ(r.rotation, 0);
    EXPECT_EQ(r.shift_x, 0);
    EXPECT_EQ(r.shift_y, 0);
}

// Each probe meets 24 x 3 = 72 candidates, which makes 1728 comparisons per search mode. The
// candidate is the first argument of alg_verify and the probe the second; swapping them would
// compare a different direction of the match.
TEST(identify_test, score_equals_verification_of_candidate_against_probe)
{
    auto fs = fingers(24, 3, 3);
    for (int mode : {0, 256}) {
        SCOPED_TRACE(mode);
        // Two contexts are needed because a context with an open session refuses alg_verify. Both
        // get the same search mode, and they get it before the first begin, since settings are
        // refused during a session too.
        Context session(alg_context_create()), verify(alg_context_create());
        ASSERT_EQ(alg_set_param(ALG_PARAM_SEARCH_MODE, mode, session.get()), ALG_OK);
        ASSERT_EQ(alg_set_param(ALG_PARAM_SEARCH_MODE, mode, verify.get()), ALG_OK);
        int genuine_seen = 0, two_way_seen = 0;
        for (const Finger &p : fs) {
            const AlgTemplate *probe = p.impressions[0].tmpl.get();
            ASSERT_EQ(alg_identify_begin(probe, session.get()), ALG_OK);
            for (const Finger &c : fs)
                for (const auto &candidate : c.impressions) {
                    AlgMatchResult a = poisoned_result(), b = poisoned_result();
                    int ra = alg_identify_match(candidate.tmpl.get(), &a, session.get());
                    int rb = alg_verify(candidate.tmpl.get(), probe, &b, verify.get());
                    ASSERT_EQ(ra, rb);
                    ASSERT_EQ(a.score, b.score);
                    ASSERT_EQ(a.rotation, b.rotation);
                    ASSERT_EQ(a.shift_x, b.shift_x);
                    ASSERT_EQ(a.shift_y, b.shift_y);
                    // Both loops walk the same vector by reference, so equal addresses mean the
                    // same finger. There are 72 such pairs per mode, of which at least 60 must be
                    // accepted.
                    genuine_seen += &c == &p && ra == ALG_OK;
                    two_way_seen += a.score >= 20 && a.score <= 500;
                }
            ASSERT_EQ(alg_identify_end(session.get()), ALG_OK);
        }
        // Genuine pairs (three per probe, one of them the probe itself) mostly
        // score inside the two-way window; impostors stay below it.
        EXPECT_GE(genuine_seen, 60);
        // Without enough scores from 20 to 500 the equality above could hold merely because most
        // pairs stop early with nothing to compare.
        EXPECT_GT(two_way_seen, 40);
    }
}

// The same candidate is scored before and after a refused begin with another finger's probe. Had
// that begin replaced the stored probe, the second score would compare two different fingers and
// drop.
TEST(identify_test, second_begin_keeps_the_first_probe)
{
    auto fs = fingers(2, 4);
    Context ctx(alg_context_create());
    const AlgTemplate *candidate = fs[0].impressions[1].tmpl.get();
    ASSERT_EQ(alg_identify_begin(fs[0].impressions[0].tmpl.get(), ctx.get()), ALG_OK);
    AlgMatchResult before = poisoned_result(), after = poisoned_result();
    ASSERT_EQ(alg_identify_match(candidate, &before, ctx.get()), ALG_OK);
    EXPECT_EQ(alg_identify_begin(fs[1].impressions[0].tmpl.get(), ctx.get()), ALG_ERR_SESSION);
    ASSERT_EQ(alg_identify_match(candidate, &after, ctx.get()), ALG_OK);
    EXPECT_EQ(after.score, before.score);
    EXPECT_EQ(alg_identify_end(ctx.get()), ALG_OK);
}

TEST(identify_test, open_session_refuses_settings_and_verification)
{
    auto fs = fingers(1, 5);
    Context ctx(alg_context_create());
    ASSERT_EQ(alg_identify_begin(fs[0].impressions[0].tmpl.get(), ctx.get()), ALG_OK);
    // The values are ordinary ones, so the open session is what makes alg_set_param refuse them.
    // Reading a setting stays allowed throughout.
    static const struct { int code; int32_t value; } SETS[] = {
        {ALG_PARAM_THRESHOLD, 10}, {ALG_PARAM_ROTATION, 5}, {ALG_PARAM_SEARCH_MODE, 256}, {20000, 3}, {20014, 0}};
    for (const auto &s : SETS) {
        SCOPED_TRACE(s.code);
        // The two start values differ, so a read that returned ALG_OK without writing would fail
        // the comparison below.
        int32_t before = -1, after = -2;
        ASSERT_EQ(alg_get_param(s.code, &before, ctx.get()), ALG_OK);
        EXPECT_EQ(alg_set_param(s.code, s.value, ctx.get()), ALG_ERR_SESSION);
        ASSERT_EQ(alg_get_param(s.code, &after, ctx.get()), ALG_OK);
        EXPECT_EQ(after, before);
    }
    AlgMatchResult r = poisoned_result();
    // Both templates are valid impressions of one finger, so the session is the reason for the
    // refusal. The result record is cleared all the same.
    EXPECT_EQ(alg_verify(fs[0].impressions[0].tmpl.get(), fs[0].impressions[1].tmpl.get(), &r, ctx.get()),
              ALG_ERR_SESSION);
    EXPECT_EQ(r.score, 0);
    // Freeing the context with the session open is fine.
}

TEST(identify_test, begin_without_memory_opens_no_session)
{
    auto fs = fingers(1, 6);
    Context ctx(alg_context_create());
    // With 0 the very next allocation fails. The context already exists at this point, so the
    // failure falls inside alg_identify_begin.
    alg_alloc_fail_after(0);
    EXPECT_EQ(alg_identify_begin(fs[0].impressions[0].tmpl.get(), ctx.get()), ALG_ERR_NO_MEMORY);
    // A negative count ends the forced failures. It has to come before the second begin, which
    // then succeeds on the same context: a failed begin leaves the context usable.
    alg_alloc_fail_after(-1);
    EXPECT_EQ(ctx->session_open, 0);
    EXPECT_EQ(alg_identify_match(fs[0].impressions[1].tmpl.get(), nullptr, ctx.get()), ALG_ERR_SESSION);
    EXPECT_EQ(alg_identify_begin(fs[0].impressions[0].tmpl.get(), ctx.get()), ALG_OK);
    EXPECT_EQ(alg_identify_match(fs[0].impressions[1].tmpl.get(), nullptr, ctx.get()), ALG_OK);
    EXPECT_EQ(alg_identify_end(ctx.get()), ALG_OK);
}

} // namespace
