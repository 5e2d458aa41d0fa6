// Oriented smoothing: each pixel becomes the weighted mean of the 11-pixel
// bar through it along the local ridge orientation (the kernels of
// smoothing_kernels.cpp), or its 3 x 3 mean where no orientation is known.
// The orientation comes from the direction image, from a window of grey
// differences of the pass's input (by gradient), or from the direction
// image for pixels that still have a smoothing level left (by level).
// Every pass works in place but reads only the values of its start.
#include "extraction/extract_stages.h"
#include "extraction/window_sums.h"

#include <limits.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static const int KERNEL_REACH = 6;                   // largest tap offset, pixels
static const int KERNEL_ROWS = 2 * KERNEL_REACH + 1; // rows a smoothed pixel reads
static const uint8_t ORIENTATION_BITS = 0x7f;
static const uint8_t LEVEL_BITS = 0x07;
static const int LEVEL_MAX = 7;
static const int SINGULAR_SPARE_RADIUS = 16; // pixels
static const uint8_t LEAVE_PIXEL = 0xff;     // orientation row: not smoothed
// The four-direction scheme scales the diagonal difference sums to the axis
// spacing by DIAGONAL_NUM / DIAGONAL_DEN.
static const int DIAGONAL_NUM = 71;
static const int DIAGONAL_DEN = 100;

// 3 x 3 mean of (x, y) cut to the image; src[j] is row y - KERNEL_REACH + j
// (nil outside the image).
static uint8_t clipped_mean3(const uint8_t *const *src, int width, int x)
{
    int sum = 0, count = 0;
    for (int j = KERNEL_REACH - 1; j <= KERNEL_REACH + 1; ++j) {
        if (!src[j])
            continue;
        for (int i = x - 1; i <= x + 1; ++i) {
            if (i < 0 || i >= width)
                continue;
            sum += src[j][i];
            ++count;
        }
    }
    return (uint8_t)(sum / count);
}

// Taps are taken four at a time; a kernel is padded with taps of weight 0.
static const int TAP_GROUP = 4;
static const int PADDED_TAPS = (KERNEL_MAX_TAPS + TAP_GROUP - 1) / TAP_GROUP * TAP_GROUP;

// A kernel as offsets into a block of KERNEL_ROWS rows of one stride: tap k
// reads the pixels at +offset and -offset from the centre, its offset and
// weight side by side (one cache line holds a group's). The taps beyond the
// kernel's own up to the next group of four read the centre with weight 0,
// so each pixel runs a few fixed-length groups and no test per tap.
struct FlatTap {
    int32_t offset;
    int32_t weight;
};

struct FlatKernel {
    int32_t groups;
    int32_t centre_weight;
    FlatTap taps[PADDED_TAPS];
};

static void flat_kernels_fill(FlatKernel *kernels, int width)
{
    for (int d = 0; d < KERNEL_ORIENTATIONS; ++d) {
        FlatKernel &k = kernels[d];
        const int count = kernel_tap_count[d];
        k.groups = (count + TAP_GROUP - 1) / TAP_GROUP;
        k.centre_weight = kernel_centre_weight[d];
        for (int i = 0; i < PADDED_TAPS; ++i) {
            k.taps[i].offset = i < count ? kernel_tap_dy[d][i] * width + kernel_tap_dx[d][i] : 0;
            k.taps[i].weight = i < count ? kernel_tap_weight[d][i] : 0;
        }
    }
}

// Kernel k at the centre pixel p with every tap inside its block: the
// weights sum to the constant.
static inline uint8_t smooth_inside(const uint8_t *p, const FlatKernel &k)
{
    int32_t num = k.centre_weight * p[0];
    const FlatTap *t = k.taps;
    for (int g = 0; g < k.groups; ++g, t += TAP_GROUP)
        num += t[0].weight * (p[t[0].offset] + p[-t[0].offset]) +
               t[1].weight * (p[t[1].offset] + p[-t[1].offset]) +
               t[2].weight * (p[t[2].offset] + p[-t[2].offset]) +
               t[3].weight * (p[t[3].offset] + p[-t[3].offset]);
    return (uint8_t)(num / KERNEL_TOTAL_WEIGHT);
}

