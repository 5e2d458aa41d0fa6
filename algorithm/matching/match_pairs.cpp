// Pair tables of the two sides of a match. A first side keeps its shortest
// pairs, each stored both ways; a second side keeps its first pairs in
// generation order, one way, shorter than the first side's bound. Both file
// their records by rel_a (a first side into 240 bucket lists, a second side
// into one run ordered by rel_a) so that scoring compares a pair only with
// pairs of similar angles. Optional core distances and, for a
// second side, the bounding-box centre complete the preparation.
#include "matching/match_internal.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Pair lengths are odd (isqrt_dist rounds up to odd) and never above the
// out-of-range marker: a squared length s has isqrt_dist = v (odd) exactly
// when (v - 1)^2 <= s < (v + 1)^2. So isqrt_dist <= v exactly when
// s < (o + 1)^2, with o the largest odd length <= v, and this returns the
// largest such s. It lets the pair searches skip the bisection for pairs
// that are clearly too short or too long while admitting exactly the pairs
// the length tests admit (the pairs of length o with a squared length
// beyond o^2 included).
static int64_t longest_square_within(int64_t v)
{
    if (v >= ALG_DIST_OUT_OF_RANGE)
        return INT64_MAX;
    if (v < 1)
        return -1;
    int64_t odd = (v % 2 == 1) ? v : v - 1;
    return (odd + 1) * (odd + 1) - 1;
}

// The pair walks below are inlined into each search, so that what the
// visits write (counts, records) stays in the search's own frame rather than
// behind references; the 32-bit build would otherwise reload each through a
// pointer for every pair.
#define WALK_INLINE inline __attribute__((always_inline))

// Calls visit(i, j, dx, dy), (dx, dy) the vector from minutia i to minutia
// j, for every minutia pair i < j of t in generation order whose squared
// length lies in too_short + 1 .. long_enough, and stops at the first visit
// that gives a value other than ALG_OK, returning it (ALG_OK when none
// does). The visit takes the pair's length and its own length test. Scalar
// form, for any coordinates.
template <typename Visit>
static WALK_INLINE int pairs_within_scalar(const AlgTemplate *t, int64_t too_short, int64_t long_enough,
                                           Visit visit)
{
    const int32_t *x = t->minutia_x, *y = t->minutia_y;
    const int count = t->minutia_count;
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            const int dx = x[j] - x[i], dy = y[j] - y[i];
            int64_t s = (int64_t)dx * dx + (int64_t)dy * dy;
            if (s <= too_short || s > long_enough)
                continue;
            int rc = visit(i, j, dx, dy);
            if (rc != ALG_OK)
                return rc;
        }
    }
    return ALG_OK;
}

#if defined(__SSE2__)
// Coordinates whose differences fit in 16 bits, so that the squared length
// of a pair is one multiply-add of 16-bit lanes and fits in 32 bits.
enum { PAIR_LANE_COORD_LIMIT = 16383 };

// A group's admitted pairs are queued through the lane table.
static constexpr LaneTable<uint8_t> LANES = make_lane_table<uint8_t>();

// Admitted pairs wait in a list of (i << 16 | j) until it is this full (or
// the walk ends), so that most rows end without a branch on their number.
enum { PAIR_QUEUE = 256 };

