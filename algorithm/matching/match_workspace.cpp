// The matcher's work area: creation and release, growth of its lists by
// fixed steps, the rotation mask, and the check of templates handed to the
// matcher. One workspace per context, made on first use and kept until the
// context is freed, so that a run of matches allocates nothing.
#include "matching/match_internal.h"

#include <string.h>

// The one growth routine of the work area's lists: *list becomes a new
// zero-filled block of `capacity` elements through the shim, holding the
// old contents when `keep` (the capacity only ever rises). ALG_OK, or
// ALG_ERR_NO_MEMORY with the list and its capacity unchanged.
template <typename T> static int grow_list(T **list, int32_t *list_capacity, int32_t capacity, bool keep)
{
    T *block = static_cast<T *>(alg_alloc(sizeof(T) * (size_t)capacity));
    if (!block)
        return ALG_ERR_NO_MEMORY;
    if (keep && *list)
        memcpy(block, *list, sizeof(T) * (size_t)*list_capacity);
    alg_free(*list);
    *list = block;
    *list_capacity = capacity;
    return ALG_OK;
}

void match_workspace_free(AlgWorkspace *ws)
{
    if (!ws)
        return;
    alg_free(ws->shift_votes_x);
    alg_free(ws->shift_votes_y);
    alg_free(ws->vote_scratch);
    alg_free(ws->candidates);
    alg_free(ws->sorted_candidates);
    alg_free(ws->distance_histogram);
    alg_free(ws->selected);
    alg_free(ws->pair_matches);
    AlgMatchSide *slots[MATCH_SLOT_COUNT];
    match_slots(ws, slots);
    for (AlgMatchSide *side : slots) {
        for (int b = 0; b < MATCH_BUCKETS; ++b)
            if (side->bucket_capacity[b] > MATCH_BUCKET_INITIAL)
                alg_free(side->buckets[b]);
        alg_free(side->bucket_block);
    }
    alg_free(ws);
}

AlgWorkspace *match_workspace_create(void)
{
    AlgWorkspace *ws = static_cast<AlgWorkspace *>(alg_alloc(sizeof(AlgWorkspace)));
    if (!ws)
        return nullptr;
    ws->candidate_capacity = MATCH_CANDIDATES_INITIAL;
    ws->sorted_capacity = MATCH_CANDIDATES_INITIAL;
    ws->histogram_length = MATCH_HISTOGRAM_INITIAL;
    ws->pair_match_capacity = MATCH_PAIR_MATCHES_INITIAL;
    ws->selected_capacity = MATCH_SELECTED_INITIAL;
    ws->votes_x_length = MATCH_VOTE_LENGTH;
    ws->votes_y_length = MATCH_VOTE_LENGTH;
    ws->votes_dirty_lo = MATCH_VOTE_LENGTH;
    ws->votes_dirty_hi = -1;
    ws->second_map_source = nullptr;
    ws->first_map_source = nullptr;

    bool ok = true;
    ws->candidates =
        static_cast<AlgPairCandidate *>(alg_alloc(sizeof(AlgPairCandidate) * MATCH_CANDIDATES_INITIAL));
    ws->sorted_candidates = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * MATCH_CANDIDATES_INITIAL));
    ws->distance_histogram = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * MATCH_HISTOGRAM_INITIAL));
    ws->pair_matches =
        static_cast<AlgPairMatch *>(alg_alloc(sizeof(AlgPairMatch) * MATCH_PAIR_MATCHES_INITIAL));
    ws->selected = static_cast<uint32_t *>(alg_alloc(sizeof(uint32_t) * MATCH_SELECTED_INITIAL));
    ok =
        ws->candidates && ws->sorted_candidates && ws->distance_histogram && ws->pair_matches && ws->selected;
    AlgMatchSide *slots[MATCH_SLOT_COUNT];
    match_slots(ws, slots);
    for (int s = 0; ok && s < MATCH_SLOT_COUNT; ++s) {
        AlgMatchSide *side = slots[s];
        side->bucket_block =
            static_cast<uint16_t *>(alg_alloc(sizeof(uint16_t) * MATCH_BUCKET_INITIAL * MATCH_BUCKETS));
        ok = side->bucket_block != nullptr;
        for (int b = 0; ok && b < MATCH_BUCKETS; ++b) {
            side->buckets[b] = side->bucket_block + MATCH_BUCKET_INITIAL * b;
            side->bucket_capacity[b] = MATCH_BUCKET_INITIAL;
        }
    }
    if (ok) {
        ws->shift_votes_x = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * MATCH_VOTE_LENGTH));
        ws->shift_votes_y = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * MATCH_VOTE_LENGTH));
        ws->vote_scratch = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * MATCH_VOTE_LENGTH));
        ok = ws->shift_votes_x && ws->shift_votes_y && ws->vote_scratch;
    }
    if (!ok) {
        match_workspace_free(ws);
        return nullptr;
    }
    // The tables hold the primitives' own results, so they are exact. The
    // direction entry is taken as atan2_240 takes it: both components
    // halved while either is 50 or more, then direction_table[b][a].
    for (int a = 0; a < MATCH_ROOT2_SIDE; ++a)
        for (int b = 0; b < MATCH_ROOT2_SIDE; ++b) {
            int ha = a, hb = b;
            while (ha >= 50 || hb >= 50) {
                ha >>= 1;
                hb >>= 1;
            }
            ws->root2[a][b] = (uint16_t)(isqrt_dist(a, b) | direction_table[hb][ha] << 8);
        }
    ws->root3_length_tolerance = -1;
    ws->root3_angle_tolerance = -1;
    ws->rel_b_ok_tolerance = -1;
    return ws;
}

