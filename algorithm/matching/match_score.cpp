// The match score of a prepared second side against a prepared first side,
// in three stages with early exits:
//   1. pair comparison (match_compare.cpp): weighted pair matches, which
//      also vote for a rotation;
//   2. after the rotation, the matches whose line angles agree vote for a
//      translation;
//   3. after the translation, the matches whose four ends coincide are
//      counted, one to one where they compete for the same pairs; block-map
//      similarity and ridge densities weigh in, and a linear map gives the
//      score.
// The second side is aligned in place; the first side is only read, so a
// first side prepared once serves many matches.
#include "matching/match_internal.h"

#include <string.h>

static const int64_t RAW_LIMIT = (int64_t)1 << 31;

static inline int64_t clamp_raw(int64_t v)
{
    return v > RAW_LIMIT ? RAW_LIMIT : (v < -RAW_LIMIT ? -RAW_LIMIT : v);
}

int64_t normalise_raw_sum(int64_t raw, int pair_count, const AlgContext *ctx)
{
    raw = clamp_raw(raw);
    if (pair_count > ctx->normalise_pair_count)
        return (int64_t)ctx->normalise_numerator * raw / pair_count;
    return 2 * raw;
}

int64_t map_raw_sum(int64_t raw, const AlgContext *ctx)
{
    return ((int64_t)ctx->score_multiplier * clamp_raw(raw) + ctx->score_offset + 500) / 1000;
}

// Appends the correspondence (i, j) of an extended result unless it is
// already there or the list is full.
static void record_correspondence(AlgMatchResult *result, int i, int j)
{
    for (int k = 0; k < result->count; ++k)
        if (result->first_index[k] == i && result->second_index[k] == j)
            return;
    if (result->count >= MATCH_MAX_CORRESPONDENCES)
        return;
    result->first_index[result->count] = (int16_t)i;
    result->second_index[result->count] = (int16_t)j;
    ++result->count;
}

// Matches come grouped by their first-side pair: the raw score sums each
// group's best weight.
struct BestPerPair {
    int64_t raw = 0, best = 0;
    int current = -1;

    void add(int first, int32_t weight)
    {
        if (first != current) {
            raw += best;
            best = 0;
            current = first;
        }
        if (weight > best)
            best = weight;
    }
    int64_t total() const { return raw + best; }
};

// Stage 2. The matches whose line angles agree after the rotation vote for
// the translation and are selected; the second side's line angles are
// turned by the rotation here, as only the matched pairs' are needed.
// Returns the raw sum of each first-side pair's best selected weight (a
// first-side pair's matches are consecutive), or ALG_ERR_NO_MEMORY.
static int64_t select_agreeing(const AlgMatchSide *first, const AlgMatchSide *second, int rotation,
                               int match_count, AlgContext *ctx, int *selected_count)
{
    AlgWorkspace *ws = ctx->workspace;
    const int atol = ctx->angle_tolerance;
    const int32_t *fx = first->tmpl.minutia_x, *fy = first->tmpl.minutia_y;
    const int32_t *sx = second->tmpl.minutia_x, *sy = second->tmpl.minutia_y;

    // The vote arrays are all zero outside the bins the last match dirtied.
    if (ws->votes_dirty_lo <= ws->votes_dirty_hi) {
        int from = ws->votes_dirty_lo - 5 < 0 ? 0 : ws->votes_dirty_lo - 5;
        int to =
            ws->votes_dirty_hi + 5 > MATCH_VOTE_LENGTH - 1 ? MATCH_VOTE_LENGTH - 1 : ws->votes_dirty_hi + 5;
        size_t bytes = sizeof(int32_t) * (size_t)(to - from + 1);
        memset(ws->shift_votes_x + from, 0, bytes);
        memset(ws->shift_votes_y + from, 0, bytes);
        ws->votes_dirty_lo = MATCH_VOTE_LENGTH;
        ws->votes_dirty_hi = -1;
    }
    int lo = MATCH_VOTE_LENGTH, hi = -1;

    BestPerPair sums;
    int n = 0;
    for (int i = 0; i < match_count; ++i) {
        const AlgPairMatch *m = &ws->pair_matches[i];
        const AlgPair *p = &first->pairs[m->first], *q = &second->pairs[m->second];
        if (fold_half_turn(abs_diff(rotated_line_angle(q->line_angle, rotation), p->line_angle)) >= atol)
            continue;
        int32_t bx, by;
        if (vote_translation(fx, fy, sx, sy, ws->shift_votes_x, ws->shift_votes_y, MATCH_VOTE_LENGTH / 2,
                             MATCH_VOTE_LENGTH / 2, p, q, m->weight, ctx->length_tolerance, &bx, &by)) {
            int l = bx < by ? bx : by, h = bx < by ? by : bx;
            lo = l < lo ? l : lo;
            hi = h > hi ? h : hi;
            ws->votes_dirty_lo = lo;
            ws->votes_dirty_hi = hi;
        }
        if (n == ws->selected_capacity && grow_selected(ws) != ALG_OK)
            return ALG_ERR_NO_MEMORY;
        ws->selected[n++] = (uint32_t)i;
        sums.add(m->first, m->weight);
    }
    *selected_count = n;
    return sums.total();
}

