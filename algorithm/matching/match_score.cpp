// The match score of a prepared second side against a prepared first side,
// in three stages with early exits:
//   1. pair comparison: weighted pair matches, which also vote for a rotation;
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// w x fa x fb / divisor, multiplied first, held within MATCH_WEIGHT_LIMIT.
static int64_t scale_weight(int64_t w, int64_t fa, int64_t fb, int64_t divisor)
{
    int64_t p = w * fa; // w <= 2^20, fa < 2^31
    if (fb != 0 && p > INT64_MAX / fb)
        return MATCH_WEIGHT_LIMIT;
    p = p * fb / divisor;
    return p > (int64_t)MATCH_WEIGHT_LIMIT ? (int64_t)MATCH_WEIGHT_LIMIT : p;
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

// Lays the second side's buckets out as one run (bucket by bucket, each in
// list order), so a window of buckets is one or two contiguous stretches.
static void lay_out_runs(const AlgMatchSide *second, AlgWorkspace *ws)
{
    int n = 0;
    for (int b = 0; b < MATCH_BUCKETS; ++b) {
        ws->run_offset[b] = n;
        const uint16_t *list = second->buckets[b];
        for (int e = 0; e < second->bucket_count[b]; ++e) {
            const AlgPair *q = &second->pairs[list[e]];
            ws->run_distance[n] = (int16_t)q->distance;
            ws->run_rel_a[n] = (uint8_t)q->rel_a;
            ws->run_rel_b[n] = (uint8_t)q->rel_b;
            ws->run_record[n] = list[e];
            ++n;
        }
    }
    ws->run_offset[MATCH_BUCKETS] = n;
}

// isqrt_dist3 over the argument box that pair weights use (each argument
// below its tolerance), filled from the primitive when the tolerances change.
static void fill_root3(AlgWorkspace *ws, int dtol, int atol)
{
    if (ws->root3_length_tolerance == dtol && ws->root3_angle_tolerance == atol)
        return;
    ws->root3_length_tolerance = dtol;
    ws->root3_angle_tolerance = atol;
    if ((int64_t)dtol * atol * atol > MATCH_ROOT3_ENTRIES)
        return;
    for (int a = 0; a < dtol; ++a)
        for (int b = 0; b < atol; ++b)
            for (int c = 0; c < atol; ++c)
                ws->root3[(a * atol + b) * atol + c] = (uint16_t)isqrt_dist3(a, b, c);
}

#if defined(__SSE2__)
// Positions of run[from, to) whose length and rel_b are within the
// tolerances of p are appended to passed in run order, without branches on
// the data (most positions fail); eight positions at a time. The last group
// may reach up to 7 positions past `to` (the run is padded for it); those
// lanes are masked.
struct RunFilter {
    __m128i below, above, near, far, lanes;
};

static RunFilter make_run_filter(int dtol, int atol)
{
    RunFilter f;
    f.below = _mm_set1_epi16((int16_t)-dtol);
    f.above = _mm_set1_epi16((int16_t)dtol);
    // fold(|t|) < atol exactly when |t| < atol or |t| > 240 - atol.
    f.near = _mm_set1_epi16((int16_t)atol);
    f.far = _mm_set1_epi16((int16_t)(240 - atol));
    f.lanes = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
    return f;
}

static inline int filter_run(const AlgWorkspace *ws, const RunFilter &f, __m128i pd, __m128i pb,
                             int from, int to, uint16_t *passed, int n)
{
    const __m128i zero = _mm_setzero_si128();
    for (int e = from; e < to; e += 8) {
        __m128i d = _mm_sub_epi16(_mm_loadu_si128((const __m128i *)(ws->run_distance + e)), pd);
        __m128i ok = _mm_and_si128(_mm_cmpgt_epi16(d, f.below), _mm_cmplt_epi16(d, f.above));
        __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(ws->run_rel_b + e)), zero);
        t = _mm_sub_epi16(t, pb);
        t = _mm_max_epi16(t, _mm_sub_epi16(zero, t));
        ok = _mm_and_si128(ok, _mm_or_si128(_mm_cmplt_epi16(t, f.near), _mm_cmpgt_epi16(t, f.far)));
        ok = _mm_and_si128(ok, _mm_cmplt_epi16(f.lanes, _mm_set1_epi16((int16_t)(to - e))));
        unsigned mask = (unsigned)_mm_movemask_epi8(ok); // two bits per position
        while (mask) {
            int bit = __builtin_ctz(mask);
            passed[n++] = (uint16_t)(e + bit / 2);
            mask &= ~(3u << bit);
        }
    }
    return n;
}