int ensure_match_workspace(AlgContext *ctx)
{
    if (!ctx->workspace)
        ctx->workspace = match_workspace_create();
    return ctx->workspace ? ALG_OK : ALG_ERR_NO_MEMORY;
}

int grow_candidates(AlgWorkspace *ws)
{
    // Both lists grow together; the sorted references are rebuilt per
    // preparation, so only the candidates carry their contents over. The
    // sorted list goes first: should the candidates then fail, it is only
    // longer than they are.
    int32_t capacity = ws->candidate_capacity + MATCH_CANDIDATES_STEP;
    if (ws->sorted_capacity < capacity &&
        grow_list(&ws->sorted_candidates, &ws->sorted_capacity, capacity, false) != ALG_OK)
        return ALG_ERR_NO_MEMORY;
    return grow_list(&ws->candidates, &ws->candidate_capacity, capacity, true);
}

int grow_histogram(AlgWorkspace *ws, int32_t length)
{
    return grow_list(&ws->distance_histogram, &ws->histogram_length, length, false);
}

int grow_pair_matches(AlgWorkspace *ws)
{
    return grow_list(&ws->pair_matches, &ws->pair_match_capacity, ws->pair_match_capacity + MATCH_LIST_STEP,
                     true);
}

int grow_selected(AlgWorkspace *ws)
{
    return grow_list(&ws->selected, &ws->selected_capacity, ws->selected_capacity + MATCH_LIST_STEP, true);
}

int grow_bucket(AlgMatchSide *side, int bucket)
{
    // A list still in the shared block moves out of it; the block keeps its
    // place, unused.
    const int32_t capacity = side->bucket_capacity[bucket];
    if (capacity > MATCH_BUCKET_INITIAL)
        return grow_list(&side->buckets[bucket], &side->bucket_capacity[bucket], capacity + MATCH_BUCKET_STEP,
                         true);
    uint16_t *block =
        static_cast<uint16_t *>(alg_alloc(sizeof(uint16_t) * (size_t)(capacity + MATCH_BUCKET_STEP)));
    if (!block)
        return ALG_ERR_NO_MEMORY;
    memcpy(block, side->buckets[bucket], sizeof(uint16_t) * (size_t)capacity);
    side->buckets[bucket] = block;
    side->bucket_capacity[bucket] = capacity + MATCH_BUCKET_STEP;
    return ALG_OK;
}

void set_rotation_mask(AlgWorkspace *ws, int tolerance)
{
    int t = clamp(tolerance, 0, 120);
    for (int r = 0; r < 240; ++r)
        ws->rotation_mask[r] = (r < t || r >= 240 - t) ? 1 : 0;
}

int begin_match_entry(AlgContext **ctx, const AlgTemplate *const *templates, int count)
{
    *ctx = resolve_context(*ctx);
    if (!*ctx)
        return ALG_ERR_NO_CONTEXT;
    if ((*ctx)->session_open)
        return ALG_ERR_SESSION;
    for (int k = 0; k < count; ++k)
        if (check_match_template(templates[k]) != ALG_OK)
            return ALG_ERR_BAD_VALUE;
    return ensure_match_workspace(*ctx);
}