// Kernel k at the centre pixel p near the image's edge: only the taps inside
// the image count, and they alone make the divisor. The block holds 0 for
// every pixel beyond the image, and valid (laid out as the block) 1 for
// every pixel of the image and 0 beyond it.
static inline uint8_t smooth_near_edge(const uint8_t *p, const uint8_t *valid, const FlatKernel &k)
{
    int32_t num = k.centre_weight * p[0];
    int32_t den = k.centre_weight;
    const FlatTap *t = k.taps;
    for (int i = 0; i < TAP_GROUP * k.groups; ++i) {
        num += t[i].weight * (p[t[i].offset] + p[-t[i].offset]);
        den += t[i].weight * (valid[t[i].offset] + valid[-t[i].offset]);
    }
    return (uint8_t)(num / den);
}

// Eight pixels side by side whose orientations lie within BAND_MEMBERS
// consecutive ones (from a base, across 119 to 0 too) are smoothed
// together: the union of those orientations' taps is read for all eight,
// each pixel weighing the taps its own kernel lacks 0. The sums are those
// of smooth_inside, term for term.
static const int BAND_MEMBERS = 16;
static const int BAND_MAX_PAIRS = 12; // union taps, two to a pair
// Weights below this fit the 16-bit multiplies of the band path.
static const int32_t BAND_WEIGHT_LIMIT = 1 << 15;

struct Band {
    int32_t pairs; // 0: the union or a weight does not fit; no band path
    int32_t offset[2 * BAND_MAX_PAIRS];
    // Weight of union taps 2i and 2i + 1 for each member orientation, as
    // two 16-bit halves (low: tap 2i).
    int32_t weight[BAND_MEMBERS][BAND_MAX_PAIRS];
};

// A tap and its mirror read the same two pixels: one canonical form each,
// (dy, dx) with dy > 0, or dy = 0 and dx > 0.
static const int CANON_SIDE = 2 * KERNEL_REACH + 1;

static const int CANON_KEYS = (KERNEL_REACH + 1) * CANON_SIDE;

// One orientation's taps by canonical pair: each pair's key (dy x CANON_SIDE
// + dx + KERNEL_REACH) and the kernel's weight on it, taps that read the same
// pair added; fits when every weight suits the band path.
struct CanonKernel {
    int32_t count;
    bool fits;
    uint8_t key[KERNEL_MAX_TAPS];
    int32_t weight[KERNEL_MAX_TAPS];
};

static void canon_kernel_fill(CanonKernel &c, int d)
{
    c.count = 0;
    c.fits = kernel_centre_weight[d] >= 0 && kernel_centre_weight[d] < BAND_WEIGHT_LIMIT;
    for (int k = 0; k < kernel_tap_count[d] && c.fits; ++k) {
        int dy = kernel_tap_dy[d][k], dx = kernel_tap_dx[d][k];
        if (dy < 0 || (dy == 0 && dx < 0)) {
            dy = -dy;
            dx = -dx;
        }
        const uint8_t key = (uint8_t)(dy * CANON_SIDE + dx + KERNEL_REACH);
        int j = 0;
        while (j < c.count && c.key[j] != key)
            ++j;
        if (j == c.count) {
            c.key[c.count] = key;
            c.weight[c.count++] = 0;
        }
        c.weight[j] += kernel_tap_weight[d][k];
        c.fits = kernel_tap_weight[d][k] >= 0 && c.weight[j] < BAND_WEIGHT_LIMIT;
    }
}

// Each band's union of taps in the order its members first read them, and
// every member's weights on them. The kernels are put in canonical form
// once, not once for each of the sixteen bands they belong to.
static void bands_fill(Band *bands, int width)
{
    CanonKernel canon[KERNEL_ORIENTATIONS];
    for (int d = 0; d < KERNEL_ORIENTATIONS; ++d)
        canon_kernel_fill(canon[d], d);
    int32_t key_offset[CANON_KEYS];
    for (int key = 0; key < CANON_KEYS; ++key)
        key_offset[key] = key / CANON_SIDE * width + key % CANON_SIDE - KERNEL_REACH;
    int8_t slot[CANON_KEYS];
    for (int b = 0; b < KERNEL_ORIENTATIONS; ++b) {
        Band &band = bands[b];
        memset(slot, -1, sizeof slot);
        memset(band.weight, 0, sizeof band.weight);
        int n = 0;
        bool fits = true;
        for (int m = 0; m < BAND_MEMBERS && fits; ++m) {
            const CanonKernel &c = canon[(b + m) % KERNEL_ORIENTATIONS];
            fits = c.fits;
            for (int j = 0; j < c.count && fits; ++j) {
                int at = slot[c.key[j]];
                if (at < 0) {
                    if (n == 2 * BAND_MAX_PAIRS) {
                        fits = false;
                        break;
                    }
                    band.offset[n] = key_offset[c.key[j]];
                    slot[c.key[j]] = (int8_t)n;
                    at = n++;
                }
                // Two 16-bit halves to a pair (low: union tap 2i).
                band.weight[m][at / 2] |= (int32_t)((uint32_t)c.weight[j] << (16 * (at & 1)));
            }
        }
        band.pairs = fits ? (n + 1) / 2 : 0;
        for (int i = n; i < 2 * BAND_MAX_PAIRS; ++i)
            band.offset[i] = 0; // the centre, weight 0
    }
}

