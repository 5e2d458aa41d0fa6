// One-to-many identification as a session: the probe is prepared once as a
// first side in the workspace's first slot; each candidate costs one
// second-side preparation and one score, and a score in the doubtful window
// a second direction, exactly as verification of (candidate, probe)
// computes it.
#include "matching/match_internal.h"

int alg_identify_begin(const AlgTemplate *probe, AlgContext *ctx)
{
    if (!probe)
        return ALG_ERR_NULL_ARG;
    // An open session answers ALG_ERR_SESSION and keeps its probe.
    int rc = begin_match_entry(&ctx, &probe, 1);
    if (rc != ALG_OK)
        return rc;

    AlgWorkspace *ws = ctx->workspace;
    copy_alg_template(&ws->first.tmpl, probe);
    // The session opens only with a prepared probe.
    if (prepare_first(ctx, &ws->first) != ALG_OK)
        return ALG_ERR_NO_MEMORY;
    set_rotation_mask(ws, ctx->rotation_tolerance);
    ctx->session_open = 1;
    return ALG_OK;
}

int alg_identify_match(const AlgTemplate *candidate, AlgMatchResult *result, AlgContext *ctx)
{
    zero_match_result(result);
    if (!candidate)
        return ALG_ERR_NULL_ARG;
    ctx = resolve_context(ctx);
    if (!ctx)
        return ALG_ERR_NO_CONTEXT;
    if (!ctx->session_open)
        return ALG_ERR_SESSION;
    // Parameters and the rotation mask cannot change while the session is
    // open: they are those of alg_identify_begin.
    AlgWorkspace *ws = ctx->workspace;
    // The candidate goes straight into the second slot (the copy the
    // reverse slot would hand on is the same); the reverse slot is filled
    // only when the second direction needs the candidate as a first side.
    if (load_second_checked(ws, candidate) != ALG_OK)
        return ALG_ERR_BAD_VALUE;
    int rc =
        prepare_second(ctx, &ws->second, ws->first.distance_bound, ws->first.has_core_distances) != ALG_OK
            ? ALG_ERR_NO_MEMORY
            : two_way_decision(ctx, result, candidate);
    clear_deferred_map(ws);
    return rc;
}

int alg_identify_end(AlgContext *ctx)
{
    ctx = resolve_context(ctx);
    if (!ctx)
        return ALG_ERR_NO_CONTEXT;
    if (!ctx->session_open)
        return ALG_ERR_SESSION;
    ctx->session_open = 0; // the probe's slot and the workspace stay allocated
    return ALG_OK;
}