// Stage 3, the filter both countings share: keeps, in order, the selected
// matches whose four ends coincide after the alignment (within the length
// tolerance), compacting the selection list, and records their minutia
// correspondences in an extended result. Returns how many are kept.
static int keep_compatible(const AlgMatchSide *first, const AlgMatchSide *second, int selected_count,
                           AlgMatchResult *extended, AlgContext *ctx)
{
    AlgWorkspace *ws = ctx->workspace;
    const int32_t *fx = first->tmpl.minutia_x, *fy = first->tmpl.minutia_y;
    const int32_t *sx = second->tmpl.minutia_x, *sy = second->tmpl.minutia_y;
    uint32_t *sel = ws->selected;
    int n = 0;
    for (int k = 0; k < selected_count; ++k) {
        const AlgPairMatch *m = &ws->pair_matches[sel[k]];
        const AlgPair *p = &first->pairs[m->first], *q = &second->pairs[m->second];
        if (!pairs_compatible(fx, fy, sx, sy, p, q, ctx->length_tolerance))
            continue;
        if (extended) {
            record_correspondence(extended, p->index_a, q->index_a);
            record_correspondence(extended, p->index_b, q->index_b);
        }
        sel[n++] = sel[k];
    }
    return n;
}

// Stage 3 with simple counting: the best kept weight per first-side pair.
static int64_t count_simple(int kept, const AlgWorkspace *ws)
{
    BestPerPair sums;
    for (int k = 0; k < kept; ++k) {
        const AlgPairMatch *m = &ws->pair_matches[ws->selected[k]];
        sums.add(m->first, m->weight);
    }
    return sums.total();
}

// The number of kept matches per first-side and per second-side record.
static void count_record_uses(AlgWorkspace *ws, int kept)
{
    for (int k = 0; k < kept; ++k) {
        const AlgPairMatch *m = &ws->pair_matches[ws->selected[k]];
        ++ws->first_uses[m->first];
        ++ws->second_uses[m->second];
    }
}

// Clears the use counts of the matches still in the list (those of the
// removed ones are already back at 0); the workspace keeps them all zero
// between matches.
static void clear_record_uses(AlgWorkspace *ws, int kept)
{
    for (int k = 0; k < kept; ++k)
        if (ws->selected[k] != MATCH_SELECTION_REMOVED) {
            const AlgPairMatch *m = &ws->pair_matches[ws->selected[k]];
            ws->first_uses[m->first] = 0;
            ws->second_uses[m->second] = 0;
        }
}

// A group of matches joined by shared pair records: its members (match
// indexes, in ws->group_members), how many distinct records of each side
// they use, and their best weight.
struct MatchGroup {
    int size;
    int distinct_first, distinct_second;
    int64_t best;
};