// The band of the N orientations from o: its base, and each pixel's member
// index. False when one is 120 or more, or they spread wider.
template <int N> static inline bool band_of(const uint8_t *o, int *base, int member[N])
{
    int lo = o[0], hi = o[0];
    for (int j = 1; j < N; ++j) {
        lo = o[j] < lo ? o[j] : lo;
        hi = o[j] > hi ? o[j] : hi;
    }
    if (hi >= KERNEL_ORIENTATIONS)
        return false;
    if (hi - lo < BAND_MEMBERS) {
        *base = lo;
        for (int j = 0; j < N; ++j)
            member[j] = o[j] - lo;
        return true;
    }
    // Across 119 to 0: the lower half counts one half turn on.
    const int half = KERNEL_ORIENTATIONS / 2;
    int v[N];
    lo = 2 * KERNEL_ORIENTATIONS;
    hi = 0;
    for (int j = 0; j < N; ++j) {
        v[j] = o[j] < half ? o[j] + KERNEL_ORIENTATIONS : o[j];
        lo = v[j] < lo ? v[j] : lo;
        hi = v[j] > hi ? v[j] : hi;
    }
    if (hi - lo >= BAND_MEMBERS)
        return false;
    *base = lo >= KERNEL_ORIENTATIONS ? lo - KERNEL_ORIENTATIONS : lo;
    for (int j = 0; j < N; ++j)
        member[j] = v[j] - lo;
    return true;
}

#ifdef __SSE2__
// Eight bytes from p as 16-bit lanes.
static inline __m128i load8_16(const uint8_t *p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

// Four exact quotients n / KERNEL_TOTAL_WEIGHT for 0 <= n <= 255 x
// KERNEL_TOTAL_WEIGHT (every sum of a kernel's weights times pixels), by
// m = ceil(2^48 / total) = (2^48 + e) / total: with n = q total + t,
// n m / 2^48 = q + t / total + n e / (total 2^48), and n e < 2^48 keeps the
// last term below 1 / total, so the product shifted down is q. Two
// multiplies instead of four double divisions.
static const uint64_t TOTAL_RECIPROCAL =
    (((uint64_t)1 << 48) + KERNEL_TOTAL_WEIGHT - 1) / KERNEL_TOTAL_WEIGHT;
static_assert(TOTAL_RECIPROCAL < ((uint64_t)1 << 32), "the reciprocal fits a lane");
static_assert(255 * (uint64_t)KERNEL_TOTAL_WEIGHT *
                      (TOTAL_RECIPROCAL * KERNEL_TOTAL_WEIGHT - ((uint64_t)1 << 48)) <
                  ((uint64_t)1 << 48),
              "the reciprocal is exact for every smoothed sum");
static inline __m128i divide_by_total(__m128i n)
{
    const __m128i m = _mm_set1_epi32((int)(uint32_t)TOTAL_RECIPROCAL);
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, m), 48);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), m), 48);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// The pair weights of four pixels, lane by lane: w[i] holds pair i of the
// members' rows r[0..3].
static inline void transpose_weights(const int32_t *const r[4], int pairs, __m128i *w)
{
    for (int g = 0; g < pairs; g += 4) {
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r[0] + g));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r[1] + g));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r[2] + g));
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r[3] + g));
        const __m128i a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpacklo_epi32(r2, r3);
        const __m128i c = _mm_unpackhi_epi32(r0, r1), d = _mm_unpackhi_epi32(r2, r3);
        w[g] = _mm_unpacklo_epi64(a, b);
        w[g + 1] = _mm_unpackhi_epi64(a, b);
        w[g + 2] = _mm_unpacklo_epi64(c, d);
        w[g + 3] = _mm_unpackhi_epi64(c, d);
    }
}

// Four exact quotients n / d of non-negative 32-bit n and positive 32-bit
// d, as divide_by_total.
static inline __m128i divide_4(__m128i n, __m128i d)
{
    const __m128i q0 = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(n), _mm_cvtepi32_pd(d)));
    const __m128i q1 = _mm_cvttpd_epi32(
        _mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(n, 0x0e)), _mm_cvtepi32_pd(_mm_shuffle_epi32(d, 0x0e))));
    return _mm_unpacklo_epi64(q0, q1);
}