// The same walk with the squared-length pre-filter taken eight pairs at a
// time; the pairs it admits are visited in the same order. x and y are
// interleaved so that a lane pair holds one minutia.
template <typename Visit>
static WALK_INLINE int pairs_within_sse2(const AlgTemplate *t, int64_t too_short, int64_t long_enough,
                                         Visit visit)
{
    const int32_t *x = t->minutia_x, *y = t->minutia_y;
    const int count = t->minutia_count;
    alignas(16) int16_t xy[2 * (ALG_MAX_MINUTIAE + 8)];
    for (int i = 0; i < count; ++i) {
        xy[2 * i] = (int16_t)x[i];
        xy[2 * i + 1] = (int16_t)y[i];
    }
    for (int i = count; i < count + 8; ++i)
        xy[2 * i] = xy[2 * i + 1] = 0;
    // Squared lengths lie in 0 .. 2 x 32766^2, below INT32_MAX: bounds
    // beyond it admit or refuse alike.
    const __m128i lo = _mm_set1_epi32((int32_t)(too_short > INT32_MAX ? INT32_MAX : too_short));
    const __m128i hi = _mm_set1_epi32((int32_t)(long_enough > INT32_MAX ? INT32_MAX : long_enough));
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint32_t queue[PAIR_QUEUE + 8];
    int queued = 0;
    // The queued pairs through visit, in order. The coordinates come from
    // the 16-bit copy, which holds them exactly.
    auto drain = [&]() -> int {
        for (int k = 0; k < queued; ++k) {
            const int i = (int)(queue[k] >> 16), j = (int)(queue[k] & 0xFFFF);
            const int rc = visit(i, j, xy[2 * j] - xy[2 * i], xy[2 * j + 1] - xy[2 * i + 1]);
            if (rc != ALG_OK)
                return rc;
        }
        queued = 0;
        return ALG_OK;
    };
    // The group of eight pairs (i, j0) .. (i, j0 + 7) into the queue; keep
    // clears the lanes past the last minutia.
    auto group = [&](int i, int j0, __m128i at, unsigned keep) {
        __m128i d0 = _mm_sub_epi16(_mm_loadu_si128((const __m128i *)(xy + 2 * j0)), at);
        __m128i d1 = _mm_sub_epi16(_mm_loadu_si128((const __m128i *)(xy + 2 * j0 + 8)), at);
        __m128i s0 = _mm_madd_epi16(d0, d0), s1 = _mm_madd_epi16(d1, d1);
        __m128i ok0 = _mm_andnot_si128(_mm_cmpgt_epi32(s0, hi), _mm_cmpgt_epi32(s0, lo));
        __m128i ok1 = _mm_andnot_si128(_mm_cmpgt_epi32(s1, hi), _mm_cmpgt_epi32(s1, lo));
        __m128i ok = _mm_packs_epi32(ok0, ok1);
        // One bit a pair.
        const unsigned mask = (unsigned)_mm_movemask_epi8(_mm_packs_epi16(ok, ok)) & keep;
        // Eight entries written, as many kept as the mask has lanes.
        const __m128i lanes = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)LANES.lane[mask]), zero);
        const __m128i base = _mm_set1_epi32((int32_t)(((uint32_t)i << 16) | (uint32_t)j0));
        _mm_storeu_si128((__m128i *)(queue + queued), _mm_add_epi32(_mm_unpacklo_epi16(lanes, zero), base));
        _mm_storeu_si128((__m128i *)(queue + queued + 4),
                         _mm_add_epi32(_mm_unpackhi_epi16(lanes, zero), base));
        queued += LANES.count[mask];
    };
    for (int i = 0; i < count; ++i) {
        const __m128i at =
            _mm_set1_epi32((int32_t)(((uint32_t)(uint16_t)xy[2 * i + 1] << 16) | (uint16_t)xy[2 * i]));
        // Whole groups, then the row's last one, which alone needs its
        // lanes past the last minutia cleared.
        int j0 = i + 1;
        for (; j0 + 8 <= count; j0 += 8) {
            group(i, j0, at, 0xFFu);
            if (queued >= PAIR_QUEUE) {
                const int rc = drain();
                if (rc != ALG_OK)
                    return rc;
            }
        }
        if (j0 < count) {
            group(i, j0, at, (1u << (count - j0)) - 1u);
            if (queued >= PAIR_QUEUE) {
                const int rc = drain();
                if (rc != ALG_OK)
                    return rc;
            }
        }
    }
    return drain();
}
#endif

// Visits, as above, every pair whose length can lie in shortest .. longest - 1:
// the squared-length bounds admit exactly the pairs whose isqrt_dist does.
template <typename Visit>
static WALK_INLINE int for_each_pair_within(const AlgTemplate *t, int shortest, int longest, Visit visit)
{
    const int64_t too_short = longest_square_within((int64_t)shortest - 1);
    const int64_t long_enough = longest_square_within((int64_t)longest - 1);
#if defined(__SSE2__)
    bool lanes = true;
    for (int i = 0; i < t->minutia_count; ++i)
        lanes &= t->minutia_x[i] >= -PAIR_LANE_COORD_LIMIT && t->minutia_x[i] <= PAIR_LANE_COORD_LIMIT &&
                 t->minutia_y[i] >= -PAIR_LANE_COORD_LIMIT && t->minutia_y[i] <= PAIR_LANE_COORD_LIMIT;
    if (lanes)
        return pairs_within_sse2(t, too_short, long_enough, visit);
#endif
    return pairs_within_scalar(t, too_short, long_enough, visit);
}

int pair_features(AlgPair *pair, const int32_t *x, const int32_t *y, const int32_t *direction)
{
    int a = pair->index_a, b = pair->index_b;
    pair_features_of_line(pair, atan2_240(x[a], y[a], x[b], y[b]), direction);
    return 1;
}