// The group that grows from kept entry k: passes over the whole list add
// every entry sharing a record with the group so far, until a pass adds
// nothing. Added entries leave the list; the start entry stays in it. The
// 255th member ends the growth, stays in the list and does not count
// towards best.
static MatchGroup grow_group(AlgWorkspace *ws, int kept, int k)
{
    uint32_t *sel = ws->selected;
    const AlgPairMatch *matches = ws->pair_matches;
    uint8_t *in_first = ws->first_in_group, *in_second = ws->second_in_group;
    uint32_t *members = ws->group_members;
    const AlgPairMatch *start = &matches[sel[k]];
    MatchGroup g = {1, 1, 1, start->weight};
    members[0] = sel[k];
    in_first[start->first] = 1;
    in_second[start->second] = 1;
    bool growing = true, capped = false;
    while (growing && !capped) {
        growing = false;
        for (int j = 0; j < kept && !capped; ++j) {
            if (j == k || sel[j] == MATCH_SELECTION_REMOVED)
                continue;
            const AlgPairMatch *m = &matches[sel[j]];
            if (!in_first[m->first] && !in_second[m->second])
                continue;
            g.distinct_first += !in_first[m->first];
            g.distinct_second += !in_second[m->second];
            in_first[m->first] = 1;
            in_second[m->second] = 1;
            members[g.size++] = sel[j];
            if (g.size == 255) {
                capped = true;
                break;
            }
            --ws->first_uses[m->first];
            --ws->second_uses[m->second];
            sel[j] = MATCH_SELECTION_REMOVED;
            if (m->weight > g.best)
                g.best = m->weight;
            growing = true;
        }
    }
    for (int i = 0; i < g.size; ++i) {
        in_first[matches[members[i]].first] = 0;
        in_second[matches[members[i]].second] = 0;
    }
    return g;
}

// What a group adds to the raw sum. A group of fewer than 4 adds its best
// weight; a larger one counts each distinct record of its rarer side once,
// with the best weight among the members that use it. A taken match's
// stored weight becomes -1 for the rest of the call.
static int64_t score_group(AlgWorkspace *ws, const MatchGroup &g)
{
    if (g.size < 4)
        return g.best;
    AlgPairMatch *matches = ws->pair_matches;
    const uint32_t *members = ws->group_members;
    const bool by_first = g.distinct_first <= g.distinct_second;
    const int passes = by_first ? g.distinct_first : g.distinct_second;
    int64_t raw = 0;
    for (int pass = 0; pass < passes; ++pass) {
        int start = 0;
        while (start < g.size && matches[members[start]].weight == -1)
            ++start;
        if (start == g.size)
            break;
        AlgPairMatch *s = &matches[members[start]];
        int key = by_first ? s->first : s->second;
        int64_t pass_best = s->weight;
        s->weight = -1;
        for (int i = start + 1; i < g.size; ++i) {
            AlgPairMatch *m = &matches[members[i]];
            if (m->weight == -1 || (by_first ? m->first : m->second) != key)
                continue;
            if (m->weight > pass_best)
                pass_best = m->weight;
            m->weight = -1;
        }
        raw += pass_best;
    }
    return raw;
}

// Stage 3 with one-to-one counting: kept matches are grouped by shared pair
// records (transitively) and each group scored, so matches that compete for
// the same pairs are not counted twice.
static int64_t count_one_to_one(int kept, AlgWorkspace *ws)
{
    count_record_uses(ws, kept);
    int64_t raw = 0;
    for (int k = 0; k < kept; ++k) {
        if (ws->selected[k] == MATCH_SELECTION_REMOVED)
            continue;
        const AlgPairMatch *start = &ws->pair_matches[ws->selected[k]];
        if (ws->first_uses[start->first] == 1 && ws->second_uses[start->second] == 1) {
            // No other entry shares its records: a group of one.
            raw += start->weight;
            continue;
        }
        raw += score_group(ws, grow_group(ws, kept, k));
    }
    clear_record_uses(ws, kept);
    return raw;
}

