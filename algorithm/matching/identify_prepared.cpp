// Candidates prepared once for identification: what a session's match
// takes from a candidate and that does not depend on the probe, kept in one
// compact block, so that a search of many candidates copies no whole
// records and builds no pair tables of its own. A match of a prepared
// candidate gives exactly what alg_identify_match of its template gives.
#include "matching/match_internal.h"

#include <string.h>

struct AlgPreparedCandidate {
    size_t bytes;
    int32_t min_length, max_length; // the stored pairs: min_length < length < max_length
    int32_t minutia_count, singular_count;
    int32_t map_width, map_height;
    int32_t map_extent; // side of the square outside which the map reads ALG_BLOCK_NONE
    int32_t pair_count;
    uint8_t density;
    int32_t singular_x[ALG_MAX_SINGULAR], singular_y[ALG_MAX_SINGULAR];
    int32_t singular_dir[ALG_MAX_SINGULAR], singular_kind[ALG_MAX_SINGULAR];
    // Into the block behind the record.
    int16_t *x, *y, *deviation;
    uint8_t *direction;
    uint8_t *map; // map_extent rows of map_extent
    AlgStoredPair *pairs;
};

static size_t align8(size_t n)
{
    return (n + 7) & ~(size_t)7;
}

// The side of the square of t's block map outside which every byte is
// ALG_BLOCK_NONE, at least the map's size.
static int map_extent(const AlgTemplate *t)
{
    int extent = t->map_width > t->map_height ? t->map_width : t->map_height;
    for (int r = 0; r < ALG_MAX_MAP; ++r)
        for (int c = extent; c < ALG_MAX_MAP; ++c)
            if (t->block_map[r][c] != ALG_BLOCK_NONE)
                extent = c + 1;
    for (int r = extent; r < ALG_MAX_MAP; ++r)
        for (int c = 0; c < ALG_MAX_MAP; ++c)
            if (t->block_map[r][c] != ALG_BLOCK_NONE)
                extent = r + 1;
    return extent;
}

// Calls take(i, j, length) for every pair i < j of t, in generation order,
// with min_length < length < max_length.
template <typename Take>
static void for_each_stored_pair(const AlgTemplate *t, int min_length, int max_length, Take take)
{
    for (int i = 0; i < t->minutia_count; ++i)
        for (int j = i + 1; j < t->minutia_count; ++j) {
            int64_t dx = t->minutia_x[i] - t->minutia_x[j], dy = t->minutia_y[i] - t->minutia_y[j];
            dx = dx < 0 ? -dx : dx;
            dy = dy < 0 ? -dy : dy;
            int d = isqrt_dist((int)dx, (int)dy);
            if (d > min_length && d < max_length)
                take(i, j, d);
        }
}

AlgPreparedCandidate *alg_candidate_prepare(const AlgTemplate *t, AlgContext *ctx)
{
    if (!t)
        return nullptr;
    ctx = resolve_context(ctx);
    if (!ctx || check_match_template(t) != ALG_OK || t->minutia_count > 255)
        return nullptr;
    const int n = t->minutia_count;
    for (int i = 0; i < n; ++i)
        if (t->minutia_dev[i] < INT16_MIN || t->minutia_dev[i] > INT16_MAX)
            return nullptr;
    const int min_length = ctx->min_pair_length, max_length = ctx->max_pair_length;
    int pair_count = 0;
    for_each_stored_pair(t, min_length, max_length, [&](int, int, int) { ++pair_count; });
    const int extent = map_extent(t);

    const size_t head = align8(sizeof(AlgPreparedCandidate)),
                 coordinates = align8(sizeof(int16_t) * (size_t)n);
    const size_t bytes = head + 3 * coordinates + align8((size_t)n) +
                         align8((size_t)extent * (size_t)extent) + sizeof(AlgStoredPair) * (size_t)pair_count;
    uint8_t *block = static_cast<uint8_t *>(alg_alloc(bytes));
    if (!block)
        return nullptr;
    AlgPreparedCandidate *c = reinterpret_cast<AlgPreparedCandidate *>(block);
    size_t at = head;
    c->x = reinterpret_cast<int16_t *>(block + at), at += coordinates;
    c->y = reinterpret_cast<int16_t *>(block + at), at += coordinates;
    c->deviation = reinterpret_cast<int16_t *>(block + at), at += coordinates;
    c->direction = block + at, at += align8((size_t)n);
    c->map = block + at, at += align8((size_t)extent * (size_t)extent);
    c->pairs = reinterpret_cast<AlgStoredPair *>(block + at);

    c->bytes = bytes;
    c->min_length = min_length;
    c->max_length = max_length;
    c->minutia_count = n;
    c->singular_count = t->singular_count;
    c->map_width = t->map_width;
    c->map_height = t->map_height;
    c->map_extent = extent;
    c->pair_count = pair_count;
    c->density = t->density;
    for (int i = 0; i < n; ++i) {
        c->x[i] = (int16_t)t->minutia_x[i];
        c->y[i] = (int16_t)t->minutia_y[i];
        c->deviation[i] = (int16_t)t->minutia_dev[i];
        c->direction[i] = (uint8_t)t->minutia_dir[i];
    }
    const size_t singular = sizeof(int32_t) * (size_t)t->singular_count;
    memcpy(c->singular_x, t->singular_x, singular);
    memcpy(c->singular_y, t->singular_y, singular);
    memcpy(c->singular_dir, t->singular_dir, singular);
    memcpy(c->singular_kind, t->singular_kind, singular);
    for (int r = 0; r < extent; ++r)
        memcpy(c->map + (size_t)r * (size_t)extent, t->block_map[r], (size_t)extent);
    int k = 0;
    for_each_stored_pair(t, min_length, max_length, [&](int i, int j, int d) {
        AlgStoredPair *s = &c->pairs[k++];
        s->length = (uint16_t)d;
        s->line = (uint8_t)atan2_240(t->minutia_x[i], t->minutia_y[i], t->minutia_x[j], t->minutia_y[j]);
        s->index_a = (uint8_t)i;
        s->index_b = (uint8_t)j;
    });
    return c;
}

