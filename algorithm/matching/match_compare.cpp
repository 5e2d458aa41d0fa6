// Stage 1 of the match score: every first-side pair against the
// second-side pairs of similar angles. Over the second side's run (its
// records by rel_a), a filter keeps the run positions whose length and rel_b
// are within the tolerances, and each of those that weighs above zero
// becomes a pair match and votes for the rotation with its weight. Most
// positions fail, and the numbers of positions and passes per pair vary:
// the work is laid out so that few branches depend on them.
#include "matching/match_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The filter runs over a block of first-side records at a time, in three
// steps: each record's window is staged as groups of 8 run positions;
// every group is tested, its passing positions written to a list; then the
// list is weighed in order. One loop per step, so that the varying numbers
// of groups and passes per record cost few mispredicted branches.
//
// A group is staged as two entries: what it tests, key << 16 | position
// of its first lane (the key is the pair's length | rel_b << 8, or 0 when
// lengths do not fit 8 bits), and its stretch, record << 16 | end (the end
// of the stretch in the run). A pass is group << 3 | lane.
enum { POSITION_BITS = 13, POSITION_MASK = (1 << POSITION_BITS) - 1 };
static_assert(MATCH_PAIR_CAPACITY + MATCH_RUN_PAD <= POSITION_MASK + 1, "positions fit an entry");
static_assert(MATCH_PAIR_CAPACITY <= 0xFFFF, "records and ends fit half an entry");
static_assert(8 * MATCH_COMPARE_GROUPS <= 0xFFFF, "passes fit 16 bits");

struct Staging {
    bool keyed; // the groups' entries hold the pairs' keys
    uint32_t *group, *info;
    int groups;
    uint16_t *passed; // without SSE2, the passes are written as staged
    int passes;
};

// Groups that stretch [from, to) takes.
static inline int stretch_groups(int from, int to)
{
    return (to - from + 7) >> 3;
}

// A pair's key: its length | rel_b << 8, both within 8 bits.
static inline uint32_t pair_key(const AlgPair *p)
{
    return (uint32_t)p->distance | (uint32_t)p->rel_b << 8;
}

#if defined(__SSE2__)
struct RunFilter {
    // Keys (see fill_run_keys): the longest length they take, per byte the
    // ranges folded (255 for lengths, 240 for rel_b) and the tolerances
    // less 1.
    int key_length_limit;
    __m128i fold, within;
    // 16-bit lengths and rel_b
    __m128i below, above, near, far;
};

// dtol and atol as the filter takes them: dtol at most twice the
// out-of-range marker, atol at most 240.
static RunFilter make_run_filter(AlgWorkspace *, int dtol, int atol)
{
    RunFilter f;
    // Lengths up to 255 - dtol differ by less than 256 - dtol, so a length
    // byte's difference d is below dtol exactly when min(d, 255 - d) is.
    // (Tolerances below 1 leave the filter unused.)
    f.key_length_limit = dtol > 0 && dtol <= 255 ? 255 - dtol : -1;
    f.fold = _mm_set1_epi16((int16_t)(240 << 8 | 255));
    const unsigned angle_within = atol > 0 ? (unsigned)atol - 1 : 0;
    const unsigned length_within = f.key_length_limit >= 0 ? (unsigned)dtol - 1 : 0;
    f.within = _mm_set1_epi16((int16_t)(angle_within << 8 | length_within));
    f.below = _mm_set1_epi16((int16_t)-dtol);
    f.above = _mm_set1_epi16((int16_t)dtol);
    // fold(|t|) < atol exactly when |t| < atol or |t| > 240 - atol.
    f.near = _mm_set1_epi16((int16_t)atol);
    f.far = _mm_set1_epi16((int16_t)(240 - atol));
    return f;
}