void load_second_deferring_map(AlgWorkspace *ws, const AlgTemplate *t)
{
    copy_alg_template_but_map(&ws->second.tmpl, t);
    ws->second_map_source = t;
}

void clear_deferred_map(AlgWorkspace *ws)
{
    ws->second_map_source = nullptr;
}

void load_first_deferring_map(AlgWorkspace *ws, const AlgTemplate *t)
{
    copy_alg_template_but_map(&ws->first.tmpl, t);
    ws->first_map_source = t;
}

void clear_deferred_first_map(AlgWorkspace *ws)
{
    ws->first_map_source = nullptr;
}

const AlgTemplate *block_map_of(const AlgWorkspace *ws, const AlgMatchSide *side)
{
    if (side == &ws->first && ws->first_map_source)
        return ws->first_map_source;
    if (side == &ws->second && ws->second_map_source)
        return ws->second_map_source;
    return &side->tmpl;
}

// The sizes check_match_template takes: counts within the record and map
// sides 0..128.
static bool sizes_fit(const AlgTemplate *t)
{
    return (uint32_t)t->minutia_count <= ALG_MAX_MINUTIAE &&
           (uint32_t)t->singular_count <= ALG_MAX_SINGULAR && (uint32_t)t->map_width <= ALG_MAX_MAP &&
           (uint32_t)t->map_height <= ALG_MAX_MAP;
}

// Non-zero when coordinate c lies outside +-MATCH_COORD_LIMIT. The checks
// are accumulated rather than branched on, so that the loops run without a
// test per point.
static inline uint32_t coordinate_outside(int32_t c)
{
    return (uint32_t)c + (uint32_t)MATCH_COORD_LIMIT > 2u * (uint32_t)MATCH_COORD_LIMIT;
}

int check_match_template(const AlgTemplate *t)
{
    if (!sizes_fit(t))
        return ALG_ERR_BAD_VALUE;
    uint32_t outside = 0;
    for (int i = 0; i < t->minutia_count; ++i)
        outside |= ((uint32_t)t->minutia_dir[i] > 239u) | coordinate_outside(t->minutia_x[i]) |
                   coordinate_outside(t->minutia_y[i]);
    for (int i = 0; i < t->singular_count; ++i)
        outside |= coordinate_outside(t->singular_x[i]) | coordinate_outside(t->singular_y[i]);
    return outside ? ALG_ERR_BAD_VALUE : ALG_OK;
}

int load_second_checked(AlgWorkspace *ws, const AlgTemplate *t)
{
    if (!sizes_fit(t))
        return ALG_ERR_BAD_VALUE;
    // One pass over the template's points, which a session meets for the
    // first time here (most of the cost is fetching them).
    AlgTemplate *d = &ws->second.tmpl;
    for (int i = 0; i < t->minutia_count; i += 16) {
        __builtin_prefetch(t->minutia_x + i);
        __builtin_prefetch(t->minutia_y + i);
        __builtin_prefetch(t->minutia_dir + i);
        __builtin_prefetch(t->minutia_dev + i);
    }
    __builtin_prefetch(t->singular_x);
    uint32_t outside = 0;
    for (int i = 0; i < t->minutia_count; ++i) {
        const int32_t x = t->minutia_x[i], y = t->minutia_y[i], dir = t->minutia_dir[i];
        outside |= ((uint32_t)dir > 239u) | coordinate_outside(x) | coordinate_outside(y);
        d->minutia_x[i] = x;
        d->minutia_y[i] = y;
        d->minutia_dir[i] = dir;
        d->minutia_dev[i] = t->minutia_dev[i];
    }
    for (int i = 0; i < t->singular_count; ++i) {
        const int32_t x = t->singular_x[i], y = t->singular_y[i];
        outside |= coordinate_outside(x) | coordinate_outside(y);
        d->singular_x[i] = x;
        d->singular_y[i] = y;
        d->singular_dir[i] = t->singular_dir[i];
        d->singular_kind[i] = t->singular_kind[i];
    }
    if (outside)
        return ALG_ERR_BAD_VALUE;
    d->minutia_count = t->minutia_count;
    d->singular_count = t->singular_count;
    d->map_width = t->map_width;
    d->map_height = t->map_height;
    d->density = t->density;
    ws->second_map_source = t;
    return ALG_OK;
}