// The window's positions (two stretches) that pass for p.
static inline int filter_window(const AlgWorkspace *ws, const AlgPair *p, const int *stretch, int dtol,
                                const RunFilter &f, uint16_t *passed)
{
    (void)dtol;
    const __m128i pd = _mm_set1_epi16((int16_t)p->distance), pb = _mm_set1_epi16((int16_t)p->rel_b);
    int n = filter_run(ws, f, pd, pb, stretch[0], stretch[1], passed, 0);
    return filter_run(ws, f, pd, pb, stretch[2], stretch[3], passed, n);
}
#else
// Positions of run[from, to) whose length and rel_b are within the
// tolerances of p, appended to passed in run order, without branches on the
// data (most positions fail). rel_b_ok[d + 240] tells whether a rel_b
// difference d folds below the angle tolerance atol (at most 240 here).
static int filter_run_scalar(const AlgWorkspace *ws, const AlgPair *p, int from, int to, int dtol,
                             const uint8_t *rel_b_ok, uint16_t *passed, int n)
{
    const int low = p->distance - dtol + 1;
    const unsigned span = 2u * (unsigned)dtol - 1u;
    const uint8_t *ok = rel_b_ok + 240 - p->rel_b;
    for (int e = from; e < to; ++e) {
        passed[n] = (uint16_t)e;
        n += ((unsigned)(ws->run_distance[e] - low) < span) & ok[ws->run_rel_b[e]];
    }
    return n;
}

struct RunFilter {
    const uint8_t *rel_b_ok;
};

static RunFilter make_run_filter(int dtol, int atol, const uint8_t *rel_b_ok)
{
    (void)dtol;
    (void)atol;
    RunFilter f = {rel_b_ok};
    return f;
}

static inline int filter_window(const AlgWorkspace *ws, const AlgPair *p, const int *stretch, int dtol,
                                const RunFilter &f, uint16_t *passed)
{
    int n = filter_run_scalar(ws, p, stretch[0], stretch[1], dtol, f.rel_b_ok, passed, 0);
    return filter_run_scalar(ws, p, stretch[2], stretch[3], dtol, f.rel_b_ok, passed, n);
}
#endif

