// One-to-one verification. b is prepared as a first side and a as a second
// side; the first match aligns a onto b, and a score in the doubtful window
// is taken a second time with the roles swapped (b onto a, a now prepared
// as a first side) and the two averaged. That decision is the one
// identification sessions take too.
#include "matching/match_internal.h"

int two_way_decision_with(AlgContext *ctx, AlgMatchResult *result,
                          int (*fill_reverse)(AlgContext *ctx, const void *source), const void *source)
{
    AlgWorkspace *ws = ctx->workspace;
    const int threshold = ctx->match_threshold;
    int64_t s = match_score(&ws->first, &ws->second, threshold, result, ctx);
    if (s < 0)
        return ALG_ERR_NO_MEMORY;
    if (ctx->two_way_low <= s && s <= ctx->two_way_high) {
        if (fill_reverse) {
            if (fill_reverse(ctx, source) != ALG_OK || prepare_first(ctx, &ws->reverse) != ALG_OK)
                return ALG_ERR_NO_MEMORY;
        }
        if (prepare_copy_as_second(ctx, &ws->first, &ws->reverse) != ALG_OK)
            return ALG_ERR_NO_MEMORY;
        int s2 = match_score(&ws->reverse, &ws->second, threshold, result, ctx);
        if (s2 < 0)
            return ALG_ERR_NO_MEMORY;
        s = (s + s2) / 2; // truncating: 47 and 48 give 47
    }
    if (result)
        result->score = (int32_t)s;
    return s > threshold ? ALG_OK : ALG_NO_MATCH;
}

static int copy_reverse(AlgContext *ctx, const void *source)
{
    copy_alg_template(&ctx->workspace->reverse.tmpl, static_cast<const AlgTemplate *>(source));
    return ALG_OK;
}

int two_way_decision(AlgContext *ctx, AlgMatchResult *result, const AlgTemplate *reverse_source)
{
    return two_way_decision_with(ctx, result, reverse_source ? copy_reverse : nullptr, reverse_source);
}

void zero_match_result(AlgMatchResult *result)
{
    if (!result)
        return;
    result->score = 0;
    result->rotation = 0;
    result->shift_x = 0;
    result->shift_y = 0;
}

int alg_verify(const AlgTemplate *a, const AlgTemplate *b, AlgMatchResult *result, AlgContext *ctx)
{
    // The result reads 0 after every error return, so it is cleared first.
    zero_match_result(result);
    if (!a || !b)
        return ALG_ERR_NULL_ARG;
    const AlgTemplate *const both[2] = {a, b};
    int rc = begin_match_entry(&ctx, both, 2);
    if (rc != ALG_OK)
        return rc;

    AlgWorkspace *ws = ctx->workspace;
    set_rotation_mask(ws, ctx->rotation_tolerance);
    // b is the first side of the first match: verify(a, b) and verify(b, a)
    // may differ.
    // a goes into the second slot; it becomes a first side (the reverse
    // slot) only when the score falls in the doubtful window, which most
    // pairs never reach.
    load_first_deferring_map(ws, b);
    load_second_deferring_map(ws, a);
    rc = prepare_first(ctx, &ws->first) != ALG_OK ||
                 prepare_second(ctx, &ws->second, ws->first.distance_bound, ws->first.has_core_distances) !=
                     ALG_OK
             ? ALG_ERR_NO_MEMORY
             : two_way_decision(ctx, result, a);
    clear_deferred_map(ws);
    clear_deferred_first_map(ws);
    return rc;
}

int MatchAlgTemplates(const AlgTemplate *a, const AlgTemplate *b, AlgContext *ctx)
{
    AlgMatchResult result;
    result.size = MATCH_RESULT_SHORT_SIZE;
    int rc = alg_verify(a, b, &result, ctx);
    return (rc == ALG_OK || rc == ALG_NO_MATCH) ? result.score : 0;
}
