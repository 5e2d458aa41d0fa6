// One-to-one verification: the own stage's rules on the algorithm context
// (with chosen library scores), and the two stages with the rebuild of a
// learned registration template driven by chosen verdicts.
#include "one_to_one_verification.h"

#include "control_template.h"
#include "engine_error.h"

#include "control_template_samples.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace xq;
using xq::test::Bytes;
using xq::test::feature_bytes;
using xq::test::packed_template;
using xq::test::with_vendor_block;

// Length in bytes of one vendor feature set. Both the bare sets and the vendor blocks built below
// use it, and SplitTemplate and VerifyParts are given the same value.
const int32_t MAX_LEN = 600;

// Owns one algorithm context and frees it on scope exit, including when an ASSERT leaves the test
// early. It must not be copied, because both copies would free the same context.
struct ContextHolder {
    AlgContext *ctx = alg_context_create();
    ~ContextHolder() { alg_context_free(ctx); }
};

int32_t param(AlgContext *ctx, int code)
{
    // Starting at -1 keeps a value that was never written from passing for a real level or mode of
    // 0.
    int32_t v = -1;
    alg_get_param(code, &v, ctx);
    return v;
}

// Acceptance compares the raw library score with ten times the threshold, while the reported score
// is the library score divided by ten, rounded down. With threshold 15, a library score of 150 is
// accepted as 15 and 149 is rejected as 14.
TEST(one_to_one_verification_test, the_own_stage_accepts_from_threshold_times_ten)
{
    ContextHolder c;
    const Bytes a = packed_template(1, 26), b = packed_template(2, 29, 0);
    struct Case {
        int32_t libraryScore, threshold, accepted, score;
    } cases[] = {{100, 10, 1, 10}, {99, 10, 0, 9}, {95, 10, 0, 9},     {150, 15, 1, 15},
                 {149, 15, 0, 14}, {0, 1, 0, 0},   {1000, 100, 1, 100}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.libraryScore);
        int32_t score = -1;
        // This scorer stands in for the library matcher and ignores the templates, so the table
        // alone decides the score.
        auto scorer = [&](const AlgTemplate &, const AlgTemplate &, AlgContext *) { return k.libraryScore; };
        EXPECT_EQ(
            MatchOwnTemplates(c.ctx, a.data(), a.size(), b.data(), b.size(), k.threshold, score, scorer),
            k.accepted);
        EXPECT_EQ(score, k.score);
    }
}