// Stage 1. Every first-side pair against the second-side pairs of the
// buckets within the angle window. Fills pair_matches and the rotation
// histogram; returns the raw sum of each first-side pair's best weight, or
// ALG_ERR_NO_MEMORY.
static int64_t compare_pairs(const AlgMatchSide *first, const AlgMatchSide *second, bool core_on,
                             bool deviation_on, AlgContext *ctx, int *match_count)
{
    AlgWorkspace *ws = ctx->workspace;
    const int dtol = ctx->length_tolerance, atol = ctx->angle_tolerance;
    // Beyond 120 the window would visit buckets twice.
    const int window = atol > 120 ? 120 : atol;
    int64_t base = ((int64_t)dtol + atol) * 600 / 1000;
    if (base > MATCH_WEIGHT_LIMIT)
        base = MATCH_WEIGHT_LIMIT;
    const bool root3_ok = (int64_t)dtol * atol * atol <= MATCH_ROOT3_ENTRIES;
    fill_root3(ws, dtol, atol);
    lay_out_runs(second, ws);
    const int32_t *fdir = first->tmpl.minutia_dir, *sdir = second->tmpl.minutia_dir;
    const int32_t *fdev = first->tmpl.minutia_dev, *sdev = second->tmpl.minutia_dev;
    const int32_t *offset = ws->run_offset;
    int64_t *histogram = ws->rotation_histogram;
    uint16_t *passed = ws->run_passed;
    int n = 0;
    int64_t raw = 0;

    // rel_a of every entry of bucket k differs from b1 by |k - b1| (folded),
    // so within the window only the bucket at b1 - atol can fail the rel_a
    // test, and it always does: it is left out, and the remaining buckets
    // need no rel_a test. Their order stays that of the window.
    const int skip_edge = window == atol ? 1 : 0;
#if !defined(__SSE2__)
    uint8_t *rel_b_ok = ws->rel_b_ok;
    if (ws->rel_b_ok_tolerance != atol) {
        for (int d = -240; d < 240; ++d)
            rel_b_ok[d + 240] = fold_turn(d < 0 ? -d : d) < atol;
        ws->rel_b_ok_tolerance = atol;
    }
#endif
    // Pair lengths differ by at most the out-of-range marker.
    const int dtol_run = dtol > 2 * ALG_DIST_OUT_OF_RANGE ? 2 * ALG_DIST_OUT_OF_RANGE : dtol;
    const bool length_ok = dtol > 0;
    const int atol_run = atol > 240 ? 240 : atol; // rel_b differences stay below 240
#if defined(__SSE2__)
    const RunFilter filter = make_run_filter(dtol_run, atol_run);
#else
    const RunFilter filter = make_run_filter(dtol_run, atol_run, rel_b_ok);
#endif

    for (int b1 = 0; b1 < MATCH_BUCKETS; ++b1) {
        if (window == 0 || !length_ok)
            break;
        // The window b1 - window .. b1 + window - 1, in that order, as one
        // or two stretches of the run.
        int lo = b1 - window + skip_edge, hi = b1 + window; // hi exclusive
        int stretch[4] = {0, 0, 0, 0};
        if (lo < 0) {
            stretch[0] = offset[lo + 240];
            stretch[1] = offset[240];
            stretch[2] = offset[0];
            stretch[3] = offset[hi];
        } else if (hi > 240) {
            stretch[0] = offset[lo];
            stretch[1] = offset[240];
            stretch[2] = offset[0];
            stretch[3] = offset[hi - 240];
        } else {
            stretch[0] = offset[lo];
            stretch[1] = offset[hi];
        }
        const uint16_t *list = first->buckets[b1];
        for (int e = 0; e < first->bucket_count[b1]; ++e) {
            const int pi = list[e];
            const AlgPair *p = &first->pairs[pi];
            const int np = filter_window(ws, p, stretch, dtol_run, filter, passed);
            int64_t best = 0;
            for (int f = 0; f < np; ++f) {
                const int r = passed[f];
                const int qi = ws->run_record[r];
                const AlgPair *q = &second->pairs[qi];
                int dd = abs_diff(p->distance, q->distance);
                int da = direction_difference(p->rel_a, q->rel_a);
                int db = direction_difference(p->rel_b, q->rel_b);
                int root = root3_ok ? ws->root3[(dd * atol + da) * atol + db] : isqrt_dist3(dd, da, db);
                int64_t w = base - root;
                if (w <= 0)
                    continue;
                if (core_on) {
                    int64_t fa = (int64_t)abs_diff(first->core_distance[p->index_a],
                                                   second->core_distance[q->index_a]) -
                                 ctx->core_margin;
                    int64_t fb = (int64_t)abs_diff(first->core_distance[p->index_b],
                                                   second->core_distance[q->index_b]) -
                                 ctx->core_margin;
                    fa = ctx->core_range - (fa < 0 ? 0 : fa);
                    fb = ctx->core_range - (fb < 0 ? 0 : fb);
                    w = scale_weight(w, fa < 0 ? 0 : fa, fb < 0 ? 0 : fb, ctx->core_divisor);
                }
                if (deviation_on && w > 0 && fdev[p->index_a] != -1 && fdev[p->index_b] != -1 &&
                    sdev[q->index_a] != -1 && sdev[q->index_b] != -1) {
                    int64_t ea = (int64_t)fdev[p->index_a] - sdev[q->index_a];
                    int64_t eb = (int64_t)fdev[p->index_b] - sdev[q->index_b];
                    int64_t fa = ctx->deviation_range - (ea < 0 ? -ea : ea);
                    int64_t fb = ctx->deviation_range - (eb < 0 ? -eb : eb);
                    w = scale_weight(w, fa < 0 ? 0 : fa, fb < 0 ? 0 : fb, ctx->deviation_divisor);
                }
                if (w <= 0)
                    continue;
                if (n == ws->pair_match_capacity && grow_pair_matches(ws) != ALG_OK)
                    return ALG_ERR_NO_MEMORY;
                AlgPairMatch *m = &ws->pair_matches[n++];
                m->weight = (int8_t)(w > (int64_t)MATCH_STORED_WEIGHT_MAX ? (int64_t)MATCH_STORED_WEIGHT_MAX : w);
                m->second = (uint16_t)qi;
                m->first = (uint16_t)pi;
                int rot = fdir[p->index_a] - sdir[q->index_a];
                histogram[rot < 0 ? rot + 240 : rot] += w;
                rot = fdir[p->index_b] - sdir[q->index_b];
                histogram[rot < 0 ? rot + 240 : rot] += w;
                if (w > best)
                    best = w;
            }
            raw += best;
        }
    }
    *match_count = n;
    return raw;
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
// the translation and are selected. Returns the raw sum of each first-side
// pair's best selected weight (a first-side pair's matches are consecutive),
// or ALG_ERR_NO_MEMORY.
static int64_t select_agreeing(const AlgMatchSide *first, const AlgMatchSide *second,
                               int match_count, AlgContext *ctx, int *selected_count)
{
    AlgWorkspace *ws = ctx->workspace;
    const int atol = ctx->angle_tolerance;
    const int32_t *fx = first->tmpl.minutia_x, *fy = first->tmpl.minutia_y;
    const int32_t *sx = second->tmpl.minutia_x, *sy = second->tmpl.minutia_y;

    // The vote arrays are all zero outside the bins the last match dirtied.
    if (ws->votes_dirty_lo <= ws->votes_dirty_hi) {
        int from = ws->votes_dirty_lo - 5 < 0 ? 0 : ws->votes_dirty_lo - 5;
        int to = ws->votes_dirty_hi + 5 > MATCH_VOTE_LENGTH - 1 ? MATCH_VOTE_LENGTH - 1
                                                                : ws->votes_dirty_hi + 5;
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
        if (fold_half_turn(abs_diff(q->line_angle, p->line_angle)) >= atol)
            continue;
        int32_t bx, by;
        if (vote_translation(fx, fy, sx, sy, ws->shift_votes_x, ws->shift_votes_y,
                             MATCH_VOTE_LENGTH / 2, MATCH_VOTE_LENGTH / 2, p, q, m->weight,
                             ctx->length_tolerance, &bx, &by)) {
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

// Stage 3 with simple counting: the best compatible weight per first-side pair.
static int64_t count_simple(const AlgMatchSide *first, const AlgMatchSide *second,
                            int selected_count, AlgMatchResult *extended, AlgContext *ctx)
{
    AlgWorkspace *ws = ctx->workspace;
    const int32_t *fx = first->tmpl.minutia_x, *fy = first->tmpl.minutia_y;
    const int32_t *sx = second->tmpl.minutia_x, *sy = second->tmpl.minutia_y;
    BestPerPair sums;
    for (int k = 0; k < selected_count; ++k) {
        const AlgPairMatch *m = &ws->pair_matches[ws->selected[k]];
        const AlgPair *p = &first->pairs[m->first], *q = &second->pairs[m->second];
        if (!pairs_compatible(fx, fy, sx, sy, p, q, ctx->length_tolerance))
            continue;
        sums.add(m->first, m->weight);
        if (extended) {
            record_correspondence(extended, p->index_a, q->index_a);
            record_correspondence(extended, p->index_b, q->index_b);
        }
    }
    return sums.total();
}

// Stage 3 with one-to-one counting. Compatible matches are grouped by shared
// pair records (transitively); a group of 4 or more counts each distinct
// pair of its rarer side once, with its best weight, so matches that compete
// for the same pairs are not counted twice.
static int64_t count_one_to_one(const AlgMatchSide *first, const AlgMatchSide *second,
                                int selected_count, AlgMatchResult *extended, AlgContext *ctx)
{
    AlgWorkspace *ws = ctx->workspace;
    const int32_t *fx = first->tmpl.minutia_x, *fy = first->tmpl.minutia_y;
    const int32_t *sx = second->tmpl.minutia_x, *sy = second->tmpl.minutia_y;
    uint32_t *sel = ws->selected;
    AlgPairMatch *matches = ws->pair_matches;

    // 1. Filter and 2. compact, keeping the order.
    int n = 0;
    for (int k = 0; k < selected_count; ++k) {
        const AlgPairMatch *m = &matches[sel[k]];
        const AlgPair *p = &first->pairs[m->first], *q = &second->pairs[m->second];
        if (!pairs_compatible(fx, fy, sx, sy, p, q, ctx->length_tolerance))
            continue;
        if (extended) {
            record_correspondence(extended, p->index_a, q->index_a);
            record_correspondence(extended, p->index_b, q->index_b);
        }
        sel[n++] = sel[k];
    }

    // 3. Groups, grown in passes over the whole list until a pass adds
    // nothing. The start entry stays in the list; the 255th member ends the
    // growth, stays in the list and does not count towards best.
    uint8_t *in_first = ws->first_in_group, *in_second = ws->second_in_group;
    uint16_t *first_uses = ws->first_uses, *second_uses = ws->second_uses;
    uint32_t *members = ws->group_members;
    for (int k = 0; k < n; ++k) {
        ++first_uses[matches[sel[k]].first];
        ++second_uses[matches[sel[k]].second];
    }
    int64_t raw = 0;
    for (int k = 0; k < n; ++k) {
        if (sel[k] == MATCH_SELECTION_REMOVED)
            continue;
        const AlgPairMatch *start = &matches[sel[k]];
        if (first_uses[start->first] == 1 && second_uses[start->second] == 1) {
            // No other entry shares its records: the passes would add nothing.
            raw += start->weight;
            continue;
        }
        int size = 1;
        members[0] = sel[k];
        in_first[matches[sel[k]].first] = 1;
        in_second[matches[sel[k]].second] = 1;
        int distinct_first = 1, distinct_second = 1;
        int64_t best = matches[sel[k]].weight;
        bool growing = true, capped = false;
        while (growing && !capped) {
            growing = false;
            for (int j = 0; j < n && !capped; ++j) {
                if (j == k || sel[j] == MATCH_SELECTION_REMOVED)
                    continue;
                const AlgPairMatch *m = &matches[sel[j]];
                if (!in_first[m->first] && !in_second[m->second])
                    continue;
                distinct_first += !in_first[m->first];
                distinct_second += !in_second[m->second];
                in_first[m->first] = 1;
                in_second[m->second] = 1;
                members[size++] = sel[j];
                if (size == 255) {
                    capped = true;
                    break;
                }
                --first_uses[m->first];
                --second_uses[m->second];
                sel[j] = MATCH_SELECTION_REMOVED;
                if (m->weight > best)
                    best = m->weight;
                growing = true;
            }
        }
        for (int g = 0; g < size; ++g) {
            in_first[matches[members[g]].first] = 0;
            in_second[matches[members[g]].second] = 0;
        }

        // 4. Scoring the group. A taken match's stored weight becomes -1 for
        // the rest of the call.
        if (size < 4) {
            raw += best;
            continue;
        }
        bool by_first = distinct_first <= distinct_second;
        int passes = by_first ? distinct_first : distinct_second;
        for (int pass = 0; pass < passes; ++pass) {
            int start = 0;
            while (start < size && matches[members[start]].weight == -1)
                ++start;
            if (start == size)
                break;
            AlgPairMatch *s = &matches[members[start]];
            int key = by_first ? s->first : s->second;
            int64_t pass_best = s->weight;
            s->weight = -1;
            for (int g = start + 1; g < size; ++g) {
                AlgPairMatch *m = &matches[members[g]];
                if (m->weight == -1 || (by_first ? m->first : m->second) != key)
                    continue;
                if (m->weight > pass_best)
                    pass_best = m->weight;
                m->weight = -1;
            }
            raw += pass_best;
        }
    }
    for (int k = 0; k < n; ++k)
        if (sel[k] != MATCH_SELECTION_REMOVED) {
            first_uses[matches[sel[k]].first] = 0;
            second_uses[matches[sel[k]].second] = 0;
        }
    return raw;
}

int match_score(const AlgMatchSide *first, AlgMatchSide *second, int threshold,
                AlgMatchResult *result, AlgContext *ctx)
{
    AlgWorkspace *ws = ctx->workspace;
    AlgTemplate *st = &second->tmpl;
    const AlgTemplate *ft = &first->tmpl;
    AlgMatchResult *extended =
        (result && result->size == MATCH_RESULT_EXTENDED_SIZE) ? result : nullptr;

    // A zero divisor switches its term off rather than dividing by zero.
    bool core_on = first->has_core_distances && second->has_core_distances && ctx->core_divisor != 0;
    bool deviation_on = ctx->deviation_term && ctx->deviation_divisor != 0;
    bool block_on = ctx->block_map_term && ft->map_width && ft->map_height && st->map_width &&
                    st->map_height;

    // Stage 1: pair comparison.
    memset(ws->rotation_histogram, 0, sizeof ws->rotation_histogram);
    int match_count = 0;
    int64_t raw = compare_pairs(first, second, core_on, deviation_on, ctx, &match_count);
    if (raw < 0)
        return ALG_ERR_NO_MEMORY;
    if (map_raw_sum(normalise_raw_sum(raw, first->pair_count, ctx), ctx) < threshold)
        return 0;

    int r = estimate_rotation(ws->rotation_histogram, ws->rotation_mask, st->minutia_count,
                              st->minutia_x, st->minutia_y, st->minutia_dir, second->pair_count,
                              second->pairs, second->centre_x, second->centre_y);
    if (block_on)
        rotate_block_map(second->centre_x, second->centre_y, r, st, ws->map_scratch);
    if (result)
        result->rotation = r;

    // Stage 2: angle agreement and translation votes.
    int selected_count = 0;
    raw = select_agreeing(first, second, match_count, ctx, &selected_count);
    if (raw < 0)
        return ALG_ERR_NO_MEMORY;
    if (map_raw_sum(normalise_raw_sum(raw, first->pair_count, ctx), ctx) < threshold)
        return 0;

    int32_t dx = 0, dy = 0;
    estimate_translation(ws->shift_votes_x, ws->shift_votes_y, ws->vote_scratch,
                         ws->votes_x_length, ws->votes_y_length, ws->votes_dirty_lo,
                         ws->votes_dirty_hi, st->minutia_x, st->minutia_y, st->minutia_count, &dx,
                         &dy);
    int similarity = 0, normaliser = 1;
    if (block_on) {
        shift_block_map(dx, dy, st, ws->map_scratch);
        similarity = block_map_similarity(ft, st, &normaliser);
    }
    if (result) {
        result->shift_x = dx;
        result->shift_y = dy;
    }
    if (extended)
        extended->count = 0;

    // Stage 3: endpoint compatibility.
    raw = ctx->one_to_one ? count_one_to_one(first, second, selected_count, extended, ctx)
                          : count_simple(first, second, selected_count, extended, ctx);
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