// smooth_inside for the eight pixels from p (orientations o, members
// member of band): the sums of a tap's two pixels (at most 510) and the
// weights (below 2^15) meet in 16-bit multiplies, two taps to a 32-bit lane.
// NEAR_EDGE gives smooth_near_edge instead: the same multiplies on the
// validity block (laid out as the block, 1 inside the image) make each
// pixel's divisor.
template <bool NEAR_EDGE>
static inline void smooth_band8(const uint8_t *p, const uint8_t *valid, const uint8_t *o, const Band &band,
                                const int member[8], uint8_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i wlo[BAND_MAX_PAIRS], whi[BAND_MAX_PAIRS];
    const int32_t *const rlo[4] = {band.weight[member[0]], band.weight[member[1]], band.weight[member[2]],
                                   band.weight[member[3]]};
    const int32_t *const rhi[4] = {band.weight[member[4]], band.weight[member[5]], band.weight[member[6]],
                                   band.weight[member[7]]};
    transpose_weights(rlo, band.pairs, wlo);
    transpose_weights(rhi, band.pairs, whi);
    const __m128i c = load8_16(p);
    const __m128i centre_lo = _mm_set_epi32(kernel_centre_weight[o[3]], kernel_centre_weight[o[2]],
                                            kernel_centre_weight[o[1]], kernel_centre_weight[o[0]]);
    const __m128i centre_hi = _mm_set_epi32(kernel_centre_weight[o[7]], kernel_centre_weight[o[6]],
                                            kernel_centre_weight[o[5]], kernel_centre_weight[o[4]]);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(c, zero), centre_lo);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(c, zero), centre_hi);
    __m128i den_lo = centre_lo, den_hi = centre_hi;
    const int32_t *t = band.offset;
    for (int i = 0; i < band.pairs; ++i, t += 2) {
        const __m128i s0 = _mm_add_epi16(load8_16(p + t[0]), load8_16(p - t[0]));
        const __m128i s1 = _mm_add_epi16(load8_16(p + t[1]), load8_16(p - t[1]));
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(s0, s1), wlo[i]));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(s0, s1), whi[i]));
        if (NEAR_EDGE) {
            const __m128i v0 = _mm_add_epi16(load8_16(valid + t[0]), load8_16(valid - t[0]));
            const __m128i v1 = _mm_add_epi16(load8_16(valid + t[1]), load8_16(valid - t[1]));
            den_lo = _mm_add_epi32(den_lo, _mm_madd_epi16(_mm_unpacklo_epi16(v0, v1), wlo[i]));
            den_hi = _mm_add_epi32(den_hi, _mm_madd_epi16(_mm_unpackhi_epi16(v0, v1), whi[i]));
        }
    }
    const __m128i q = NEAR_EDGE ? _mm_packs_epi32(divide_4(lo, den_lo), divide_4(hi, den_hi))
                                : _mm_packs_epi32(divide_by_total(lo), divide_by_total(hi));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(q, zero));
}

// Four bytes from p as the low four 16-bit lanes.
static inline __m128i load4_16(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)v), _mm_setzero_si128());
}

// smooth_band8 for the four pixels from p, for groups of eight whose
// orientations spread too wide: either half may still lie in one band.
template <bool NEAR_EDGE>
static inline void smooth_band4(const uint8_t *p, const uint8_t *valid, const uint8_t *o, const Band &band,
                                const int member[4], uint8_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i w[BAND_MAX_PAIRS];
    const int32_t *const r[4] = {band.weight[member[0]], band.weight[member[1]], band.weight[member[2]],
                                 band.weight[member[3]]};
    transpose_weights(r, band.pairs, w);
    const __m128i centre = _mm_set_epi32(kernel_centre_weight[o[3]], kernel_centre_weight[o[2]],
                                         kernel_centre_weight[o[1]], kernel_centre_weight[o[0]]);
    __m128i num = _mm_madd_epi16(_mm_unpacklo_epi16(load4_16(p), zero), centre);
    __m128i den = centre;
    const int32_t *t = band.offset;
    for (int i = 0; i < band.pairs; ++i, t += 2) {
        const __m128i s0 = _mm_add_epi16(load4_16(p + t[0]), load4_16(p - t[0]));
        const __m128i s1 = _mm_add_epi16(load4_16(p + t[1]), load4_16(p - t[1]));
        num = _mm_add_epi32(num, _mm_madd_epi16(_mm_unpacklo_epi16(s0, s1), w[i]));
        if (NEAR_EDGE) {
            const __m128i v0 = _mm_add_epi16(load4_16(valid + t[0]), load4_16(valid - t[0]));
            const __m128i v1 = _mm_add_epi16(load4_16(valid + t[1]), load4_16(valid - t[1]));
            den = _mm_add_epi32(den, _mm_madd_epi16(_mm_unpacklo_epi16(v0, v1), w[i]));
        }
    }
    const __m128i q = NEAR_EDGE ? divide_4(num, den) : divide_by_total(num);
    const __m128i words = _mm_packs_epi32(q, zero);
    const uint32_t bytes = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(words, zero));
    memcpy(out, &bytes, sizeof bytes);
}
#endif