TEST(one_to_one_verification_test, templates_without_block_rows_match_at_level_1_and_the_level_goes_back_to_0)
{
    ContextHolder c;
    const Bytes rows = packed_template(3, 26, 1, true), bare = packed_template(4, 29, 0, false);
    struct Case {
        const char *label;
        const Bytes &reg, &ver;
        // 0 means the match leaves the level as it found it; 1 means the match forces level 1.
        int32_t during;
    } cases[] = {{"both with rows", rows, rows, 0},
                 {"registration without rows", bare, rows, 1},
                 {"verification without rows", rows, bare, 1},
                 {"neither with rows", bare, bare, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        // Mode and level start at values the match should not leave behind, so the checks below
        // can tell a real reset from a setting nobody touched.
        alg_set_param(ALG_PARAM_SEARCH_MODE, 256, c.ctx);
        alg_set_param(ALG_PARAM_MATCH_LEVEL, 2, c.ctx);
        int32_t level = -1, mode = -1, score = 0;
        // The settings are read inside the scorer because they hold only while the match runs; by
        // the time MatchOwnTemplates returns they have been reset.
        auto scorer = [&](const AlgTemplate &, const AlgTemplate &, AlgContext *ctx) {
            level = param(ctx, ALG_PARAM_MATCH_LEVEL);
            mode = param(ctx, ALG_PARAM_SEARCH_MODE);
            return 50;
        };
        MatchOwnTemplates(c.ctx, k.reg.data(), k.reg.size(), k.ver.data(), k.ver.size(), 10, score, scorer);
        // A level left at 2 by someone else stays during a match with rows.
        EXPECT_EQ(level, k.during == 0 ? 2 : 1);
        EXPECT_EQ(mode, 0);
        // Both settings end at 0 and do not return to the 256 and 2 set before the call. A caller
        // that needs other values has to set them again after each match.
        EXPECT_EQ(param(c.ctx, ALG_PARAM_MATCH_LEVEL), 0);
        EXPECT_EQ(param(c.ctx, ALG_PARAM_SEARCH_MODE), 0);
    }
}

TEST(one_to_one_verification_test, the_own_stage_gives_the_library_score_of_registration_then_verification)
{
    // The expected score is computed on a second context, so nothing the tested call leaves in its
    // own context can influence it.
    ContextHolder c, reference;
    for (uint64_t seed : {5, 6, 7}) {
        SCOPED_TRACE(seed);
        const Bytes reg = packed_template(seed, 26), ver = packed_template(seed + 10, 29, 0);
        auto r = std::make_unique<AlgTemplate>(), v = std::make_unique<AlgTemplate>();
        ASSERT_TRUE(UnpackAnyTemplate(reg.data(), reg.size(), *r));
        ASSERT_TRUE(UnpackAnyTemplate(ver.data(), ver.size(), *v));
        // Registration is the first argument and verification the second. This fixes the order in
        // which MatchOwnTemplates has to hand the pair to the library.
        const int32_t s = MatchAlgTemplates(r.get(), v.get(), reference.ctx);
        int32_t score = -1;
        // Threshold 1 means acceptance from a library score of 10, hence s >= 10. No scorer is
        // passed here, so the real library matcher runs.
        EXPECT_EQ(MatchOwnTemplates(c.ctx, reg.data(), reg.size(), ver.data(), ver.size(), 1, score),
                  s >= 10);
        EXPECT_EQ(score, s / 10);
    }
    // The same template scores high against itself.
    const Bytes t = packed_template(8, 26);
    int32_t score = 0;
    EXPECT_EQ(MatchOwnTemplates(c.ctx, t.data(), t.size(), t.data(), t.size(), 10, score), 1);
}

TEST(one_to_one_verification_test, the_older_body_is_matched_like_any_other)
{
    ContextHolder c;
    xq::test::ExchangeFeatures f;
    const Bytes older = xq::test::encode_older_body(*f.fp, f.sg, 1, 24);
    ASSERT_FALSE(older.empty());
    int32_t seen = -1, score = 0;
    auto scorer = [&](const AlgTemplate &reg, const AlgTemplate &, AlgContext *) {
        // Capturing the minutia count shows that the older body was really unpacked before
        // scoring: the scorer has to see the three minutiae of the sample.
        seen = reg.minutia_count;
        return 120;
    };
    EXPECT_EQ(
        MatchOwnTemplates(c.ctx, older.data(), older.size(), older.data(), older.size(), 10, score, scorer),
        1);
    EXPECT_EQ(seen, 3);
}

TEST(one_to_one_verification_test, templates_that_do_not_unpack_score_nothing)
{
    ContextHolder c;
    const Bytes good = packed_template(9, 26), hostile = {0x9a, 0xca, 1, 0xff, 0xff, 0, 0};
    bool called = false;
    auto scorer = [&](const AlgTemplate &, const AlgTemplate &, AlgContext *) {
        called = true;
        return 500;
    };
    // The score starts at -1, so the 0 expected below must have been written by the failing call.
    int32_t score = -1;
    EXPECT_EQ(
        MatchOwnTemplates(c.ctx, good.data(), good.size(), hostile.data(), hostile.size(), 10, score, scorer),
        0);
    EXPECT_EQ(score, 0);
    EXPECT_FALSE(called);
    // A null context gives a plain rejection even though both templates are good.
    EXPECT_EQ(MatchOwnTemplates(nullptr, good.data(), good.size(), good.data(), good.size(), 10, score), 0);
}

// ---- both stages ----

struct Vendor {
    // By default the vendor accepts at level 2 and learns nothing. The tables below initialise by
    // position, so {0, 2} means decision 0 at level 2 and the field order has to stay.
    int32_t decision = 1;
    uint32_t level = 2;
    int32_t changed = 0;
    bool raises = false;
    int calls = 0;
    // These stay at -1 until the first call, then hold the arguments of the latest one.
    int32_t regLength = -1, verLength = -1, learning = -1;

    VendorVerifier verifier()
    {
        // The returned function keeps a pointer to this Vendor, so the object must stay alive and
        // in place for as long as the function can be called.
        return
            [this](int32_t rl, uint8_t *reg, int32_t vl, const uint8_t *, int32_t learn, VendorVerdict &v) {
                ++calls;
                regLength = rl, verLength = vl, learning = learn;
                // A failing call is still counted and its arguments recorded, but neither the
                // features nor the verdict are touched.
                if (raises)
                    return false;
                // Learning is imitated by adding 1 to each registration byte in place, with 255
                // wrapping to 0. The tests build their expected bytes with ++b on uint8_t, which
                // wraps the same way.
                if (changed)
                    for (int32_t i = 0; i < rl; ++i)
                        reg[i] = static_cast<uint8_t>(reg[i] + 1); // the learned features
                v.decision = decision;
                v.achievedLevel = level;
                v.changed = changed;
                return true;
            };
    }
};

// An own stage that answers a chosen score against threshold 10.
OwnStage own_scoring(int32_t libraryScore, int *calls = nullptr)
{
    // The threshold of 10 is built in: library score 95 gives score 9 and a rejection, 100 gives
    // 10 and an acceptance. The counter is optional and has to outlive the returned function.
    return [libraryScore, calls](const uint8_t *, size_t, const uint8_t *, size_t, int32_t &score) {
        if (calls)
            ++*calls;
        score = libraryScore / 10;
        return libraryScore >= 100 ? 1 : 0;
    };
}

TemplateParts split(const Bytes &t)
{
    return SplitTemplate(t.data(), t.size(), MAX_LEN);
}

const Bytes OWN = packed_template(12, 26);
const Bytes REG_FEATURES = feature_bytes(MAX_LEN, 3), VER_FEATURES = feature_bytes(MAX_LEN, 9);
// These are built from the constants above, which works because globals within one source file are
// initialised in order of definition. Keep them below OWN and the feature sets.
const Bytes REG_BOTH = with_vendor_block(OWN, REG_FEATURES), VER_BOTH = with_vendor_block(OWN, VER_FEATURES);

// The own stage goes first and its acceptance ends the verification. The vendor is asked only if
// both sides have vendor features, and its level must reach the security value. Vendor acceptance
// reports 10: library score 95 alone gives 9, but 10 once the vendor accepts. Bare sets skip the
// own stage, so its 500 is never used.
TEST(one_to_one_verification_test, stage_decisions)
{
    struct Case {
        const char *label;
        Bytes reg, ver;
        int32_t ownScore;
        Vendor vendor;
        int32_t security;
        bool accepted;
        int32_t verScore;
        int ownCalls, vendorCalls;
    } cases[] = {
        {"own acceptance at exactly 10 x threshold: no vendor stage",
         REG_BOTH,
         VER_BOTH,
         100,
         {},
         1,
         true,
         10,
         1,
         0},
        {"own 95 and no vendor parts", OWN, OWN, 95, {}, 1, false, 9, 1, 0},
        {"registration own-only: own stage only", OWN, VER_BOTH, 95, {}, 1, false, 9, 1, 0},
        {"verification own-only: own stage only", REG_BOTH, OWN, 95, {}, 1, false, 9, 1, 0},
        {"own rejection, vendor acceptance", REG_BOTH, VER_BOTH, 95, {}, 1, true, 10, 1, 1},
        {"vendor level 1 against security 2", REG_BOTH, VER_BOTH, 95, {1, 1}, 2, false, 9, 1, 1},
        {"vendor level 1 against security 1", REG_BOTH, VER_BOTH, 95, {1, 1}, 1, true, 10, 1, 1},
        {"vendor level 0 against security 0", REG_BOTH, VER_BOTH, 95, {1, 0}, 0, true, 10, 1, 1},
        {"vendor decision 0", REG_BOTH, VER_BOTH, 95, {0, 2}, 1, false, 9, 1, 1},
        {"bare sets: vendor only", REG_FEATURES, VER_FEATURES, 500, {}, 1, true, 10, 0, 1},
        {"bare sets, vendor rejection: no score", REG_FEATURES, VER_FEATURES, 500, {0, 2}, 1, false, 0, 0, 1},
    };
    // The reference is not const because the verifier counts its calls in the case's own Vendor.
    for (Case &k : cases) {
        SCOPED_TRACE(k.label);
        // The registration parts are writable because the vendor may learn into them; the
        // verification parts stay const.
        TemplateParts reg = split(k.reg);
        const TemplateParts ver = split(k.ver);
        int ownCalls = 0;
        VerifyOutcome out;
        VerifyParts(reg, ver, MAX_LEN, own_scoring(k.ownScore, &ownCalls), k.vendor.verifier(), true,
                    k.security, out);
        EXPECT_EQ(out.accepted, k.accepted);
        EXPECT_EQ(out.verScore, k.verScore);
        EXPECT_FALSE(out.regFeatureChanged);
        EXPECT_FALSE(out.rebuilt);
        EXPECT_EQ(ownCalls, k.ownCalls);
        EXPECT_EQ(k.vendor.calls, k.vendorCalls);
    }
}

TEST(one_to_one_verification_test, the_vendor_is_given_the_feature_length_and_the_learning_flag)
{
    for (bool learning : {true, false}) {
        SCOPED_TRACE(learning);
        Vendor v;
        TemplateParts reg = split(REG_BOTH);
        VerifyOutcome out;
        // An own score of 0 is a rejection, which is what lets the vendor stage run.
        VerifyParts(reg, split(VER_BOTH), MAX_LEN, own_scoring(0), v.verifier(), learning, 1, out);
        EXPECT_EQ(v.regLength, MAX_LEN);
        EXPECT_EQ(v.verLength, MAX_LEN);
        EXPECT_EQ(v.learning, learning ? 1 : 0);
    }
}

TEST(one_to_one_verification_test, a_learned_registration_is_the_own_part_and_the_masked_learned_block)
{
    // This repeats on the plain features what the vendor does to the registration, giving the
    // expected content of the rebuilt block.
    Bytes learned = REG_FEATURES;
    for (uint8_t &b : learned)
        ++b;
    // With learning off the vendor may still report an update.
    for (bool learning : {true, false}) {
        SCOPED_TRACE(learning);
        Vendor v;
        v.changed = 1;
        TemplateParts reg = split(REG_BOTH);
        VerifyOutcome out;
        VerifyParts(reg, split(VER_BOTH), MAX_LEN, own_scoring(50), v.verifier(), learning, 1, out);
        EXPECT_TRUE(out.accepted);
        EXPECT_TRUE(out.regFeatureChanged);
        ASSERT_TRUE(out.rebuilt);
        ASSERT_TRUE(out.regTemplate.is_bytes());
        // The own part comes back byte for byte, with the learned features packed around it
        // exactly as with_vendor_block does for a fresh template.
        EXPECT_EQ(*out.regTemplate.bytes(), with_vendor_block(OWN, learned));
    }
}

TEST(one_to_one_verification_test, a_learned_bare_set_stays_bare)
{
    Vendor v;
    v.changed = 1;
    TemplateParts reg = split(REG_FEATURES);
    VerifyOutcome out;
    VerifyParts(reg, split(VER_FEATURES), MAX_LEN, own_scoring(0), v.verifier(), true, 1, out);
    Bytes learned = REG_FEATURES;
    for (uint8_t &b : learned)
        ++b;
    ASSERT_TRUE(out.rebuilt);
    // With no own part to join, the rebuilt template is just the learned features.
    EXPECT_EQ(*out.regTemplate.bytes(), learned);
}

TEST(one_to_one_verification_test, an_update_without_acceptance_rebuilds_nothing)
{
    Vendor v;
    v.changed = 1;
    // The vendor still alters the registration bytes and reports a change, so it is the refused
    // decision alone that keeps the outcome flags false.
    v.decision = 0;
    TemplateParts reg = split(REG_BOTH);
    VerifyOutcome out;
    VerifyParts(reg, split(VER_BOTH), MAX_LEN, own_scoring(0), v.verifier(), true, 1, out);
    EXPECT_FALSE(out.accepted);
    EXPECT_FALSE(out.regFeatureChanged);
    EXPECT_FALSE(out.rebuilt);
}

TEST(one_to_one_verification_test, a_vendor_stage_that_cannot_run_raises_and_keeps_the_own_score)
{
    struct Case {
        const char *label;
        bool ready;
    } cases[] = {{"the matcher is not ready", false}, {"the call raises", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        Vendor v;
        v.raises = true;
        v.changed = 1;
        TemplateParts reg = split(REG_BOTH);
        VerifyOutcome out;
        // An empty VendorVerifier stands for a matcher that is not ready. The outcome is an output
        // argument, so what the own stage stored before the exception can still be read: 95 / 10
        // is 9.
        EXPECT_THROW(VerifyParts(reg, split(VER_BOTH), MAX_LEN, own_scoring(95),
                                 k.ready ? v.verifier() : VendorVerifier(), true, 1, out),
                     EngineError);
        EXPECT_EQ(out.verScore, 9);
        EXPECT_FALSE(out.accepted);
        EXPECT_FALSE(out.rebuilt);
    }
}

} // namespace
