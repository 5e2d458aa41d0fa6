// Alignment of a second side onto a first: the rotation from the angle
// histogram of the pair matches, the translation from the shift votes, and
// the same rotation and shift applied to the second template's block map,
// with the block-orientation similarity that the final score weighs in.
// Fixed-point trigonometry (sin240, cos240 scaled by 10000), integers only.
#include "matching/match_internal.h"

#include <string.h>

static const int32_t VOTE_CAP = INT32_MAX / 16;

// A fixed-point product scaled by 10000 back to pixels, halves rounded away
// from zero (a product of exactly 0 goes through the negative branch, which
// gives 0 as well).
// 32 bits suffice: coordinates are within +-MATCH_COORD_LIMIT, so every
// product sum stays below 2 x 65535 x 10000.
// The sign of a turned coordinate is a coin toss, so the half is chosen
// without a branch and one division serves both cases.
static inline int32_t round_fixed(int32_t v)
{
    const int32_t half = 5000 - (10000 & -(int32_t)(v < 1));
    return (v + half) / 10000;
}

int estimate_rotation(int64_t *histogram, const uint8_t *mask, int count, int32_t *x, int32_t *y,
                      int32_t *direction, int centre_x, int centre_y)
{
    // 1. Circular smoothing over 9 bins, and 2. the peak among the allowed
    // rotations (0 when none is above 0), in one pass. A running sum over
    // the histogram extended by 4 bins at both ends; the smoothed values
    // replace the histogram's as they are made.
    int64_t extended[248];
    memcpy(extended, histogram + 236, 4 * sizeof *histogram);
    memcpy(extended + 4, histogram, 240 * sizeof *histogram);
    memcpy(extended + 244, histogram, 4 * sizeof *histogram);
    int64_t sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += extended[i];
    int peak = 0;
    int64_t peak_value = 0;
    for (int i = 0;; ++i) {
        histogram[i] = sum;
        if (mask[i] && sum > peak_value) {
            peak_value = sum;
            peak = i;
        }
        if (i == 239)
            break;
        sum += extended[i + 9] - extended[i];
    }
    int64_t half = peak_value / 2;

    // 3. Weighted centre of the strong bins within 10 of the peak, counted
    // from peak - 10 so that every position is positive. The mask bounds
    // only the peak: the centre may land on a bin the mask does not allow.
    int64_t s = 0, w = 0;
    for (int t = 0; t <= 20; ++t) {
        int b = peak - 10 + t;
        b = b < 0 ? b + 240 : (b >= 240 ? b - 240 : b);
        int64_t e = histogram[b];
        if (e > half && e > 20) {
            s += (e - half) * (peak + t);
            w += e - half;
        }
    }
    // Weak votes give centre 0 and so the rotation 230, not 0; scores are
    // calibrated on that.
    int c = w > 0 ? (int)((s * 100 / w + 50) / 100) : 0;
    int r = c - 10;
    r = r < 0 ? r + 240 : (r >= 240 ? r - 240 : r);

    // 4. Turn the minutiae about the centre, and the directions with them.
    // Pair line angles are turned where they are read (stage 2), as only
    // the matched pairs' are.
    int a = 240 - r;
    if (a >= 240)
        a -= 240;
    const int32_t sn = sin240[a], co = cos240[a];
    for (int i = 0; i < count; ++i) {
        int32_t dx = x[i] - centre_x, dy = y[i] - centre_y;
        x[i] = centre_x + round_fixed(dx * co + dy * sn);
        y[i] = centre_y + round_fixed(dy * co - dx * sn);
        int d = direction[i] + r;
        direction[i] = d >= 240 ? d - 240 : d;
    }
    return r;
}

int vote_translation(const int32_t *first_x, const int32_t *first_y, const int32_t *second_x,
                     const int32_t *second_y, int32_t *votes_x, int32_t *votes_y, int half_x, int half_y,
                     const AlgPair *first_pair, const AlgPair *second_pair, int weight, int tolerance,
                     int32_t *bin_x, int32_t *bin_y)
{
    int fa = first_pair->index_a, fb = first_pair->index_b;
    int sa = second_pair->index_a, sb = second_pair->index_b;
    int ua = first_x[fa] - second_x[sa], ub = first_x[fb] - second_x[sb];
    int va = first_y[fa] - second_y[sa], vb = first_y[fb] - second_y[sb];
    if (weight == 0)
        return 0;
    int du = ua - ub, dv = va - vb;
    if ((du < 0 ? -du : du) >= tolerance || (dv < 0 ? -dv : dv) >= tolerance)
        return 0;
    if (ua <= -1024 || ua >= 1024 || ub <= -1024 || ub >= 1024 || va <= -1024 || va >= 1024 || vb <= -1024 ||
        vb >= 1024)
        return 0;
    *bin_x = (ua + ub) / 2 + half_x;
    *bin_y = (va + vb) / 2 + half_y;
    // Saturating, so that the 10-bin sums of the smoothing stay in 32 bits
    // however many matches vote (real matches stay far below the cap).
    votes_x[*bin_x] = votes_x[*bin_x] > VOTE_CAP - weight ? VOTE_CAP : votes_x[*bin_x] + weight;
    votes_y[*bin_y] = votes_y[*bin_y] > VOTE_CAP - weight ? VOTE_CAP : votes_y[*bin_y] + weight;
    return 1;
}