// The rows a smoothed row reads, padded by KERNEL_REACH pixels of 0 on each
// side (rows beyond the image all 0), and beside them the validity of every
// pixel, laid out the same: 1 inside the image, 0 beyond it. Every tap of
// every pixel of the row falls inside, so edge pixels need no tests. The
// rows form a ring held twice over: row k sits in slots k mod KERNEL_ROWS
// and that plus KERNEL_ROWS, so the rows of any step lie one after another
// from the slot of the first, and a step copies in only the row that
// enters (the ring keeps the original rows of an in-place pass).
struct PaddedRows {
    uint8_t *pixels;  // 2 x KERNEL_ROWS slots of stride
    uint8_t *valid;   // the same
    int stride;       // width + 2 x KERNEL_REACH
    int next;         // rows from next - KERNEL_ROWS to next - 1 are in
    uint32_t present; // bit j: slot j (and j + KERNEL_ROWS) of valid is an image row's
};

static void padded_rows_init(PaddedRows &b, uint8_t *storage, int width)
{
    b.stride = width + 2 * KERNEL_REACH;
    const size_t bytes = (size_t)2 * KERNEL_ROWS * (size_t)b.stride;
    b.pixels = storage;
    b.valid = storage + bytes;
    memset(storage, 0, 2 * bytes);
    b.present = 0;
    b.next = INT_MIN;
}

// A pass starts afresh: the rows in the ring are no longer its input.
static void padded_rows_restart(PaddedRows &b)
{
    b.next = INT_MIN;
}

// Copies the rows of step y that are not in yet from src (rows y - 6 ..
// y + 6, nil beyond the image) into the ring. Returns the offset of the
// centre pixel of column 0 in both blocks.
static size_t padded_rows_fill(PaddedRows &b, const uint8_t *const *src, int width, int y)
{
    const int first = y - KERNEL_REACH;
    const size_t half = (size_t)KERNEL_ROWS * (size_t)b.stride;
    for (int k = b.next > first ? b.next : first; k <= y + KERNEL_REACH; ++k) {
        const int slot = (k % KERNEL_ROWS + KERNEL_ROWS) % KERNEL_ROWS;
        const size_t at = (size_t)slot * (size_t)b.stride + KERNEL_REACH;
        const uint8_t *row = src[k - first];
        if (row) {
            memcpy(b.pixels + at, row, (size_t)width);
            memcpy(b.pixels + at + half, row, (size_t)width);
        } else {
            memset(b.pixels + at, 0, (size_t)width);
            memset(b.pixels + at + half, 0, (size_t)width);
        }
        const uint32_t bit = 1u << slot;
        if (((b.present & bit) != 0) != (row != nullptr)) {
            memset(b.valid + at, row ? 1 : 0, (size_t)width);
            memset(b.valid + at + half, row ? 1 : 0, (size_t)width);
            b.present ^= bit;
        }
    }
    b.next = y + KERNEL_REACH + 1;
    const int first_slot = (first % KERNEL_ROWS + KERNEL_ROWS) % KERNEL_ROWS;
    return (size_t)(first_slot + KERNEL_REACH) * (size_t)b.stride + KERNEL_REACH;
}