// Writes the run as keys, length | rel_b << 8, when every length of both
// sides is within the filter's limit (bound is one above the first side's
// longest), and tells whether it did. The keys of 16 bits halve the
// filter's work per group.
static bool fill_run_keys(AlgWorkspace *ws, const AlgMatchSide *second, const RunFilter &f, int bound)
{
    if (bound > f.key_length_limit) // (bound itself taken as a length, to be safe)
        return false;
    // Groups start below the run's end and read up to 7 positions on; the
    // longest length is taken over the run's positions only.
    const int end = second->run_offset[MATCH_BUCKETS], whole = end & ~7;
    __m128i longest = _mm_setzero_si128();
    for (int e = 0; e < end; e += 8) {
        const __m128i d = _mm_loadu_si128((const __m128i *)(second->run_distance + e));
        const __m128i b = _mm_loadl_epi64((const __m128i *)(second->run_rel_b + e));
        _mm_storeu_si128((__m128i *)(ws->compare_keys + e), _mm_unpacklo_epi8(_mm_packus_epi16(d, d), b));
        if (e < whole)
            longest = _mm_max_epi16(longest, d);
    }
    longest = _mm_max_epi16(longest, _mm_shuffle_epi32(longest, 0x4E));
    longest = _mm_max_epi16(longest, _mm_shuffle_epi32(longest, 0xB1));
    longest = _mm_max_epi16(longest, _mm_shufflelo_epi16(longest, 0xB1));
    int most = (int16_t)_mm_cvtsi128_si32(longest);
    for (int e = whole; e < end; ++e)
        most = second->run_distance[e] > most ? second->run_distance[e] : most;
    return most <= f.key_length_limit;
}

// A group's passing positions are written through the lane table.
static constexpr LaneTable<uint16_t> PASS_LANES = make_lane_table<uint16_t>();

// Appends a group's passes: the lanes where ok (16-bit lanes) is all ones,
// each as group << 3 | lane (lanes holds group << 3 in every lane). Eight
// entries are written, as many kept as pass. Returns the new count.
static inline int keep_passes(uint16_t *passed, int n, __m128i ok, __m128i lanes)
{
    const unsigned mask = (unsigned)_mm_movemask_epi8(_mm_packs_epi16(ok, ok)) & 0xFFu;
    _mm_storeu_si128((__m128i *)(passed + n),
                     _mm_add_epi16(_mm_loadu_si128((const __m128i *)PASS_LANES.lane[mask]), lanes));
    return n + PASS_LANES.count[mask];
}

// Stages [from, to) (possibly empty) of pair p, record pi. Eight groups'
// entries are written whatever the stretch's length (the lists are padded
// for it), as many kept as it has groups.
static inline void stage_stretch(Staging &s, const RunFilter &, const AlgMatchSide *, const AlgPair *p,
                                 int pi, int from, int to)
{
    const int groups = stretch_groups(from, to);
    uint32_t *g = s.group + s.groups, *info = s.info + s.groups;
    const uint32_t first = (s.keyed ? pair_key(p) << 16 : 0) | (uint32_t)from;
    const __m128i base = _mm_set1_epi32((int32_t)first);
    const __m128i stretch = _mm_set1_epi32((int32_t)((uint32_t)pi << 16 | (uint32_t)to));
    _mm_storeu_si128((__m128i *)g, _mm_add_epi32(base, _mm_setr_epi32(0, 8, 16, 24)));
    _mm_storeu_si128((__m128i *)(g + 4), _mm_add_epi32(base, _mm_setr_epi32(32, 40, 48, 56)));
    _mm_storeu_si128((__m128i *)info, stretch);
    _mm_storeu_si128((__m128i *)(info + 4), stretch);
    for (int k = 8; k < groups; ++k) { // long stretches only
        g[k] = first + (uint32_t)(8 * k);
        info[k] = info[0];
    }
    s.groups += groups;
}