// rel < 0 ? rel + 240 : (rel >= 240 ? rel - 240 : rel), with masks rather
// than branches: the sign of a direction difference is a coin toss that a
// branch would mispredict half the time.
static inline int wrap_turn(int rel)
{
    return rel + (240 & -(int)(rel < 0)) - (240 & -(int)(rel >= 240));
}

// rel < 0 ? rel + 240 : rel, likewise.
static inline int wrap_negative(int rel)
{
    return rel + (240 & -(int)(rel < 0));
}

// The pair searches below take these inline: they run once per pair of
// both sides.
static inline void features_of_line(AlgPair *pair, int line, const int32_t *direction)
{
    int a = pair->index_a, b = pair->index_b;
    pair->line_angle = line >= 120 ? line - 120 : line;
    pair->rel_a = wrap_turn(line - direction[a]);
    int reversed = line + 120;
    if (reversed > 239)
        reversed -= 240;
    pair->rel_b = wrap_turn(reversed - direction[b]);
}

static inline void features_reversed(AlgPair *reversed, const AlgPair *pair)
{
    reversed->line_angle = pair->line_angle;
    reversed->rel_a = pair->rel_b;
    reversed->rel_b = pair->rel_a;
}

void pair_features_of_line(AlgPair *pair, int line, const int32_t *direction)
{
    features_of_line(pair, line, direction);
}

int pair_features_reversed(AlgPair *reversed, const AlgPair *pair)
{
    features_reversed(reversed, pair);
    return 1;
}

int find_unique_core(const AlgTemplate *t)
{
    int found = -1;
    for (int i = 0; i < t->singular_count; ++i) {
        if (t->singular_kind[i] != 1)
            continue;
        if (found != -1)
            return -1;
        found = i;
    }
    return found;
}

int pairs_compatible(const int32_t *x1, const int32_t *y1, const int32_t *x2, const int32_t *y2,
                     const AlgPair *p1, const AlgPair *p2, int tolerance)
{
    int a1 = p1->index_a, a2 = p2->index_a, b1 = p1->index_b, b2 = p2->index_b;
    return abs_diff(x1[a1], x2[a2]) < tolerance && abs_diff(y1[a1], y2[a2]) < tolerance &&
           abs_diff(x1[b1], x2[b2]) < tolerance && abs_diff(y1[b1], y2[b2]) < tolerance;
}

// Files record `index` of side under its rel_a. The list is kept with room
// for one more entry, as the capacity is raised when an append fills it.
static inline int add_to_bucket(AlgMatchSide *side, int index)
{
    int b = side->pairs[index].rel_a;
    int n = side->bucket_count[b];
    if (n >= side->bucket_capacity[b] - 1) {
        if (n >= side->bucket_capacity[b] && grow_bucket(side, b) != ALG_OK)
            return ALG_ERR_NO_MEMORY;
        side->buckets[b][side->bucket_count[b]++] = (uint16_t)index;
        if (side->bucket_count[b] == side->bucket_capacity[b] && grow_bucket(side, b) != ALG_OK)
            return ALG_ERR_NO_MEMORY;
        return ALG_OK;
    }
    side->buckets[b][n] = (uint16_t)index;
    side->bucket_count[b] = n + 1;
    return ALG_OK;
}

static void clear_buckets(AlgMatchSide *side)
{
    memset(side->bucket_count, 0, sizeof side->bucket_count);
}

// The length and line direction of the vector (dx, dy) from a pair's first
// minutia to its second, from one table entry when both components are short.
static inline void length_line(const AlgWorkspace *ws, int dx, int dy, int *d, int *line)
{
    const int a = dx < 0 ? -dx : dx, b = dy < 0 ? -dy : dy;
    if (a < MATCH_ROOT2_SIDE && b < MATCH_ROOT2_SIDE) {
        const int e = ws->root2[a][b];
        *d = e & 0xFF;
        *line = match_direction_of_entry(e >> 8, dx, dy);
    } else {
        *d = isqrt_dist(a, b);
        *line = atan2_240(0, 0, dx, dy);
    }
}