// Takes: the source rows around row y, one orientation per pixel (0..119
// along the kernel, 120 or more (127 undefined) the 3 x 3 mean, LEAVE_PIXEL
// unchanged), the kernels for the padded block's stride and the block.
// Gives: the smoothed row in out.
static void smooth_row(int width, int height, int y, const uint8_t *const *src, const uint8_t *orientation,
                       const FlatKernel *kernels, const Band *bands, PaddedRows &block, uint8_t *out)
{
    const bool rows_inside = y >= KERNEL_REACH && y <= height - 1 - KERNEL_REACH;
    const size_t centre_at = padded_rows_fill(block, src, width, y);
    const uint8_t *centre = block.pixels + centre_at;
    const uint8_t *valid = block.valid + centre_at;
    const uint8_t *row = src[KERNEL_REACH];
    for (int x = 0; x < width; ++x) {
#ifdef __SSE2__
        // Eight pixels of one band.
        int base, member[8];
        if (x + 8 <= width && band_of<8>(orientation + x, &base, member) && bands[base].pairs > 0) {
            if (rows_inside && x >= KERNEL_REACH && x + 8 <= width - KERNEL_REACH)
                smooth_band8<false>(centre + x, valid + x, orientation + x, bands[base], member, out + x);
            else
                smooth_band8<true>(centre + x, valid + x, orientation + x, bands[base], member, out + x);
            x += 7;
            continue;
        }
        if (x + 4 <= width && band_of<4>(orientation + x, &base, member) && bands[base].pairs > 0) {
            if (rows_inside && x >= KERNEL_REACH && x + 4 <= width - KERNEL_REACH)
                smooth_band4<false>(centre + x, valid + x, orientation + x, bands[base], member, out + x);
            else
                smooth_band4<true>(centre + x, valid + x, orientation + x, bands[base], member, out + x);
            x += 3;
            continue;
        }
#else
        (void)bands;
#endif
        int d = orientation[x];
        if (d == LEAVE_PIXEL)
            out[x] = row[x];
        else if (d >= KERNEL_ORIENTATIONS)
            out[x] = clipped_mean3(src, width, x);
        else if (rows_inside && x >= KERNEL_REACH && x <= width - 1 - KERNEL_REACH)
            out[x] = smooth_inside(centre + x, kernels[d]);
        else
            out[x] = smooth_near_edge(centre + x, valid + x, kernels[d]);
    }
}

// The original rows y - 6 .. y + 6 during step y of an in-place pass.
static void gather_rows(const RowHistory &history, AlgImage image, int height, int y, const uint8_t **src)
{
    for (int j = 0; j < KERNEL_ROWS; ++j) {
        int k = y - KERNEL_REACH + j;
        src[j] = k >= 0 && k < height ? history_row(history, image, k, y) : nullptr;
    }
}

// Scratch of one smoothing stage: the row history, the kernels for the
// padded block's stride, the output row, the orientation row and the
// padded block of rows the kernels read.
struct SmoothScratch {
    RowHistory history;
    FlatKernel *kernels;
    Band *bands;
    uint8_t *out;
    uint8_t *orientation;
    PaddedRows block;
};

static bool smooth_scratch_alloc(SmoothScratch &s, int width, int height, int history_rows)
{
    s.history.capacity = history_capacity(history_rows, height);
    s.history.width = width;
    s.history.rows = static_cast<uint8_t *>(alg_alloc((size_t)s.history.capacity * (size_t)width));
    const size_t kernel_bytes = sizeof(FlatKernel) * KERNEL_ORIENTATIONS;
    const size_t band_bytes = sizeof(Band) * KERNEL_ORIENTATIONS;
    const size_t stride = (size_t)width + 2 * KERNEL_REACH;
    s.kernels = static_cast<FlatKernel *>(
        alg_alloc(kernel_bytes + band_bytes + 2 * (size_t)width + 4 * KERNEL_ROWS * stride));
    if (!s.history.rows || !s.kernels) {
        alg_free(s.history.rows);
        alg_free(s.kernels);
        return false;
    }
    flat_kernels_fill(s.kernels, (int)stride);
    s.bands = reinterpret_cast<Band *>(reinterpret_cast<uint8_t *>(s.kernels) + kernel_bytes);
    bands_fill(s.bands, (int)stride);
    s.out = reinterpret_cast<uint8_t *>(s.bands) + band_bytes;
    s.orientation = s.out + width;
    padded_rows_init(s.block, s.orientation + width, width);
    return true;
}

static void smooth_scratch_free(SmoothScratch &s)
{
    alg_free(s.history.rows);
    alg_free(s.kernels);
}

// Ends step y of an in-place pass: the original row y is kept, then
// replaced by the smoothed one.
static void finish_row(SmoothScratch &s, AlgImage image, int width, int y)
{
    history_keep(s.history, image[y], y);
    memcpy(image[y], s.out, (size_t)width);
}