// Tests the staged groups: every position of a group whose length and
// rel_b are within the tolerances of its record's pair is written to
// passed, in group order; returns their number. The last group of a
// stretch may write up to 7 positions past its end, which weighing skips
// (fewer than masking the lanes costs). Eight entries are written per
// group, as many kept as pass.
static int filter_groups(AlgWorkspace *ws, const AlgMatchSide *first, const AlgMatchSide *second,
                         const RunFilter &f, const Staging &s)
{
    uint16_t *passed = ws->compare_passed;
    int n = 0;
    __m128i lanes = _mm_setzero_si128(); // group << 3 in every lane
    const __m128i step = _mm_set1_epi16(8);
    if (s.keyed) {
        const __m128i zero = _mm_setzero_si128();
        const uint16_t *keys = ws->compare_keys;
        for (int k = 0; k < s.groups; ++k) {
            const uint32_t entry = s.group[k];
            const __m128i x = _mm_loadu_si128((const __m128i *)(keys + (entry & POSITION_MASK)));
            const __m128i key =
                _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_cvtsi32_si128((int)entry), 0x55), 0);
            // Per byte: the difference, folded, less the tolerance.
            const __m128i d = _mm_or_si128(_mm_subs_epu8(x, key), _mm_subs_epu8(key, x));
            const __m128i m = _mm_min_epu8(d, _mm_sub_epi8(f.fold, d));
            n = keep_passes(passed, n, _mm_cmpeq_epi16(_mm_subs_epu8(m, f.within), zero), lanes);
            lanes = _mm_add_epi16(lanes, step);
        }
        return n;
    }
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < s.groups; ++k) {
        const AlgPair *p = &first->pairs[s.info[k] >> 16];
        const int e = (int)(s.group[k] & POSITION_MASK);
        __m128i d = _mm_sub_epi16(_mm_loadu_si128((const __m128i *)(second->run_distance + e)),
                                  _mm_set1_epi16((int16_t)p->distance));
        __m128i ok = _mm_and_si128(_mm_cmpgt_epi16(d, f.below), _mm_cmplt_epi16(d, f.above));
        __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(second->run_rel_b + e)), zero);
        t = _mm_sub_epi16(t, _mm_set1_epi16((int16_t)p->rel_b));
        t = _mm_max_epi16(t, _mm_sub_epi16(zero, t));
        ok = _mm_and_si128(ok, _mm_or_si128(_mm_cmplt_epi16(t, f.near), _mm_cmpgt_epi16(t, f.far)));
        n = keep_passes(passed, n, ok, lanes);
        lanes = _mm_add_epi16(lanes, step);
    }
    return n;
}
#else
// rel_b_ok[d + 240] tells whether a rel_b difference d folds below the
// angle tolerance.
struct RunFilter {
    int dtol;
    const uint8_t *rel_b_ok;
};

// dtol and atol as the filter takes them: dtol at most twice the
// out-of-range marker, atol at most 240. Fills the workspace's rel_b table
// when atol has changed.
static RunFilter make_run_filter(AlgWorkspace *ws, int dtol, int atol)
{
    if (ws->rel_b_ok_tolerance != atol) {
        for (int d = -240; d < 240; ++d)
            ws->rel_b_ok[d + 240] = fold_turn(d < 0 ? -d : d) < atol;
        ws->rel_b_ok_tolerance = atol;
    }
    RunFilter f = {dtol, ws->rel_b_ok};
    return f;
}

static bool fill_run_keys(AlgWorkspace *, const AlgMatchSide *, const RunFilter &, int)
{
    return false;
}

// Here a stretch is filtered as it is staged, its passes written at once.
static inline void stage_stretch(Staging &s, const RunFilter &f, const AlgMatchSide *second, const AlgPair *p,
                                 int pi, int from, int to)
{
    const int groups = stretch_groups(from, to);
    for (int g = 0; g < groups; ++g) {
        s.group[s.groups + g] = (uint32_t)(from + 8 * g);
        s.info[s.groups + g] = (uint32_t)pi << 16 | (uint32_t)to;
    }
    const int low = p->distance - f.dtol + 1;
    const unsigned span = 2u * (unsigned)f.dtol - 1u;
    const uint8_t *ok = f.rel_b_ok + 240 - p->rel_b;
    for (int e = from; e < to; ++e) {
        s.passed[s.passes] = (uint16_t)((s.groups << 3) + (e - from));
        s.passes += ((unsigned)(second->run_distance[e] - low) < span) & ok[second->run_rel_b[e]];
    }
    s.groups += groups;
}

static int filter_groups(AlgWorkspace *, const AlgMatchSide *, const AlgMatchSide *, const RunFilter &,
                         const Staging &s)
{
    return s.passes;
}
#endif

// A term's divisor, with an exact reciprocal for the usual small divisors:
// with l = ceil(log2 divisor), multiplier = ceil(2^(30 + l) / divisor) and
// shift = 30 + l, (n x multiplier) >> shift is n / divisor for every n below
// 2^30 (the multiplier's excess over 2^shift / divisor, times n, stays below
// 1 / divisor). The multiplier is at most 2^31. With n taken 4 times (still
// below 2^32), the quotient is the product's upper 32 bits shifted by l, one
// 32-bit shift in the 32-bit build.
struct WeightDivisor {
    int64_t divisor;
    uint32_t multiplier; // when 1 <= divisor < SMALL_DIVISOR_LIMIT; else 0
    int shift;           // l
};
static const int64_t SMALL_DIVISOR_LIMIT = 1 << 20;