// build_first_pairs, which picks lines_now (see step 1).
template <bool lines_now>
static int first_pairs(AlgMatchSide *side, AlgWorkspace *ws, int limit, int max_distance, int min_distance)
{
    const AlgTemplate *t = &side->tmpl;
    const int32_t *x = t->minutia_x, *y = t->minutia_y;

    side->distance_bound = 0;
    int keep = limit / 2;
    if (keep > MATCH_PAIR_CAPACITY / 2)
        keep = MATCH_PAIR_CAPACITY / 2;
    // No distance exceeds the out-of-range marker, so a longer histogram
    // would never be indexed.
    int32_t needed = max_distance > ALG_DIST_OUT_OF_RANGE + 1 ? ALG_DIST_OUT_OF_RANGE + 1 : max_distance;
    if (ws->histogram_length < needed && grow_histogram(ws, needed) != ALG_OK)
        return ALG_ERR_NO_MEMORY;

    // 1. Candidates in generation order. A first side takes pairs from
    //    min_distance on (the bound is inclusive here, exclusive for a
    //    second side).
    int n = 0;
    // With lines_now the line direction comes with the length, from the
    // same table entry, for the candidates that are not kept too; else only
    // the kept pairs take it (step 3).
    int rc = for_each_pair_within(t, min_distance, max_distance, [&](int i, int j, int dx, int dy) -> int {
        int d, line = 0;
        if (lines_now)
            length_line(ws, dx, dy, &d, &line);
        else
            d = match_root2(ws, dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
        if (d < min_distance || d >= max_distance)
            return ALG_OK;
        AlgPairCandidate *c = &ws->candidates[n++];
        c->distance = (int16_t)d;
        c->index_a = (int16_t)i;
        c->index_b = (int16_t)j;
        c->line = (int16_t)line;
        return n == ws->candidate_capacity ? grow_candidates(ws) : ALG_OK;
    });
    if (rc != ALG_OK)
        return ALG_ERR_NO_MEMORY;

    // 2. The kept pairs: all in generation order when there are fewer than
    // keep, else the keep shortest by a counting sort. Equal distances come
    // out in reverse generation order, as each candidate takes the last free
    // position of its distance's range.
    int32_t *sorted = ws->sorted_candidates;
    if (n < keep) {
        keep = n;
        for (int k = 0; k < n; ++k)
            sorted[k] = k;
    } else {
        int32_t *h = ws->distance_histogram;
        int32_t length = needed;
        memset(h, 0, sizeof(int32_t) * (size_t)length);
        for (int k = 0; k < n; ++k)
            ++h[ws->candidates[k].distance];
        for (int32_t d = 1; d < length; ++d)
            h[d] += h[d - 1];
        for (int k = 0; k < n; ++k)
            sorted[--h[ws->candidates[k].distance]] = k;
    }

    // 3. Records 2k and 2k+1: the pair both ways, each filed under its rel_a.
    clear_buckets(side);
    const int32_t *direction = t->minutia_dir;
    for (int k = 0; k < keep; ++k) {
        const AlgPairCandidate *c = &ws->candidates[sorted[k]];
        AlgPair *p = &side->pairs[2 * k], *r = &side->pairs[2 * k + 1];
        p->distance = c->distance;
        p->index_a = c->index_a;
        p->index_b = c->index_b;
        if (side->distance_bound < c->distance)
            side->distance_bound = c->distance + 1;
        const int line =
            lines_now ? c->line
                      : match_line_direction(ws, x[c->index_a], y[c->index_a], x[c->index_b], y[c->index_b]);
        features_of_line(p, line, direction);
        r->distance = c->distance;
        r->index_a = c->index_b;
        r->index_b = c->index_a;
        features_reversed(r, p);
        if (add_to_bucket(side, 2 * k) != ALG_OK || add_to_bucket(side, 2 * k + 1) != ALG_OK)
            return ALG_ERR_NO_MEMORY;
    }
    // Each list holds its records in record order, so the lists one after
    // the other are the records sorted stably by rel_a: a counting sort.
    int32_t next[MATCH_BUCKETS];
    int32_t at = 0;
    for (int b = 0; b < MATCH_BUCKETS; ++b) {
        next[b] = at;
        at += side->bucket_count[b];
    }
    for (int k = 0; k < 2 * keep; ++k)
        side->bucket_order[next[side->pairs[k].rel_a]++] = (uint16_t)k;
    return 2 * keep;
}

int build_first_pairs(AlgMatchSide *side, AlgWorkspace *ws, int limit, int max_distance, int min_distance)
{
    // When a large share of the pairs is kept (a third of them or more),
    // taking every candidate's line direction from the table entry its
    // length comes from is cheaper than fetching the entry again for the
    // kept ones, which would mostly have left the first-level cache.
    const int64_t count = side->tmpl.minutia_count;
    const int64_t keep = (limit / 2 > MATCH_PAIR_CAPACITY / 2 ? MATCH_PAIR_CAPACITY / 2 : limit / 2);
    return 3 * keep >= count * (count - 1) / 2
               ? first_pairs<true>(side, ws, limit, max_distance, min_distance)
               : first_pairs<false>(side, ws, limit, max_distance, min_distance);
}

// A second side's pairs: those longer than min_distance and shorter than
// max_distance in generation order, at most limit of them (the bound is
// exclusive here, inclusive for a first side). length_of(dx, dy, &d, &line)
// gives the length and line direction of the vector (dx, dy) from a pair's
// first minutia to its second. Each record's rel_a is counted into the run's
// offsets (run_offset[rel_a + 1]), which lay_out_run completes.
template <typename LengthLine>
static int second_pairs(AlgMatchSide *side, LengthLine length_of, int limit, int max_distance,
                        int min_distance)
{
    const AlgTemplate *t = &side->tmpl;
    const int32_t *direction = t->minutia_dir;
    if (limit > MATCH_PAIR_CAPACITY)
        limit = MATCH_PAIR_CAPACITY;
    memset(side->run_offset, 0, sizeof side->run_offset);

    // No length reaches INT32_MAX.
    const int shortest = min_distance < INT32_MAX ? min_distance + 1 : INT32_MAX;
    const int ENOUGH = 1;
    AlgPair *pairs = side->pairs;
    int32_t *counts = side->run_offset + 1;
    int n = 0;
    int rc = for_each_pair_within(t, shortest, max_distance, [&](int i, int j, int dx, int dy) -> int {
        int d, line;
        length_of(dx, dy, &d, &line);
        if (d < shortest || d >= max_distance)
            return ALG_OK;
        AlgPair *p = &pairs[n];
        p->distance = d;
        p->index_a = i;
        p->index_b = j;
        features_of_line(p, line, direction);
        ++counts[p->rel_a];
        // The limit is tested after the record is written: a limit of 0
        // still keeps the first qualifying pair.
        return ++n >= limit ? ENOUGH : ALG_OK;
    });
    return rc < 0 ? rc : n;
}

int build_second_pairs(AlgMatchSide *side, int limit, int max_distance, int min_distance)
{
    return second_pairs(
        side,
        [](int dx, int dy, int *d, int *line) {
            *d = isqrt_dist(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
            *line = atan2_240(0, 0, dx, dy);
        },
        limit, max_distance, min_distance);
}

// Distances of every minutia to the template's unique core, when it has one.
static void core_distances(AlgMatchSide *side)
{
    const AlgTemplate *t = &side->tmpl;
    side->core_index = find_unique_core(t);
    if (side->core_index == -1)
        return;
    side->has_core_distances = 1;
    int cx = t->singular_x[side->core_index], cy = t->singular_y[side->core_index];
    for (int i = 0; i < t->minutia_count; ++i)
        side->core_distance[i] = isqrt_dist(abs_diff(cx, t->minutia_x[i]), abs_diff(cy, t->minutia_y[i]));
}

int prepare_first(AlgContext *ctx, AlgMatchSide *side)
{
    int n = build_first_pairs(side, ctx->workspace, ctx->first_pair_limit, ctx->max_pair_length,
                              ctx->min_pair_length);
    side->pair_count = n < 0 ? 0 : n;
    side->has_core_distances = 0;
    if (n < 0) {
        clear_buckets(side); // an empty side, not a half-built one
        return n;
    }
    if (ctx->core_distances)
        core_distances(side);
    return ALG_OK;
}

// The pairs second_pairs keeps, from a prepared candidate's stored ones:
// those shorter than bound, in generation order.
static int stored_second_pairs(AlgMatchSide *side, int limit, int bound, const AlgStoredPair *pairs,
                               int count)
{
    const int32_t *direction = side->tmpl.minutia_dir;
    if (limit > MATCH_PAIR_CAPACITY)
        limit = MATCH_PAIR_CAPACITY;
    memset(side->run_offset, 0, sizeof side->run_offset);
    int32_t *counts = side->run_offset + 1;
    int n = 0;
    for (int k = 0; k < count; ++k) {
        const AlgStoredPair *s = &pairs[k];
        const int d = s->length;
        if (d >= bound)
            continue;
        AlgPair *p = &side->pairs[n];
        p->distance = d;
        p->index_a = s->index_a;
        p->index_b = s->index_b;
        // pair_features from the stored line direction.
        const int line = s->line;
        p->line_angle = line >= 120 ? line - 120 : line;
        p->rel_a = wrap_negative(line - direction[s->index_a]);
        const int reversed = line >= 120 ? line - 120 : line + 120;
        p->rel_b = wrap_negative(reversed - direction[s->index_b]);
        ++counts[p->rel_a];
        if (++n >= limit)
            return n;
    }
    return n;
}

static int finish_second(AlgMatchSide *side, int n, int with_core);

int prepare_second_stored(AlgContext *ctx, AlgMatchSide *side, int bound, int with_core,
                          const AlgStoredPair *pairs, int count)
{
    return finish_second(side, stored_second_pairs(side, ctx->second_pair_limit, bound, pairs, count),
                         with_core);
}

int prepare_second(AlgContext *ctx, AlgMatchSide *side, int bound, int with_core)
{
    const AlgWorkspace *ws = ctx->workspace;
    auto length_of = [ws](int dx, int dy, int *d, int *line) { length_line(ws, dx, dy, d, line); };
    return finish_second(
        side, second_pairs(side, length_of, ctx->second_pair_limit, bound, ctx->min_pair_length), with_core);
}

// Files a second side's n records into its run by rel_a, each bucket in
// generation order (a counting sort over the counts the pair search left in
// run_offset[b + 1], b = rel_a), and leaves its bucket lists empty.
static void lay_out_run(AlgMatchSide *side, int n)
{
    clear_buckets(side);
    int32_t *offset = side->run_offset;
    alignas(16) int32_t next[MATCH_BUCKETS];
    // offset[0] is 0: the running sum of offset[0 .. b] is bucket b's start.
#if defined(__SSE2__)
    __m128i carry = _mm_setzero_si128();
    for (int b = 0; b < MATCH_BUCKETS; b += 4) {
        __m128i v = _mm_loadu_si128((const __m128i *)(offset + b));
        v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi32(v, carry);
        _mm_storeu_si128((__m128i *)(offset + b), v);
        _mm_store_si128((__m128i *)(next + b), v);
        carry = _mm_shuffle_epi32(v, 0xFF);
    }
    offset[MATCH_BUCKETS] += offset[MATCH_BUCKETS - 1];
#else
    for (int b = 1; b <= MATCH_BUCKETS; ++b)
        offset[b] += offset[b - 1];
    memcpy(next, offset, sizeof next);
#endif
    for (int k = 0; k < n; ++k) {
        const AlgPair *q = &side->pairs[k];
        const int e = next[q->rel_a]++;
        side->run_distance[e] = (int16_t)q->distance;
        side->run_rel_b[e] = (uint8_t)q->rel_b;
        side->run_record[e] = (uint16_t)k;
    }
}

// The rest of a second side's preparation once its n pairs (or a negative
// code) are made.
static int finish_second(AlgMatchSide *side, int n, int with_core)
{
    side->pair_count = n < 0 ? 0 : n;
    side->has_core_distances = 0;
    if (n < 0) // an empty run, not the counts of a half-made one
        memset(side->run_offset, 0, sizeof side->run_offset);
    lay_out_run(side, side->pair_count);
    if (n < 0)
        return n;
    if (with_core)
        core_distances(side);

    const AlgTemplate *t = &side->tmpl;
    int min_x = 10000, min_y = 10000, max_x = 0, max_y = 0;
    for (int i = 0; i < t->minutia_count; ++i) {
        if (t->minutia_x[i] < min_x)
            min_x = t->minutia_x[i];
        if (t->minutia_x[i] > max_x)
            max_x = t->minutia_x[i];
        if (t->minutia_y[i] < min_y)
            min_y = t->minutia_y[i];
        if (t->minutia_y[i] > max_y)
            max_y = t->minutia_y[i];
    }
    side->centre_x = (min_x + max_x) / 2;
    side->centre_y = (min_y + max_y) / 2;
    return ALG_OK;
}

int prepare_copy_as_second(AlgContext *ctx, const AlgMatchSide *from, const AlgMatchSide *against)
{
    AlgWorkspace *ws = ctx->workspace;
    AlgMatchSide *second = &ws->second;
    clear_deferred_map(ws);
    copy_alg_template_but_map(&second->tmpl, &from->tmpl);
    memcpy(second->tmpl.block_map, block_map_of(ws, from)->block_map, sizeof second->tmpl.block_map);
    return prepare_second(ctx, second, against->distance_bound, against->has_core_distances);
}
