// Enrollment merge: three impressions of one finger become one registration
// template. Every impression is matched against every other in both orders;
// the one matching the other two best is the base, the other two are brought
// into its frame by the alignment the matcher found, and the minutiae matched
// in at least two impressions make up the merged template. The caller's
// templates are never changed; out is written only on success.
#include "matching/match_internal.h"
#include "merge/merge_internal.h"

#include <string.h>

// Ordered pair m matches sample merge_first_sample[m] (first side) against
// merge_second_sample[m] (second side): (0,1), (0,2), (1,0), (1,2), (2,0),
// (2,1). CAUTION: the base choice, the uniting of both orders and the roles
// in merge_internal.h rely on this numbering.
static const int merge_first_sample[MERGE_PAIRS] = {0, 0, 1, 1, 2, 2};
static const int merge_second_sample[MERGE_PAIRS] = {1, 2, 0, 2, 0, 1};

// One ordered pair: the match's result with its correspondences, the first
// sample, and a private copy of the second sample that ends up aligned onto
// the first (x, y and direction; everything else stays as copied).
struct MergeSlot {
    AlgMatchResult result;
    const AlgTemplate *first;
    AlgTemplate second;
};

// The merge's working storage, about half a megabyte: taken from the heap
// per call, since the engine merges on its capture thread.
struct MergeWork {
    AlgTemplate samples[MERGE_SAMPLES];
    MergeSlot slots[MERGE_PAIRS];
    MergeLists lists;
    AlgTemplate merged;
};

// Takes a slot whose first and second are set; matches them as the second
// direction of a verification does, with the merge threshold as the score
// threshold. Gives the score (or ALG_ERR_NO_MEMORY), the slot's result, and
// the slot's second template aligned onto its first.
static int match_for_enroll(MergeSlot *slot, int threshold, AlgContext *ctx)
{
    AlgWorkspace *ws = ctx->workspace;
    set_rotation_mask(ws, ctx->rotation_tolerance);
    AlgMatchSide *first = &ws->first, *second = &ws->second;
    copy_alg_template(&first->tmpl, slot->first);
    int rc = prepare_first(ctx, first);
    if (rc < 0)
        return rc;
    copy_alg_template(&second->tmpl, &slot->second);
    // The core test reads the first side's core index, which is written
    // only when core distances are requested; without them the first side
    // has no core distances and the core term stays off either way.
    rc = prepare_second(ctx, second, first->distance_bound, first->core_index != -1);
    if (rc < 0)
        return rc;
    int score = match_score(first, second, threshold, &slot->result, ctx);
    if (score < 0)
        return score;
    size_t n = (size_t)slot->second.minutia_count;
    memcpy(slot->second.minutia_x, second->tmpl.minutia_x, sizeof(int32_t) * n);
    memcpy(slot->second.minutia_y, second->tmpl.minutia_y, sizeof(int32_t) * n);
    memcpy(slot->second.minutia_dir, second->tmpl.minutia_dir, sizeof(int32_t) * n);
    return score;
}

// The correspondences of a slot's match as the pair's list. Entries always
// name minutiae of the two samples; anything else is dropped rather than
// trusted as an index.
static void take_correspondences(const MergeSlot *slot, CorrespondenceList *list)
{
    int n = slot->result.count;
    if (n > MATCH_MAX_CORRESPONDENCES)
        n = MATCH_MAX_CORRESPONDENCES;
    list->count = 0;
    for (int k = 0; k < n; ++k) {
        int f = slot->result.first_index[k], s = slot->result.second_index[k];
        if (f >= 0 && f < slot->first->minutia_count && s >= 0 && s < slot->second.minutia_count)
            correspondence_append(list, f, s);
    }
}

// Takes the three samples; gives the minutia part of work->merged. Returns
// the base index, ALG_NO_MATCH when a match scores below the threshold (the
// later pairs are then not matched), or ALG_ERR_NO_MEMORY.
static int merge_enroll_samples(MergeWork *work, int threshold, AlgContext *ctx)
{
    for (int m = 0; m < MERGE_PAIRS; ++m) {
        MergeSlot *slot = &work->slots[m];
        slot->result.size = MATCH_RESULT_EXTENDED_SIZE;
        slot->result.count = 0;
        slot->first = &work->samples[merge_first_sample[m]];
        copy_alg_template(&slot->second, &work->samples[merge_second_sample[m]]);
    }
    for (int m = 0; m < MERGE_PAIRS; ++m) {
        int score = match_for_enroll(&work->slots[m], threshold, ctx);
        if (score < 0)
            return score;
        if (score < threshold)
            return ALG_NO_MATCH;
    }
    const AlgTemplate *samples[MERGE_SAMPLES];
    const AlgTemplate *aligned[MERGE_PAIRS];
    for (int s = 0; s < MERGE_SAMPLES; ++s)
        samples[s] = &work->samples[s];
    for (int m = 0; m < MERGE_PAIRS; ++m) {
        take_correspondences(&work->slots[m], &work->lists.clean[m]);
        aligned[m] = &work->slots[m].second;
    }
    return merge_minutiae(&work->lists, samples, aligned, &work->merged);
}

// Density, singular points and block map of the merged template come from
// the base; map bytes outside the base's width and height read "no block".
static void complete_from_base(AlgTemplate *merged, const AlgTemplate *base)
{
    merged->density = base->density;
    int n = base->singular_count;
    merged->singular_count = n;
    memcpy(merged->singular_x, base->singular_x, sizeof(int32_t) * (size_t)n);
    memcpy(merged->singular_y, base->singular_y, sizeof(int32_t) * (size_t)n);
    memcpy(merged->singular_dir, base->singular_dir, sizeof(int32_t) * (size_t)n);
    memcpy(merged->singular_kind, base->singular_kind, sizeof(int32_t) * (size_t)n);
    merged->map_width = base->map_width;
    merged->map_height = base->map_height;
    memset(merged->block_map, ALG_BLOCK_NONE, sizeof merged->block_map);
    for (int row = 0; row < base->map_height; ++row)
        memcpy(merged->block_map[row], base->block_map[row], (size_t)base->map_width);
}

int alg_merge_templates(int count, const AlgTemplate *const *templates, AlgTemplate *out, AlgContext *ctx)
{
    if (count != MERGE_SAMPLES)
        return ALG_NO_MATCH;
    if (!templates || !out)
        return ALG_ERR_NULL_ARG;
    for (int s = 0; s < MERGE_SAMPLES; ++s)
        if (!templates[s])
            return ALG_ERR_NULL_ARG;
    // Templates the matcher cannot take (counts beyond the record,
    // directions outside 0..239, far-out coordinates) are refused whole.
    int rc = begin_match_entry(&ctx, templates, MERGE_SAMPLES);
    if (rc != ALG_OK)
        return rc;
    MergeWork *work = static_cast<MergeWork *>(alg_alloc(sizeof(MergeWork)));
    if (!work)
        return ALG_ERR_NO_MEMORY;

    for (int s = 0; s < MERGE_SAMPLES; ++s)
        copy_alg_template(&work->samples[s], templates[s]);
    int base = merge_enroll_samples(work, ctx->merge_threshold, ctx);
    if (base >= 0) {
        complete_from_base(&work->merged, &work->samples[base]);
        copy_alg_template(out, &work->merged);
    }
    alg_free(work);
    return base;
}