void alg_candidate_free(AlgPreparedCandidate *candidate)
{
    alg_free(candidate);
}

size_t alg_candidate_size(const AlgPreparedCandidate *candidate)
{
    return candidate ? candidate->bytes : 0;
}

// The candidate's template into t as copy_alg_template writes the template
// it was prepared from (the minutia types left as they are).
static void load_candidate(const AlgPreparedCandidate *c, AlgTemplate *t)
{
    const int n = c->minutia_count;
    t->minutia_count = n;
    for (int i = 0; i < n; ++i) {
        t->minutia_x[i] = c->x[i];
        t->minutia_y[i] = c->y[i];
        t->minutia_dir[i] = c->direction[i];
        t->minutia_dev[i] = c->deviation[i];
    }
    t->density = c->density;
    t->singular_count = c->singular_count;
    const size_t singular = sizeof(int32_t) * (size_t)c->singular_count;
    memcpy(t->singular_x, c->singular_x, singular);
    memcpy(t->singular_y, c->singular_y, singular);
    memcpy(t->singular_dir, c->singular_dir, singular);
    memcpy(t->singular_kind, c->singular_kind, singular);
    t->map_width = c->map_width;
    t->map_height = c->map_height;
    memset(t->block_map, ALG_BLOCK_NONE, sizeof t->block_map);
    const int e = c->map_extent;
    for (int r = 0; r < e; ++r)
        memcpy(t->block_map[r], c->map + (size_t)r * (size_t)e, (size_t)e);
}

static int load_reverse(AlgContext *ctx, const void *candidate)
{
    load_candidate(static_cast<const AlgPreparedCandidate *>(candidate), &ctx->workspace->reverse.tmpl);
    return ALG_OK;
}

int alg_identify_match_prepared(const AlgPreparedCandidate *candidate, AlgMatchResult *result,
                                AlgContext *ctx)
{
    zero_match_result(result);
    if (!candidate)
        return ALG_ERR_NULL_ARG;
    ctx = resolve_context(ctx);
    if (!ctx)
        return ALG_ERR_NO_CONTEXT;
    if (!ctx->session_open)
        return ALG_ERR_SESSION;

    AlgWorkspace *ws = ctx->workspace;
    const AlgMatchSide *probe = &ws->first;
    load_candidate(candidate, &ws->second.tmpl);
    // The stored pairs serve while the pair lengths are those they were
    // stored under; otherwise the pairs are built anew.
    const int bound = probe->distance_bound;
    int rc = candidate->min_length == ctx->min_pair_length && bound <= candidate->max_length
                 ? prepare_second_stored(ctx, &ws->second, bound, probe->has_core_distances, candidate->pairs,
                                         candidate->pair_count)
                 : prepare_second(ctx, &ws->second, bound, probe->has_core_distances);
    if (rc != ALG_OK)
        return ALG_ERR_NO_MEMORY;
    return two_way_decision_with(ctx, result, load_reverse, candidate);
}