int match_score(const AlgMatchSide *first, AlgMatchSide *second, int threshold, AlgMatchResult *result,
                AlgContext *ctx)
{
    AlgWorkspace *ws = ctx->workspace;
    AlgTemplate *st = &second->tmpl;
    const AlgTemplate *ft = &first->tmpl;
    AlgMatchResult *extended = (result && result->size == MATCH_RESULT_EXTENDED_SIZE) ? result : nullptr;

    // A zero divisor switches its term off rather than dividing by zero.
    bool core_on = first->has_core_distances && second->has_core_distances && ctx->core_divisor != 0;
    bool deviation_on = ctx->deviation_term && ctx->deviation_divisor != 0;
    bool block_on = ctx->block_map_term && ft->map_width && ft->map_height && st->map_width && st->map_height;

    // Stage 1: pair comparison.
    memset(ws->rotation_histogram, 0, sizeof ws->rotation_histogram);
    int match_count = 0;
    int64_t raw = compare_pairs(first, second, core_on, deviation_on, ctx, &match_count);
    if (raw < 0)
        return ALG_ERR_NO_MEMORY;
    if (map_raw_sum(normalise_raw_sum(raw, first->pair_count, ctx), ctx) < threshold)
        return 0;

    int r = estimate_rotation(ws->rotation_histogram, ws->rotation_mask, st->minutia_count, st->minutia_x,
                              st->minutia_y, st->minutia_dir, second->centre_x, second->centre_y);
    if (result)
        result->rotation = r;

    // Stage 2: angle agreement and translation votes.
    int selected_count = 0;
    raw = select_agreeing(first, second, r, match_count, ctx, &selected_count);
    if (raw < 0)
        return ALG_ERR_NO_MEMORY;
    if (map_raw_sum(normalise_raw_sum(raw, first->pair_count, ctx), ctx) < threshold)
        return 0;

    int32_t dx = 0, dy = 0;
    estimate_translation(ws->shift_votes_x, ws->shift_votes_y, ws->vote_scratch, ws->votes_x_length,
                         ws->votes_y_length, ws->votes_dirty_lo, ws->votes_dirty_hi, st->minutia_x,
                         st->minutia_y, st->minutia_count, &dx, &dy);
    int similarity = 0, normaliser = 1;
    if (block_on) {
        // The block map is turned only now: stages 1 and 2 do not read it,
        // and most matches end at stage 2. A deferred map is turned straight
        // from its template, and of the rest of it only the square the
        // similarity reads is copied: the slot's map is not read beyond it
        // before the slot is loaded again.
        const AlgTemplate *fm = block_map_of(ws, first);
        const AlgTemplate *source =
            ws->second_map_source && second == &ws->second ? ws->second_map_source : st;
        align_block_map(source, second->centre_x, second->centre_y, r, dx, dy, st, ws->map_scratch);
        if (source != st) {
            const int n = st->map_height;
            int extent = fm->map_width > fm->map_height ? fm->map_width : fm->map_height;
            extent = extent > n ? extent : n;
            for (int row = 0; row < extent; ++row) {
                const int from = row < n ? n : 0;
                memcpy(st->block_map[row] + from, source->block_map[row] + from, (size_t)(extent - from));
            }
            ws->second_map_source = nullptr;
        }
        similarity = block_map_similarity(fm, st, &normaliser);
    }
    if (result) {
        result->shift_x = dx;
        result->shift_y = dy;
    }
    if (extended)
        extended->count = 0;

    // Stage 3: endpoint compatibility.
    const int kept = keep_compatible(first, second, selected_count, extended, ctx);
    raw = ctx->one_to_one ? count_one_to_one(kept, ws) : count_simple(kept, ws);
    raw = clamp_raw(normalise_raw_sum(raw, first->pair_count, ctx));
    if (block_on)
        raw = raw * similarity / normaliser;
    if (ctx->density_weighting) {
        int w = 255 - abs_diff(ft->density, st->density);
        if (w > 240)
            w = 255;
        raw = raw * w / 255;
    }
    int64_t score = map_raw_sum(raw, ctx);
    if (score < 0)
        score = 0;
    return score > INT32_MAX ? INT32_MAX : (int)score;
}