// One in-place pass along the direction image; with a level image, only
// pixels of non-zero level are smoothed and their level is lowered by 1.
// Returns whether any pixel was smoothed.
static bool direction_pass(int width, int height, AlgImage image, AlgImage direction, AlgImage level,
                           SmoothScratch &s)
{
    bool any = false;
    const uint8_t *src[KERNEL_ROWS];
    padded_rows_restart(s.block);
    for (int y = 0; y < height; ++y) {
        const uint8_t *dir = direction[y];
        bool row_smoothed = !level;
        for (int x = 0; x < width; ++x) {
            s.orientation[x] = dir[x] & ORIENTATION_BITS;
            if (level) {
                int left = level[y][x] & LEVEL_BITS;
                if (left == 0) {
                    s.orientation[x] = LEAVE_PIXEL;
                    continue;
                }
                level[y][x] = (uint8_t)((level[y][x] & ~LEVEL_BITS) | (left - 1));
                row_smoothed = true;
            }
        }
        any = any || row_smoothed;
        if (!row_smoothed) {
            // Nothing changes in this row; later rows still read it from
            // the history.
            history_keep(s.history, image[y], y);
            continue;
        }
        gather_rows(s.history, image, height, y, src);
        smooth_row(width, height, y, src, s.orientation, s.kernels, s.bands, s.block, s.out);
        finish_row(s, image, width, y);
    }
    return any;
}

int oriented_smoothing(int width, int height, AlgImage image, AlgImage direction)
{
    SmoothScratch s;
    if (!smooth_scratch_alloc(s, width, height, KERNEL_REACH))
        return ALG_ERR_NO_MEMORY;
    direction_pass(width, height, image, direction, nullptr, s);
    smooth_scratch_free(s);
    return ALG_OK;
}

int oriented_smooth_by_level(int width, int height, AlgImage image, AlgImage direction, AlgImage level)
{
    SmoothScratch s;
    if (!smooth_scratch_alloc(s, width, height, KERNEL_REACH))
        return ALG_ERR_NO_MEMORY;
    // Levels only fall, so at most LEVEL_MAX + 1 passes are made.
    while (direction_pass(width, height, image, direction, level, s)) {
    }
    smooth_scratch_free(s);
    return ALG_OK;
}

/*
 * Difference sums of the four-direction scheme: for each interior pixel c,
 * the absolute grey differences to both its neighbours along 0 (left,
 * right), 30 (up-left, down-right), 60 (up, down) and 90 (up-right,
 * down-left), summed per column over the rows inside the window.
 */
struct DifferenceSums {
    int32_t *column[4];
    int64_t *window[4];
};

static bool difference_sums_alloc(DifferenceSums &d, int width)
{
    int32_t *columns = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * 4 * (size_t)width));
    int64_t *windows = static_cast<int64_t *>(alg_alloc(sizeof(int64_t) * 4 * (size_t)width));
    if (!columns || !windows) {
        alg_free(columns);
        alg_free(windows);
        return false;
    }
    for (int k = 0; k < 4; ++k) {
        d.column[k] = columns + (size_t)k * (size_t)width;
        d.window[k] = windows + (size_t)k * (size_t)width;
    }
    return true;
}

static void difference_sums_free(DifferenceSums &d)
{
    alg_free(d.column[0]);
    alg_free(d.window[0]);
}

// Adds (sign 1) or subtracts (sign -1) the differences of one interior row,
// given with the rows above and below it.
static void add_difference_row(DifferenceSums &d, const uint8_t *above, const uint8_t *row,
                               const uint8_t *below, int width, int sign)
{
    for (int x = 1; x < width - 1; ++x) {
        int c = row[x];
        d.column[0][x] += sign * (abs_diff(c, row[x - 1]) + abs_diff(c, row[x + 1]));
        d.column[1][x] += sign * (abs_diff(c, above[x - 1]) + abs_diff(c, below[x + 1]));
        d.column[2][x] += sign * (abs_diff(c, above[x]) + abs_diff(c, below[x]));
        d.column[3][x] += sign * (abs_diff(c, above[x + 1]) + abs_diff(c, below[x - 1]));
    }
}

// Orientation (127 when all four sums are alike) and incoherence of pixel x
// from the window sums of its row; no contrast floor.
static void window_orientation(const DifferenceSums &d, int x, int *orientation, int *incoherence)
{
    const int64_t scaled[4] = {d.window[0][x], DIAGONAL_NUM * d.window[1][x] / DIAGONAL_DEN, d.window[2][x],
                               DIAGONAL_NUM * d.window[3][x] / DIAGONAL_DEN};
    four_direction_scheme(scaled, -1, orientation, incoherence);
}

static void window_rows(DifferenceSums &d, int width, int radius)
{
    for (int k = 0; k < 4; ++k)
        horizontal_window(d.column[k], width, radius, d.window[k]);
}

