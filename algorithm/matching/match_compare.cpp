// Stage 1 of the match score: every first-side pair against the
// second-side pairs of similar angles. Over the second side's run (its
// records by rel_a), a filter keeps the run positions whose length and rel_b
// are within the tolerances, and each of those that weighs above zero
// becomes a pair match and votes for the rotation with its weight.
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

#if defined(__SSE2__)
// Positions of run[from, to) whose length and rel_b are within the
// tolerances of p are appended to passed in run order, without branches on
// the data (most positions fail); eight positions at a time. The last group
// may reach up to 7 positions past `to` (the run is padded for it): those
// that pass are written but not counted, which costs less than masking
// every group's lanes.
struct RunFilter {
    __m128i below, above, near, far;
};

// dtol and atol as the filter takes them: dtol at most twice the
// out-of-range marker, atol at most 240.
static RunFilter make_run_filter(AlgWorkspace *, int dtol, int atol)
{
    RunFilter f;
    f.below = _mm_set1_epi16((int16_t)-dtol);
    f.above = _mm_set1_epi16((int16_t)dtol);
    // fold(|t|) < atol exactly when |t| < atol or |t| > 240 - atol.
    f.near = _mm_set1_epi16((int16_t)atol);
    f.far = _mm_set1_epi16((int16_t)(240 - atol));
    return f;
}

static inline int filter_run(const AlgMatchSide *second, const RunFilter &f, __m128i pd, __m128i pb, int from,
                             int to, uint16_t *passed, int n)
{
    const __m128i zero = _mm_setzero_si128();
    for (int e = from; e < to; e += 8) {
        __m128i d = _mm_sub_epi16(_mm_loadu_si128((const __m128i *)(second->run_distance + e)), pd);
        __m128i ok = _mm_and_si128(_mm_cmpgt_epi16(d, f.below), _mm_cmplt_epi16(d, f.above));
        __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(second->run_rel_b + e)), zero);
        t = _mm_sub_epi16(t, pb);
        t = _mm_max_epi16(t, _mm_sub_epi16(zero, t));
        ok = _mm_and_si128(ok, _mm_or_si128(_mm_cmplt_epi16(t, f.near), _mm_cmpgt_epi16(t, f.far)));
        unsigned mask = (unsigned)_mm_movemask_epi8(ok); // two bits per position
        while (mask) {
            const int bit = __builtin_ctz(mask);
            const int position = e + bit / 2;
            passed[n] = (uint16_t)position;
            n += position < to;
            mask &= ~(3u << bit);
        }
    }
    return n;
}

// The window's positions (two stretches) that pass for p.
static inline int filter_window(const AlgMatchSide *second, const AlgPair *p, const int *stretch,
                                const RunFilter &f, uint16_t *passed)
{
    const __m128i pd = _mm_set1_epi16((int16_t)p->distance), pb = _mm_set1_epi16((int16_t)p->rel_b);
    int n = filter_run(second, f, pd, pb, stretch[0], stretch[1], passed, 0);
    return filter_run(second, f, pd, pb, stretch[2], stretch[3], passed, n);
}
#else
// Positions of run[from, to) whose length and rel_b are within the
// tolerances of p, appended to passed in run order, without branches on the
// data (most positions fail). rel_b_ok[d + 240] tells whether a rel_b
// difference d folds below the angle tolerance.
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

static int filter_run(const AlgMatchSide *second, const AlgPair *p, int from, int to, const RunFilter &f,
                      uint16_t *passed, int n)
{
    const int low = p->distance - f.dtol + 1;
    const unsigned span = 2u * (unsigned)f.dtol - 1u;
    const uint8_t *ok = f.rel_b_ok + 240 - p->rel_b;
    for (int e = from; e < to; ++e) {
        passed[n] = (uint16_t)e;
        n += ((unsigned)(second->run_distance[e] - low) < span) & ok[second->run_rel_b[e]];
    }
    return n;
}

static inline int filter_window(const AlgMatchSide *second, const AlgPair *p, const int *stretch,
                                const RunFilter &f, uint16_t *passed)
{
    int n = filter_run(second, p, stretch[0], stretch[1], f, passed, 0);
    return filter_run(second, p, stretch[2], stretch[3], f, passed, n);
}
#endif

// A term's divisor, with its inverse for the usual small divisors.
struct WeightDivisor {
    int64_t divisor;
    double inverse; // 1 / divisor, when 1 <= divisor < SMALL_DIVISOR_LIMIT; else 0
};
static const int64_t SMALL_DIVISOR_LIMIT = 1 << 20;

static WeightDivisor weight_divisor(int64_t divisor)
{
    WeightDivisor d;
    d.divisor = divisor;
    d.inverse = divisor >= 1 && divisor < SMALL_DIVISOR_LIMIT ? 1.0 / (double)divisor : 0.0;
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
    // few tens, divisors of hundreds): the product (below 2^30) times the
    // inverse is within 2^-22 of the quotient, closer than any fraction of
    // the divisor comes to an integer, so its truncation is the quotient or
    // one less, which the remainder tells. No division at all.
    if (((uint32_t)w | (uint32_t)fa | (uint32_t)fb) < 1024 && d.inverse != 0.0) {
        const int32_t p = w * fa * fb, a = (int32_t)divisor;
        int32_t q = (int32_t)((double)p * d.inverse);
        q += (q + 1) * a <= p;
        q -= q * a > p;
        return q > MATCH_WEIGHT_LIMIT ? MATCH_WEIGHT_LIMIT : q;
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

int64_t compare_pairs(const AlgMatchSide *first, const AlgMatchSide *second, bool core_on, bool deviation_on,
                      AlgContext *ctx, int *match_count)
{
    AlgWorkspace *ws = ctx->workspace;
    const PairComparison c = begin_comparison(ws, core_on, deviation_on, ctx);
    const int32_t *fdir = first->tmpl.minutia_dir, *sdir = second->tmpl.minutia_dir;
    uint16_t *passed = ws->run_passed;
    int n = 0;
    int64_t raw = 0;
    *match_count = 0;
    if (c.window <= 0 || c.dtol <= 0 || c.base <= 0)
        return 0; // no two pairs can agree, or none weighs above 0

    // One loop over the first side's records in bucket order: most buckets
    // hold none or one record, so loops per bucket would mostly be left
    // after a step, each time on a mispredicted branch.
    for (int k = 0; k < first->pair_count; ++k) {
        const int pi = first->bucket_order[k];
        const AlgPair *p = &first->pairs[pi];
        int stretch[4];
        window_stretches(second->run_offset, p->rel_a, c.window, c.skip_edge, stretch);
        const int np = filter_window(second, p, stretch, c.filter, passed);
        int32_t best = 0;
        for (int f = 0; f < np; ++f) {
            const int qi = second->run_record[passed[f]];
            const AlgPair *q = &second->pairs[qi];
            const int32_t w = pair_weight(c, ws, first, second, p, q, ctx);
            if (w <= 0)
                continue;
            if (record_pair_match(ws, n++, pi, qi, p, q, w, fdir, sdir) != ALG_OK)
                return ALG_ERR_NO_MEMORY;
            if (w > best)
                best = w;
        }
        raw += best;
    }
    *match_count = n;
    return raw;
}
