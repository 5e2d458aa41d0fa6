// compare_pairs, stage 1 of the match score: its run filter reads the
// second side's run as 8-bit length and rel_b keys when every length fits,
// and as 16-bit lengths otherwise. Both readings find the same pair matches,
// in the same order, with the same weights, histogram and raw sum.
#include "matching/match_internal.h"

#include "matcher_context.h"
#include "minutiae_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using namespace xq::test;

struct Stage1 {
    int64_t raw = 0;
    int count = 0;
    std::vector<int> matches; // weight, second, first of each in turn
    std::vector<int64_t> histogram;
};

Stage1 stage1(AlgContext *ctx, bool core_on, bool deviation_on)
{
    AlgWorkspace *ws = ctx->workspace;
    memset(ws->rotation_histogram, 0, sizeof ws->rotation_histogram);
    Stage1 s;
    s.raw = compare_pairs(&ws->first, &ws->second, core_on, deviation_on, ctx, &s.count);
    for (int k = 0; k < s.count; ++k) {
        const AlgPairMatch &m = ws->pair_matches[k];
        s.matches.insert(s.matches.end(), {m.weight, m.second, m.first});
    }
    s.histogram.assign(ws->rotation_histogram, ws->rotation_histogram + 240);
    return s;
}

TEST(match_compare_test, keyed_and_wide_filters_find_the_same_pair_matches)
{
    static const struct {
        const char *label;
        int code[2];
        int32_t value[2];
    } CASES[] = {
        {"defaults", {0, 0}, {0, 0}},
        {"search mode 256", {ALG_PARAM_SEARCH_MODE, 0}, {256, 0}},
        {"length tolerance 40", {20000, 0}, {40, 0}},
        {"length tolerance 1", {20000, 0}, {1, 0}},
        {"angle tolerance 60", {20001, 0}, {60, 0}},
        {"angle tolerance 130", {20001, 0}, {130, 0}},
        {"pairs up to 240 long", {20006, 0}, {240, 0}},
    };
    Rng rng(19);
    for (const auto &k : CASES) {
        SCOPED_TRACE(k.label);
        Context ctx = matcher_context();
        for (int i = 0; i < 2 && k.code[i] != 0; ++i)
            ASSERT_EQ(alg_set_param(k.code[i], k.value[i], ctx.get()), ALG_OK);
        AlgWorkspace *ws = ctx->workspace;
        int compared = 0;
        for (int trial = 0; trial < 6; ++trial) {
            MinutiaeFingerOptions fo;
            fo.min_minutiae = 30;
            fo.max_minutiae = 60;
            MinutiaeFinger finger = make_minutiae_finger(rng, fo), other = make_minutiae_finger(rng, fo);
            MinutiaeImpression a = make_minutiae_impression(finger, {}, rng);
            MinutiaeImpression b =
                make_minutiae_impression(trial % 2 ? other : finger, random_minutiae_transform(rng), rng);
            copy_alg_template(&ws->first.tmpl, a.tmpl.get());
            ASSERT_EQ(prepare_first(ctx.get(), &ws->first), ALG_OK);
            copy_alg_template(&ws->second.tmpl, b.tmpl.get());
            ASSERT_EQ(prepare_second(ctx.get(), &ws->second, ws->first.distance_bound, 0), ALG_OK);
            for (bool deviation_on : {false, true}) {
                const Stage1 keyed = stage1(ctx.get(), false, deviation_on);
                // A first side whose lengths could reach 300 takes the wide filter.
                const int32_t bound = ws->first.distance_bound;
                ws->first.distance_bound = 300;
                const Stage1 wide = stage1(ctx.get(), false, deviation_on);
                ws->first.distance_bound = bound;
                EXPECT_EQ(keyed.raw, wide.raw);
                EXPECT_EQ(keyed.count, wide.count);
                EXPECT_EQ(keyed.matches, wide.matches);
                EXPECT_EQ(keyed.histogram, wide.histogram);
                compared += keyed.count;
            }
        }
        if (k.code[0] != 20000 || k.value[0] != 1) { // a length tolerance of 1 finds few
            EXPECT_GT(compared, 0);
        }
    }
}

} // namespace