static WeightDivisor weight_divisor(int64_t divisor)
{
    WeightDivisor d;
    d.divisor = divisor;
    d.multiplier = 0;
    d.shift = 0;
    if (divisor >= 1 && divisor < SMALL_DIVISOR_LIMIT) {
        int l = 0;
        while (((int64_t)1 << l) < divisor)
            ++l;
        d.shift = l;
        d.multiplier = (uint32_t)((((uint64_t)1 << (30 + l)) + (uint64_t)divisor - 1) / (uint64_t)divisor);
    }
    return d;
}

// What stays fixed through one comparison.
struct PairComparison {
    int dtol, atol; // the context's length and angle tolerances
    int window;     // buckets the angle window reaches (at most 120)
    int skip_edge;  // 1: the window's first bucket is left out
    int32_t base;   // weight of two pairs that agree exactly (0 when below)
    bool root3_ok;  // the workspace's table holds every root a weight takes
    bool core_on, deviation_on;
    WeightDivisor core_divisor, deviation_divisor;
    RunFilter filter;
};

// Takes the context's tolerances and the terms that are on; fills the
// tables the comparison reads.
static PairComparison begin_comparison(AlgWorkspace *ws, bool core_on, bool deviation_on,
                                       const AlgContext *ctx)
{
    PairComparison c;
    c.dtol = ctx->length_tolerance;
    c.atol = ctx->angle_tolerance;
    // Beyond 120 the window would visit buckets twice.
    c.window = c.atol > 120 ? 120 : c.atol;
    // rel_a of every entry of bucket k differs from b1 by |k - b1| (folded),
    // so within the window only the bucket at b1 - atol can fail the rel_a
    // test, and it always does: it is left out, and the remaining buckets
    // need no rel_a test. Their order stays that of the window.
    c.skip_edge = c.window == c.atol ? 1 : 0;
    const int64_t base = ((int64_t)c.dtol + c.atol) * 600 / 1000;
    c.base = base > MATCH_WEIGHT_LIMIT ? MATCH_WEIGHT_LIMIT : base < 0 ? 0 : (int32_t)base;
    c.root3_ok = (int64_t)c.dtol * c.atol * c.atol <= MATCH_ROOT3_ENTRIES;
    c.core_on = core_on;
    c.deviation_on = deviation_on;
    c.core_divisor = weight_divisor(ctx->core_divisor);
    c.deviation_divisor = weight_divisor(ctx->deviation_divisor);
    fill_root3(ws, c.dtol, c.atol);
    // Pair lengths differ by at most the out-of-range marker, and rel_b
    // differences stay below 240.
    const int dtol_run = c.dtol > 2 * ALG_DIST_OUT_OF_RANGE ? 2 * ALG_DIST_OUT_OF_RANGE : c.dtol;
    const int atol_run = c.atol > 240 ? 240 : c.atol;
    c.filter = make_run_filter(ws, dtol_run, atol_run);
    return c;
}

// The window b1 - window .. b1 + window - 1 of buckets (less its first with
// skip_edge), in that order, as one or two stretches [stretch[0],
// stretch[1]) and [stretch[2], stretch[3]) of the run.
static void window_stretches(const int32_t *offset, int b1, int window, int skip_edge, int stretch[4])
{
    int lo = b1 - window + skip_edge, hi = b1 + window; // hi exclusive
    stretch[2] = stretch[3] = 0;
    if (lo < 0) {
        stretch[0] = offset[lo + MATCH_BUCKETS];
        stretch[1] = offset[MATCH_BUCKETS];
        stretch[2] = offset[0];
        stretch[3] = offset[hi];
    } else if (hi > MATCH_BUCKETS) {
        stretch[0] = offset[lo];
        stretch[1] = offset[MATCH_BUCKETS];
        stretch[2] = offset[0];
        stretch[3] = offset[hi - MATCH_BUCKETS];
    } else {
        stretch[0] = offset[lo];
        stretch[1] = offset[hi];
    }
}

// w x fa x fb / divisor (w in 1..MATCH_WEIGHT_LIMIT, fa and fb >= 0),
// multiplied first, held within MATCH_WEIGHT_LIMIT. 32-bit values, so that
// the 32-bit build keeps them in single registers.
static int32_t scale_weight(int32_t w, int32_t fa, int32_t fb, const WeightDivisor &d)
{
    const int64_t divisor = d.divisor;
    // Small factors and divisor (the usual case: weights and ranges of a
    // few tens, divisors of hundreds): the product is below 2^30, so the
    // divisor's reciprocal gives the quotient exactly. No division at all.
    if (((uint32_t)w | (uint32_t)fa | (uint32_t)fb) < 1024 && d.multiplier != 0) {
        const uint32_t p4 = (uint32_t)(w * fa * fb) << 2;
        const uint32_t q = (uint32_t)(((uint64_t)p4 * d.multiplier) >> 32) >> d.shift;
        return q > (uint32_t)MATCH_WEIGHT_LIMIT ? MATCH_WEIGHT_LIMIT : (int32_t)q;
    }
    int64_t p = (int64_t)w * fa; // w <= 2^20, fa < 2^31
    if (fb != 0 && p > INT64_MAX / fb)
        return MATCH_WEIGHT_LIMIT;
    p = p * fb / divisor;
    return p > (int64_t)MATCH_WEIGHT_LIMIT ? MATCH_WEIGHT_LIMIT : (int32_t)p;
}