// The shift of one axis. Bins outside lo..hi hold 0, so smoothing and the
// peak search look only at lo - 5 .. hi + 5; the result is that of a pass
// over the whole array.
static int32_t axis_shift(int32_t *votes, int32_t *scratch, int n, int lo, int hi)
{
    if (lo > hi)
        return 0;
    int from = lo - 5 < 0 ? 0 : lo - 5, to = hi + 5 > n - 1 ? n - 1 : hi + 5;
    for (int i = from; i <= to; ++i) {
        int32_t sum = 0;
        if (i >= 5 && i < n - 5)
            for (int k = i - 5; k <= i + 4; ++k)
                sum += votes[k];
        scratch[i] = sum;
    }
    int peak = 0;
    int32_t m = 0;
    for (int i = from; i <= to; ++i) {
        votes[i] = scratch[i];
        if (votes[i] > m) {
            m = votes[i];
            peak = i;
        }
    }
    if (m == 0)
        return 0;
    int64_t s = 0, w = 0;
    int first = peak - 10 < 0 ? 0 : peak - 10;
    int last = peak + 10 < n - 1 ? peak + 10 : n - 1;
    for (int i = first; i < last; ++i)
        if (votes[i] > 2 * (int64_t)m / 3) {
            s += (int64_t)votes[i] * i;
            w += votes[i];
        }
    return w > 0 ? (int32_t)(s / w - n / 2) : 0;
}

void estimate_translation(int32_t *votes_x, int32_t *votes_y, int32_t *scratch, int length_x, int length_y,
                          int lo, int hi, int32_t *second_x, int32_t *second_y, int count, int32_t *shift_x,
                          int32_t *shift_y)
{
    *shift_x = axis_shift(votes_x, scratch, length_x, lo, hi);
    *shift_y = axis_shift(votes_y, scratch, length_y, lo, hi);
    for (int i = 0; i < count; ++i) {
        second_x[i] += *shift_x;
        second_y[i] += *shift_y;
    }
}

// A shift in pixels to whole blocks, halves away from zero.
static int block_shift(int d)
{
    int b = d / 16, rem = d % 16;
    if (rem >= 8)
        ++b;
    else if (rem <= -8)
        --b;
    return b;
}

void align_block_map(const AlgTemplate *source, int centre_x, int centre_y, int rotation, int shift_x,
                     int shift_y, AlgTemplate *map, uint8_t (*scratch)[ALG_MAX_MAP])
{
    int n = source->map_width > source->map_height ? source->map_width : source->map_height;
    if (n == 0)
        return;
    const uint8_t(*from)[ALG_MAX_MAP] = source->block_map;
    if (source == map) {
        for (int i = 0; i < n; ++i)
            memcpy(scratch[i], map->block_map[i], (size_t)n);
        from = scratch;
    }
    map->map_width = n;
    map->map_height = n;
    for (int i = 0; i < n; ++i)
        memset(map->block_map[i], ALG_BLOCK_NONE, (size_t)n);
    // Block (i, j) of the turned map lands on (i + by, j + bx); only the
    // blocks that land inside the square are turned.
    const int bx = block_shift(shift_x), by = block_shift(shift_y);
    const int i0 = by < 0 ? -by : 0, i1 = by > 0 ? n - by : n;
    const int j0 = bx < 0 ? -bx : 0, j1 = bx > 0 ? n - bx : n;
    const int32_t sn = sin240[rotation], co = cos240[rotation];
    for (int i = i0; i < i1; ++i) {
        const int32_t ry = 16 * i - centre_y;
        uint8_t *out = map->block_map[i + by] + bx;
        // The products move by a fixed step along the row; each is rounded
        // on its own, as if computed afresh.
        int32_t px = (16 * j0 - centre_x) * co + ry * sn, py = ry * co - (16 * j0 - centre_x) * sn;
        for (int j = j0; j < j1; ++j, px += 16 * co, py -= 16 * sn) {
            int sx = (centre_x + round_fixed(px)) / 16;
            int sy = (centre_y + round_fixed(py)) / 16;
            if (sx < 0 || sx >= n || sy < 0 || sy >= n)
                continue;
            int v = from[sy][sx];
            if (v == ALG_BLOCK_NONE)
                continue;
            v += rotation;
            if (v >= 240)
                v -= 240;
            if (v >= 120)
                v -= 120;
            out[j] = (uint8_t)v;
        }
    }
}

int block_map_similarity(const AlgTemplate *a, const AlgTemplate *b, int *normaliser)
{
    int n = a->map_width;
    if (a->map_height > n)
        n = a->map_height;
    if (b->map_height > n)
        n = b->map_height;
    if (n == 0) {
        *normaliser = 1;
        return 1;
    }
    int sum = 0, norm = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t *ra = a->block_map[i], *rb = b->block_map[i];
        for (int j = 0; j < n; ++j) {
            if (ra[j] == ALG_BLOCK_NONE || rb[j] == ALG_BLOCK_NONE)
                continue;
            int d = fold_half_turn(abs_diff(ra[j], rb[j]));
            if (d < 5)
                d = 0;
            if (d > 50)
                d = 60;
            sum += 60 - d;
            norm += 60;
        }
    }
    if (norm == 0) {
        *normaliser = 1;
        return 0;
    }
    *normaliser = norm;
    return sum;
}