// Takes: the image, the half window and the number of passes. Changes in
// place: each pass smooths every pixel along the orientation of its window
// of the pass's input. A row's differences need its neighbours again when
// it leaves the window, so the history keeps radius + 2 rows, and at least
// the 6 rows the kernel reaches above: any radius gives correct windows.
int oriented_smooth_by_gradient(int width, int height, AlgImage image, int half_window, int passes)
{
    const int radius = effective_radius(half_window, width, height);
    SmoothScratch s;
    DifferenceSums d;
    int needed = radius + 2 > KERNEL_REACH ? radius + 2 : KERNEL_REACH;
    if (!smooth_scratch_alloc(s, width, height, needed))
        return ALG_ERR_NO_MEMORY;
    if (!difference_sums_alloc(d, width)) {
        smooth_scratch_free(s);
        return ALG_ERR_NO_MEMORY;
    }
    const uint8_t *src[KERNEL_ROWS];
    for (int pass = 0; pass < passes; ++pass) {
        padded_rows_restart(s.block);
        for (int k = 0; k < 4; ++k)
            memset(d.column[k], 0, sizeof(int32_t) * (size_t)width);
        // Row k (interior rows only) enters or leaves during step y.
        auto count_row = [&](int k, int y, int sign) {
            if (k < 1 || k > height - 2)
                return;
            add_difference_row(d, history_row(s.history, image, k - 1, y),
                               history_row(s.history, image, k, y), history_row(s.history, image, k + 1, y),
                               width, sign);
        };
        slide_row_window(height, radius, count_row, [&](int y) {
            window_rows(d, width, radius);
            for (int x = 0; x < width; ++x) {
                int o, incoherence;
                window_orientation(d, x, &o, &incoherence);
                s.orientation[x] = (uint8_t)o;
            }
            gather_rows(s.history, image, height, y, src);
            smooth_row(width, height, y, src, s.orientation, s.kernels, s.bands, s.block, s.out);
            finish_row(s, image, width, y);
        });
    }
    difference_sums_free(d);
    smooth_scratch_free(s);
    return ALG_OK;
}

// The smoothing level of an incoherence q: base, plus one for every step
// of high - low that span x (min(q, high) - low) reaches, counting from
// half a step. This is the closed form of subtracting steps while the rest
// is at least half a step, so no setting can make it run long; with high
// not above low there are no steps and the level is base. The level is
// clamped to 0..7 so that it never reaches the level byte's upper bits.
int smoothing_level(int q, int high, int low, int base, int span)
{
    int64_t level = base;
    if (high > low) {
        int64_t capped = q < high ? q : high;
        int64_t g = capped < low ? 0 : (int64_t)span * (capped - low);
        int64_t step = (int64_t)high - low;
        int64_t half = step / 2;
        if (g >= half)
            level += (g - half) / step + 1;
    }
    if (level < 0)
        return 0;
    return level > LEVEL_MAX ? LEVEL_MAX : (int)level;
}

// Takes: the image (only read), the singular points, the half window and the
// level rule's bounds. Writes: each pixel's orientation over its window into
// the direction image (bit 0x80 kept), and its smoothing level into the low
// 3 bits of the level image (upper bits kept; 0 outside the print and near a
// singular point).
int estimate_direction_and_level(int width, int height, AlgImage image, AlgImage direction, AlgImage level,
                                 SingularPoints singular, int half_window, int high, int low, int base,
                                 int span)
{
    const int radius = effective_radius(half_window, width, height);
    DifferenceSums d;
    if (!difference_sums_alloc(d, width))
        return ALG_ERR_NO_MEMORY;
    // The image is only read: rows leave the window as they are.
    auto count_row = [&](int k, int, int sign) {
        if (k >= 1 && k <= height - 2)
            add_difference_row(d, image[k - 1], image[k], image[k + 1], width, sign);
    };
    slide_row_window(height, radius, count_row, [&](int y) {
        window_rows(d, width, radius);
        uint8_t *dir = direction[y];
        uint8_t *lv = level[y];
        for (int x = 0; x < width; ++x) {
            int o, q;
            window_orientation(d, x, &o, &q);
            const bool outside = (dir[x] & ORIENTATION_OUTSIDE) != 0;
            dir[x] = (uint8_t)(o | (outside ? ORIENTATION_OUTSIDE : 0));
            lv[x] &= (uint8_t)~LEVEL_BITS;
            if (!outside && !near_singular_point(singular, y, x, SINGULAR_SPARE_RADIUS))
                lv[x] |= (uint8_t)smoothing_level(q, high, low, base, span);
        }
    });
    difference_sums_free(d);
    return ALG_OK;
}