// range - |a - b| when that is above 0, else 0. In 32 bits: the distance of
// two int32 values fits in a uint32.
static inline int32_t deviation_agreement(int32_t range, int32_t a, int32_t b)
{
    const uint32_t d = a > b ? (uint32_t)a - (uint32_t)b : (uint32_t)b - (uint32_t)a;
    return range > 0 && d < (uint32_t)range ? range - (int32_t)d : 0;
}

// The weight of first-side pair p against second-side pair q, two pairs
// the run filter passed: the base less the length of their differences in
// length, rel_a and rel_b, then scaled by how well the ends' distances to
// the core (core term) and their deviations (deviation term, where all
// four are known) agree. At most 0 when the pairs do not match; never
// above MATCH_WEIGHT_LIMIT.
static inline int32_t pair_weight(const PairComparison &c, const AlgWorkspace *ws, const AlgMatchSide *first,
                                  const AlgMatchSide *second, const AlgPair *p, const AlgPair *q,
                                  const AlgContext *ctx)
{
    int dd = abs_diff(p->distance, q->distance);
    int da = direction_difference(p->rel_a, q->rel_a);
    int db = direction_difference(p->rel_b, q->rel_b);
    int root = c.root3_ok ? ws->root3[(dd * c.atol + da) * c.atol + db] : isqrt_dist3(dd, da, db);
    int32_t w = c.base - root; // base is 0..MATCH_WEIGHT_LIMIT, root >= 0
    if (w <= 0)
        return w;
    if (c.core_on) {
        int64_t fa = (int64_t)abs_diff(first->core_distance[p->index_a], second->core_distance[q->index_a]) -
                     ctx->core_margin;
        int64_t fb = (int64_t)abs_diff(first->core_distance[p->index_b], second->core_distance[q->index_b]) -
                     ctx->core_margin;
        fa = ctx->core_range - (fa < 0 ? 0 : fa); // at most core_range, an int32
        fb = ctx->core_range - (fb < 0 ? 0 : fb);
        w = scale_weight(w, fa < 0 ? 0 : (int32_t)fa, fb < 0 ? 0 : (int32_t)fb, c.core_divisor);
    }
    const int32_t *fdev = first->tmpl.minutia_dev, *sdev = second->tmpl.minutia_dev;
    if (c.deviation_on && w > 0 && fdev[p->index_a] != -1 && fdev[p->index_b] != -1 &&
        sdev[q->index_a] != -1 && sdev[q->index_b] != -1) {
        const int32_t range = ctx->deviation_range;
        w = scale_weight(w, deviation_agreement(range, fdev[p->index_a], sdev[q->index_a]),
                         deviation_agreement(range, fdev[p->index_b], sdev[q->index_b]), c.deviation_divisor);
    }
    return w;
}

// Appends the match of records pi (pair p) and qi (pair q) with weight
// w (> 0) as match n, its stored weight clamped, and adds w to the rotation
// histogram at both ends' direction differences (fdir and sdir the sides'
// minutia directions). ALG_OK, or ALG_ERR_NO_MEMORY when the list cannot
// grow.
static inline int record_pair_match(AlgWorkspace *ws, int n, int pi, int qi, const AlgPair *p,
                                    const AlgPair *q, int32_t w, const int32_t *fdir, const int32_t *sdir)
{
    if (n == ws->pair_match_capacity && grow_pair_matches(ws) != ALG_OK)
        return ALG_ERR_NO_MEMORY;
    AlgPairMatch *m = &ws->pair_matches[n];
    m->weight = (int8_t)(w > MATCH_STORED_WEIGHT_MAX ? MATCH_STORED_WEIGHT_MAX : w);
    m->second = (uint16_t)qi;
    m->first = (uint16_t)pi;
    int rot = fdir[p->index_a] - sdir[q->index_a];
    ws->rotation_histogram[rot < 0 ? rot + 240 : rot] += w;
    rot = fdir[p->index_b] - sdir[q->index_b];
    ws->rotation_histogram[rot < 0 ? rot + 240 : rot] += w;
    return ALG_OK;
}

// The first-side records' best weights summed as their passes are weighed:
// the passes come grouped by record, in record order.
struct PassTally {
    int matches;
    int record; // the record of the group under way, or -1
    int32_t best;
    int64_t raw;
};

// Weighs the passes in order, appending the matches and adding to tally.
// ALG_OK, or ALG_ERR_NO_MEMORY when the match list cannot grow.
static int weigh_passes(const PairComparison &c, AlgWorkspace *ws, const AlgMatchSide *first,
                        const AlgMatchSide *second, const AlgContext *ctx, const Staging &s, int count,
                        PassTally &tally)
{
    const int32_t *fdir = first->tmpl.minutia_dir, *sdir = second->tmpl.minutia_dir;
    const uint16_t *passed = ws->compare_passed;
    int n = tally.matches, record = tally.record;
    int32_t best = tally.best;
    int64_t raw = tally.raw;
    int rc = ALG_OK;
    for (int k = 0; k < count; ++k) {
        const int group = passed[k] >> 3;
        const uint32_t info = s.info[group];
        const int position = (int)(s.group[group] & POSITION_MASK) + (passed[k] & 7);
        if (position >= (int)(info & 0xFFFF))
            continue; // past its stretch (rare)
        const int pi = (int)(info >> 16);
        const int qi = second->run_record[position];
        const AlgPair *p = &first->pairs[pi], *q = &second->pairs[qi];
        const int32_t w = pair_weight(c, ws, first, second, p, q, ctx);
        // A new record: the previous one's best is counted.
        const bool fresh = pi != record;
        raw += fresh ? best : 0;
        best = fresh ? 0 : best;
        record = pi;
        if (w <= 0)
            continue;
        if (record_pair_match(ws, n++, pi, qi, p, q, w, fdir, sdir) != ALG_OK) {
            rc = ALG_ERR_NO_MEMORY;
            break;
        }
        if (w > best)
            best = w;
    }
    tally.matches = n;
    tally.record = record;
    tally.best = best;
    tally.raw = raw;
    return rc;
}

// A record's window never takes more than this many groups (its two
// stretches together span at most the run), so one always fits a block.
static_assert(MATCH_COMPARE_GROUPS >= (MATCH_PAIR_CAPACITY + 7) / 8 + 2, "a window fits a block");

int64_t compare_pairs(const AlgMatchSide *first, const AlgMatchSide *second, bool core_on, bool deviation_on,
                      AlgContext *ctx, int *match_count)
{
    AlgWorkspace *ws = ctx->workspace;
    const PairComparison c = begin_comparison(ws, core_on, deviation_on, ctx);
    *match_count = 0;
    if (c.window <= 0 || c.dtol <= 0 || c.base <= 0)
        return 0; // no two pairs can agree, or none weighs above 0
    const bool keyed = fill_run_keys(ws, second, c.filter, first->distance_bound);

    // The first side's records in bucket order, a block at a time.
    PassTally tally = {0, -1, 0, 0};
    int k = 0;
    while (k < first->pair_count) {
        Staging s = {keyed, ws->compare_groups, ws->compare_group_info, 0, ws->compare_passed, 0};
        for (; k < first->pair_count; ++k) {
            const int pi = first->bucket_order[k];
            const AlgPair *p = &first->pairs[pi];
            int stretch[4];
            window_stretches(second->run_offset, p->rel_a, c.window, c.skip_edge, stretch);
            const int groups =
                stretch_groups(stretch[0], stretch[1]) + stretch_groups(stretch[2], stretch[3]);
            if (s.groups + groups > MATCH_COMPARE_GROUPS)
                break; // the block is full
            stage_stretch(s, c.filter, second, p, pi, stretch[0], stretch[1]);
            if (stretch[3] > stretch[2]) // the window wraps (only near both ends)
                stage_stretch(s, c.filter, second, p, pi, stretch[2], stretch[3]);
        }
        const int count = filter_groups(ws, first, second, c.filter, s);
        if (weigh_passes(c, ws, first, second, ctx, s, count, tally) != ALG_OK)
            return ALG_ERR_NO_MEMORY;
    }
    *match_count = tally.matches;
    return tally.raw + tally.best;
}
