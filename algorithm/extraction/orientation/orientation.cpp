/*
 * Ridge orientation by the four-direction scheme: per 16 x 16 block
 * (block_orientation) and per pixel over a square window (pixel_orientation,
 * pixel_orientation_sq, orientation_quality, orientation_field), each with
 * its incoherence; and the 5 x 5 orientation spread used to place singular
 * points. The per-pixel members use running column sums, so their cost does
 * not depend on the radius, and may overwrite their input row by row.
 */
#include "extraction/extract_stages.h"
#include "extraction/window_sums.h"

#include <string.h>

#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace
{

/* Diagonal neighbours lie sqrt(2) apart: their sums are scaled by 71/100
 * (by 1/2 for squared differences). */
const int64_t DIAGONAL_NUM = 71;
const int64_t DIAGONAL_DEN = 100;

/* Contrast floor of a block: level x 512. */
const int64_t BLOCK_FLOOR_SCALE = 512;

/* Radii at or beyond this give the same window area test for every image
 * (the sums stay below 2^40 while the area passes it), so area arithmetic
 * saturates here instead of overflowing. */
const int64_t AREA_CAP = (int64_t)1 << 40;

/* level x (2 x radius + 1)^2 x 2, the full window area also where the
 * window is clipped; saturates instead of overflowing, and -1 (no floor:
 * the largest sum is never negative) for a negative level. */
int64_t pixel_contrast_floor(int level, int radius)
{
    if (level < 0)
        return -1;
    int64_t r = radius < 0 ? 0 : radius;
    if (r > ((int64_t)1 << 21))
        r = (int64_t)1 << 21;
    int64_t area = (2 * r + 1) * (2 * r + 1) * 2;
    if (area > AREA_CAP)
        area = AREA_CAP;
    if (level != 0 && area > INT64_MAX / level)
        return INT64_MAX;
    return area * level;
}

/*
 * Sector, offset and ratio of the four-direction scheme in the integer type
 * T. The adjacent pair with the smallest sum names the sector (45, 75, 105,
 * 15, earlier pairs winning ties); the other sums place the orientation
 * within +-15 of its centre. Every intermediate is at most 255 times the
 * largest sum m. Every choice is a select rather than a branch or an
 * indexed pick, so that consecutive pixels' chains (two divisions each)
 * overlap instead of waiting on each other.
 */
template <class T> inline void scheme(T d0, T d1, T d2, T d3, T m, int *orientation, int *incoherence)
{
    T p = d0, q = d1, r = d2, s = d3, best = d1 + d2;
    int centre = 45;
    /* The sector of the pair (q2, r2) when its sum is below the best so
     * far; p2 and s2 are the sums before and after the pair. */
    auto consider = [&](T p2, T q2, T r2, T s2, int centre2) {
        const bool take = q2 + r2 < best;
        p = take ? p2 : p;
        q = take ? q2 : q;
        r = take ? r2 : r;
        s = take ? s2 : s;
        centre = take ? centre2 : centre;
        best = take ? q2 + r2 : best;
    };
    consider(d1, d2, d3, d0, 75);
    consider(d2, d3, d0, d1, 105);
    consider(d3, d0, d1, d2, 15);

    /* All four sums alike: no orientation (the quotient is then taken by
     * -1 only to stay branch-free). */
    const T spread = p + q + r + s - 4 * m;
    const bool undefined = spread == 0;
    const T off = 15 * ((r - q) + 3 * (s - p)) / (undefined ? -1 : spread);
    const int o = centre + (int)off;
    const bool r_first = r < q;
    const T lo = r_first ? r : q, hi = r_first ? p : s;
    /* The smallest pair gives q <= s and r <= p, so |off| <= 15 and
     * hi >= lo: the quotients below have no negative operand, and the
     * unsigned ones are cheaper. */
    typedef typename std::make_unsigned<T>::type U;
    const T t = (T)((U)((15 - (off < 0 ? -off : off)) * (hi - lo)) / 30u);
    const T lo2 = t > lo ? 0 : lo - t;
    const T hi2 = hi + t;
    const int ratio = (int)((U)(lo2 * 255) / (U)(hi2 == 0 ? 1 : hi2));
    *orientation = undefined ? ORIENTATION_UNDEFINED : o == 120 ? 0 : o;
    *incoherence = undefined || hi2 == 0 ? 255 : ratio;
}

/* Sums below this keep every intermediate of the scheme within 32 bits
 * (255 x 2^22 < 2^31), which is much cheaper on the 32-bit target. */
const int64_t SCHEME_32_BIT_LIMIT = (int64_t)1 << 22;

/* The scheme in 32 bits where the sums allow it, else in 64 bits (large
 * windows and squared differences pass the 32-bit range); the incoherence
 * becomes 255 when the largest sum is at most floor. S is the type the
 * caller holds the sums in. */
template <class S>
inline void run_scheme(S d0, S d1, S d2, S d3, int64_t floor, int *orientation, int *incoherence)
{
    S m = d0 > d1 ? d0 : d1;
    m = m > d2 ? m : d2;
    m = m > d3 ? m : d3;
    if (m < (S)SCHEME_32_BIT_LIMIT)
        scheme<int32_t>((int32_t)d0, (int32_t)d1, (int32_t)d2, (int32_t)d3, (int32_t)m, orientation,
                        incoherence);
    else
        scheme<int64_t>(d0, d1, d2, d3, m, orientation, incoherence);
    if ((int64_t)m <= floor)
        *incoherence = 255;
}

/*
 * The four direction differences of row j (1 <= j <= height - 2) at its
 * interior columns: e[k][x] is the sum of the differences (absolute, or
 * squared when squared is set) between the pixel and both its neighbours
 * along direction k. up, row and down are rows j - 1, j and j + 1. Each
 * difference is at most 255, each term at most 2 x 255^2, so a column sum
 * over 2048 rows stays below 2^31.
 */
template <bool SQUARED>
void accumulate_row(int width, const uint8_t *up, const uint8_t *row, const uint8_t *down,
                    int32_t *const sums[4], int sign)
{
    for (int x = 1; x < width - 1; ++x) {
        int c = row[x];
        int a0 = abs_diff(row[x - 1], c), b0 = abs_diff(row[x + 1], c);
        int a1 = abs_diff(up[x - 1], c), b1 = abs_diff(down[x + 1], c);
        int a2 = abs_diff(up[x], c), b2 = abs_diff(down[x], c);
        int a3 = abs_diff(up[x + 1], c), b3 = abs_diff(down[x - 1], c);
        int32_t e0, e1, e2, e3;
        if (SQUARED) {
            e0 = a0 * a0 + b0 * b0;
            e1 = a1 * a1 + b1 * b1;
            e2 = a2 * a2 + b2 * b2;
            e3 = a3 * a3 + b3 * b3;
        } else {
            e0 = a0 + b0;
            e1 = a1 + b1;
            e2 = a2 + b2;
            e3 = a3 + b3;
        }
        sums[0][x] += sign * e0;
        sums[1][x] += sign * e1;
        sums[2][x] += sign * e2;
        sums[3][x] += sign * e3;
    }
}

#ifdef __SSE2__
/* |a - b| of sixteen byte pairs. */
inline __m128i abs_diff_16(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

/* One direction of enter_row for the sixteen pixels from x: the sum of the
 * differences to the neighbours a and b (sixteen 16-bit values) is kept in
 * e and added to sum, less the kept differences of the leaving row. */
template <bool LEAVING>
inline void enter_direction_16(__m128i c, __m128i a, __m128i b, uint16_t *e, int32_t *sum,
                               const uint16_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i da = abs_diff_16(a, c), db = abs_diff_16(b, c);
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(da, zero), _mm_unpacklo_epi8(db, zero));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(da, zero), _mm_unpackhi_epi8(db, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(e), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(e + 8), hi);
    __m128i change[2] = {lo, hi};
    if (LEAVING) {
        /* Differences are at most 510: the change fits 16 bits signed. */
        change[0] = _mm_sub_epi16(lo, _mm_loadu_si128(reinterpret_cast<const __m128i *>(out)));
        change[1] = _mm_sub_epi16(hi, _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + 8)));
    }
    for (int h = 0; h < 2; ++h) {
        /* Sign-extended halves of the 16-bit changes. */
        const __m128i first = _mm_srai_epi32(_mm_unpacklo_epi16(change[h], change[h]), 16);
        const __m128i second = _mm_srai_epi32(_mm_unpackhi_epi16(change[h], change[h]), 16);
        __m128i *s = reinterpret_cast<__m128i *>(sum + 8 * h);
        _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), first));
        _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), second));
    }
}
#endif

/*
 * As accumulate_row<false> for a row entering the window, also keeping its
 * differences (each at most 510) in the four planes of stored, so that
 * forget_row can take them out again without the original rows. up, row
 * and down are rows j - 1, j and j + 1. With LEAVING, the differences kept
 * for a row leaving the window in the same step (another slot of the ring)
 * are taken out in the same sweep.
 */
template <bool LEAVING>
void enter_row(int width, const uint8_t *up, const uint8_t *row, const uint8_t *down, int32_t *const sums[4],
               uint16_t *stored, const uint16_t *leaving)
{
    uint16_t *const e[4] = {stored, stored + width, stored + 2 * width, stored + 3 * width};
    /* Without a leaving row the planes are never read (and leaving is nil). */
    const uint16_t *const gone = LEAVING ? leaving : stored;
    const uint16_t *const out[4] = {gone, gone + width, gone + 2 * width, gone + 3 * width};
    int x = 1;
#ifdef __SSE2__
    auto at = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    for (; x + 17 <= width; x += 16) {
        const __m128i c = at(row + x);
        enter_direction_16<LEAVING>(c, at(row + x - 1), at(row + x + 1), e[0] + x, sums[0] + x, out[0] + x);
        enter_direction_16<LEAVING>(c, at(up + x - 1), at(down + x + 1), e[1] + x, sums[1] + x, out[1] + x);
        enter_direction_16<LEAVING>(c, at(up + x), at(down + x), e[2] + x, sums[2] + x, out[2] + x);
        enter_direction_16<LEAVING>(c, at(up + x + 1), at(down + x - 1), e[3] + x, sums[3] + x, out[3] + x);
    }
#endif
    for (; x < width - 1; ++x) {
        const int c = row[x];
        const int d[4] = {abs_diff(row[x - 1], c) + abs_diff(row[x + 1], c),
                          abs_diff(up[x - 1], c) + abs_diff(down[x + 1], c),
                          abs_diff(up[x], c) + abs_diff(down[x], c),
                          abs_diff(up[x + 1], c) + abs_diff(down[x - 1], c)};
        for (int k = 0; k < 4; ++k) {
            e[k][x] = (uint16_t)d[k];
            sums[k][x] += LEAVING ? d[k] - out[k][x] : d[k];
        }
    }
}

/* Takes the differences enter_row kept for a row out of the column sums. */
void forget_row(int width, int32_t *const sums[4], const uint16_t *stored)
{
    for (int k = 0; k < 4; ++k) {
        int32_t *sum = sums[k];
        const uint16_t *e = stored + (size_t)k * (size_t)width;
        for (int x = 1; x < width - 1; ++x)
            sum[x] -= e[x];
    }
}

enum PixelOutputs { OUT_ORIENTATION = 1, OUT_INCOHERENCE = 2 };

/* Differences of at most this many rows are kept (abs mode); larger windows
 * compute the rows leaving it again. */
const int STORED_ROWS_MAX = 130;

/* Absolute-difference windows up to this radius keep every window sum and
 * its diagonal scaling (71 x 510 x (2r + 1)^2) within 32 bits, which is much
 * cheaper on the 32-bit target; S is the type of the running sums. */
const int RADIUS_32_BIT_MAX = 121;

/*
 * The intermediate values of vector pixels between the sweeps of the
 * scheme: the offset's numerator and divisor, the sector centre (127 where
 * the orientation is undefined), the pair bounds lo and hi, and the lanes
 * whose incoherence is 255 whatever the ratio (all ones); the numerator's
 * place then takes the offset's magnitude. Each group of four pixels
 * keeps its values side by side (one pointer, fixed offsets: the 32-bit
 * target has few registers), so that the scheme runs as three sweeps over
 * a row, the last two with a short chain around one division each, whose
 * pixels overlap.
 */
enum SchemePart { PART_NUM, PART_DIVISOR, PART_CENTRE, PART_LO, PART_HI, PART_FLAT, SCHEME_PART_ARRAYS };
struct SchemeParts {
    int32_t *groups; /* SCHEME_PART_ARRAYS x 4 values per group */
};

#ifdef __SSE2__
/* Part k of the group of the pixels x .. x + 3 (x a multiple of 4). */
inline __m128i *scheme_part(const SchemeParts &parts, int x, int k)
{
    return reinterpret_cast<__m128i *>(parts.groups + (size_t)x * SCHEME_PART_ARRAYS + 4 * k);
}

/* Window sums below this let four pixels run the scheme side by side in 32
 * bits: the scaled sums stay below the scalar 32-bit limit as well. */
const int32_t SCHEME_VECTOR_LIMIT = (int32_t)SCHEME_32_BIT_LIMIT;

/* Four lanes of a ? b : c, the lanes of a all ones or all zeros. */
inline __m128i select_4(__m128i a, __m128i b, __m128i c)
{
    return _mm_or_si128(_mm_and_si128(a, b), _mm_andnot_si128(a, c));
}

/* The low 32 bits of the four lane products a x b, each operand below 2^32
 * unsigned; with SHIFT, (a x b) >> SHIFT of the 64-bit products instead. */
template <int SHIFT> inline __m128i multiply_4(__m128i a, __m128i b)
{
    __m128i even = _mm_mul_epu32(a, b);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    if (SHIFT) {
        even = _mm_srli_epi64(even, SHIFT);
        odd = _mm_srli_epi64(odd, SHIFT);
    }
    /* The low halves of the four 64-bit results, in lane order. */
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0)));
}

/* n / 100 and n / 30 of four unsigned lanes by the exact reciprocals for
 * every 32-bit n (ceil(2^37 / 100) and ceil(2^36 / 30)). */
inline __m128i divide_100_4(__m128i n)
{
    return multiply_4<37>(n, _mm_set1_epi32((int)0x51EB851Fu));
}
inline __m128i divide_30_4(__m128i n)
{
    return multiply_4<36>(n, _mm_set1_epi32((int)0x88888889u));
}

/*
 * n / d of four lanes, truncated toward zero, |n| and |d| below 2^31, d
 * never 0: as doubles, both operands are exact and the rounded quotient
 * lies within |n / d| x 2^-53 of the true one. That is less than 1 / |d|
 * (|n| < 2^53), the least distance between a quotient that is no integer
 * and the next integer, so the rounding never reaches or crosses an
 * integer and truncating it gives the integer quotient.
 */
inline __m128i divide_4(__m128i n, __m128i d)
{
    const __m128d low = _mm_div_pd(_mm_cvtepi32_pd(n), _mm_cvtepi32_pd(d));
    const __m128d high =
        _mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(n, 8)), _mm_cvtepi32_pd(_mm_srli_si128(d, 8)));
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

/*
 * The same in single precision, with |n| and |d| below 2^24 (both exact as
 * floats): the rounded quotient lies within |n / d| x 2^-24 < 1 / |d| of the
 * true one, so truncating it gives the integer quotient as above. One
 * division for four lanes instead of two for two each.
 */
inline __m128i divide_4_single(__m128i n, __m128i d)
{
    return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), _mm_cvtepi32_ps(d)));
}

/* Whether every lane of v lies in 0 .. 2^bits - 1. */
inline bool below_power_4(__m128i v, int bits)
{
    const __m128i high = _mm_and_si128(v, _mm_set1_epi32(~((1 << bits) - 1)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) == 0xFFFF;
}

/* Window sums below 2^SINGLE_OFFSET_BITS keep the offset's numerator (at
 * most 60 times the largest sum) and divisor below 2^24. */
const int SINGLE_OFFSET_BITS = 18;

/* x * k of four lanes for a small constant k, by shifts and additions. */
inline __m128i times_15(__m128i x)
{
    return _mm_sub_epi32(_mm_slli_epi32(x, 4), x);
}

/*
 * The first sweep of the scheme of run_scheme for scheme_row's pixels
 * x .. x + 3 in absolute mode from their window sums, all four of each
 * pixel below SCHEME_VECTOR_LIMIT, with the same results: everything up to
 * the offset's division, kept in parts at x. floor is the contrast floor
 * clamped to 32 bits (the largest sum is below it anyway past that).
 *
 * Every even direction neighbours both odd ones, so the adjacent pair with
 * the smallest sum is the smaller of d0, d2 (e) with the smaller of d1, d3
 * (o); the scalar order of trying the sectors breaks ties towards d2, and
 * then towards d1 unless d0 was taken. Of the scheme's four values the
 * pair (q, r) is (o, e) in the sectors 45 and 105 and (e, o) in 75 and 15,
 * and p, s are the partners of r and q: the sums need one choice of sign,
 * lo = min(e, o) and hi the partner of the smaller (of e when they tie in
 * the sectors 75 and 15). This takes a third of the work of choosing among
 * the four rotations, and far fewer live registers.
 */
inline void scheme_sectors_4(const int32_t *w0, const int32_t *w1, const int32_t *w2, const int32_t *w3,
                             int x, __m128i floor, const SchemeParts &parts)
{
    auto at = [x](const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x)); };
    auto put = [&](int k, __m128i v) { _mm_storeu_si128(scheme_part(parts, x, k), v); };
    auto times_71 = [](__m128i v) {
        return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 6), _mm_slli_epi32(v, 2)),
                             _mm_add_epi32(_mm_slli_epi32(v, 1), v));
    };
    /* a where the lanes of mask are set, else b. */
    auto pick = [](__m128i mask, __m128i a, __m128i b) {
        return _mm_xor_si128(b, _mm_and_si128(_mm_xor_si128(a, b), mask));
    };
    const __m128i d0 = at(w0), d2 = at(w2);
    const __m128i d1 = divide_100_4(times_71(at(w1))), d3 = divide_100_4(times_71(at(w3)));

    const __m128i even_d0 = _mm_cmpgt_epi32(d2, d0);
    const __m128i e = pick(even_d0, d0, d2), e_partner = pick(even_d0, d2, d0);
    /* d1 < d3, or d1 <= d3 where d2 was taken. */
    const __m128i odd_d1 = _mm_cmpgt_epi32(_mm_add_epi32(d3, _mm_sub_epi32(even_d0, _mm_set1_epi32(-1))), d1);
    const __m128i o = pick(odd_d1, d1, d3), o_partner = pick(odd_d1, d3, d1);
    /* Sectors 75 and 15: (d2, d3) or (d0, d1). */
    const __m128i turned = _mm_cmpeq_epi32(even_d0, odd_d1);

    const __m128i m = pick(_mm_cmpgt_epi32(e_partner, o_partner), e_partner, o_partner);
    const __m128i spread =
        _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(d0, d2), _mm_add_epi32(d1, d3)), _mm_slli_epi32(m, 2));
    const __m128i undefined = _mm_cmpeq_epi32(spread, _mm_setzero_si128());
    /* (r - q) + 3 (s - p) in the sectors 45 and 105, negated in the
     * others; the quotient of the negated sum is the negated quotient. */
    const __m128i ap = _mm_sub_epi32(o_partner, e_partner);
    const __m128i num =
        times_15(_mm_add_epi32(_mm_sub_epi32(e, o), _mm_add_epi32(_mm_slli_epi32(ap, 1), ap)));
    put(PART_NUM, _mm_sub_epi32(_mm_xor_si128(num, turned), turned));
    put(PART_DIVISOR, _mm_or_si128(spread, undefined)); /* -1 where spread is 0 */

    /* r < q gives (r, p), else (q, s): the smaller of e and o with its
     * partner, the tie going to e where e is q. */
    const __m128i e_first = _mm_cmpgt_epi32(_mm_sub_epi32(o, turned), e);
    put(PART_LO, pick(e_first, e, o));
    put(PART_HI, pick(e_first, e_partner, o_partner));
    put(PART_FLAT, _mm_or_si128(undefined, _mm_cmpgt_epi32(_mm_add_epi32(floor, _mm_set1_epi32(1)), m)));

    /* The sector centres 45, 75, 105 and 15 as 45 + 60 (d0 taken) + 30
     * (turned) - 120 (both); 127 (undefined, with an offset of 0) is above
     * them all. */
    const __m128i centre = _mm_sub_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_set1_epi32(45), _mm_and_si128(even_d0, _mm_set1_epi32(60))),
                      _mm_and_si128(turned, _mm_set1_epi32(30))),
        _mm_and_si128(_mm_and_si128(even_d0, turned), _mm_set1_epi32(120)));
    put(PART_CENTRE, _mm_or_si128(centre, _mm_and_si128(undefined, _mm_set1_epi32(ORIENTATION_UNDEFINED))));
}

/* The second sweep: the four orientations as bytes from what
 * scheme_sectors_4 kept at x (SINGLE where every window sum of the row is
 * below 2^SINGLE_OFFSET_BITS); the offset's magnitude replaces its
 * numerator. */
template <bool SINGLE> inline uint32_t scheme_orientation_4(int x, const SchemeParts &parts)
{
    auto at = [&](int k) { return _mm_loadu_si128(scheme_part(parts, x, k)); };
    const __m128i num = at(PART_NUM), divisor = at(PART_DIVISOR);
    const __m128i off = SINGLE ? divide_4_single(num, divisor) : divide_4(num, divisor);
    const __m128i sign = _mm_srai_epi32(off, 31);
    _mm_storeu_si128(scheme_part(parts, x, PART_NUM), _mm_sub_epi32(_mm_xor_si128(off, sign), sign));
    /* The scalar o == 120 is 0. */
    const __m128i o = _mm_add_epi32(at(PART_CENTRE), off);
    const __m128i orientation = _mm_andnot_si128(_mm_cmpeq_epi32(o, _mm_set1_epi32(120)), o);
    const __m128i zero = _mm_setzero_si128();
    /* Orientations lie in 0 .. 127: packing keeps them. */
    const __m128i words = _mm_packs_epi32(orientation, zero);
    return (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(words, zero));
}

/* The third sweep: the four incoherences as bytes from what the first two
 * kept at x. */
inline uint32_t scheme_second_4(int x, const SchemeParts &parts)
{
    auto at = [&](int k) { return _mm_loadu_si128(scheme_part(parts, x, k)); };
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = at(PART_LO), hi = at(PART_HI);
    const __m128i t =
        divide_30_4(multiply_4<0>(_mm_sub_epi32(_mm_set1_epi32(15), at(PART_NUM)), _mm_sub_epi32(hi, lo)));
    const __m128i lo2 = _mm_andnot_si128(_mm_cmpgt_epi32(t, lo), _mm_sub_epi32(lo, t));
    const __m128i hi2 = _mm_add_epi32(hi, t);
    const __m128i hi2_zero = _mm_cmpeq_epi32(hi2, zero);
    /* lo2 below 2^16 keeps 255 lo2 below 2^24; hi2 is below 2^24 anyway. */
    const __m128i scaled = _mm_sub_epi32(_mm_slli_epi32(lo2, 8), lo2);
    const __m128i divisor = select_4(hi2_zero, _mm_set1_epi32(1), hi2);
    const __m128i ratio =
        below_power_4(lo2, 16) ? divide_4_single(scaled, divisor) : divide_4(scaled, divisor);
    const __m128i incoherence = select_4(_mm_or_si128(at(PART_FLAT), hi2_zero), _mm_set1_epi32(255), ratio);
    /* Incoherences lie in 0 .. 255: packing keeps them. */
    const __m128i words = _mm_packs_epi32(incoherence, zero);
    return (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(words, zero));
}
#endif

/*
 * Orientation and incoherence of every pixel of one row from the column
 * sums of its window rows: the window of radius r along the row is summed
 * per direction into windows (S the type of those sums), then each pixel
 * runs the scheme on its four window sums.
 */
template <class S>
void scheme_row(int width, int r, int32_t *const sums[4], S *const windows[4], const SchemeParts &parts,
                bool squared, int64_t floor, uint8_t *dir_row, uint8_t *out_row)
{
    for (int k = 0; k < 4; ++k)
        horizontal_window(sums[k], width, r, windows[k]);
    (void)parts; /* the vector path only */
    const S *w0 = windows[0], *w1 = windows[1], *w2 = windows[2], *w3 = windows[3];
    /* Sums of differences are never negative: unsigned quotients. */
    typedef typename std::make_unsigned<S>::type U;
    int x = 0;
#ifdef __SSE2__
    if (std::is_same<S, int32_t>::value && !squared) {
        const int32_t *v[4] = {reinterpret_cast<const int32_t *>(w0), reinterpret_cast<const int32_t *>(w1),
                               reinterpret_cast<const int32_t *>(w2), reinterpret_cast<const int32_t *>(w3)};
        /* m <= floor is m < floor + 1; past the sums' range the floor
         * covers every sum. */
        const __m128i floor_4 =
            _mm_set1_epi32(floor >= SCHEME_VECTOR_LIMIT ? SCHEME_VECTOR_LIMIT : (int32_t)floor);
        const __m128i too_large = _mm_set1_epi32(~(SCHEME_VECTOR_LIMIT - 1));
        auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(v[k] + x)); };
        __m128i any = _mm_setzero_si128(); /* every sum of the sweep, or-ed */
        for (; x + 4 <= width; x += 4) {
            const __m128i all = _mm_or_si128(_mm_or_si128(at(0), at(1)), _mm_or_si128(at(2), at(3)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, too_large), _mm_setzero_si128())) !=
                0xFFFF)
                break;
            any = _mm_or_si128(any, all);
            scheme_sectors_4(v[0], v[1], v[2], v[3], x, floor_4, parts);
        }
        const bool single = below_power_4(any, SINGLE_OFFSET_BITS);
        for (int i = 0; i < x; i += 4) {
            const uint32_t orientations =
                single ? scheme_orientation_4<true>(i, parts) : scheme_orientation_4<false>(i, parts);
            if (dir_row) {
                uint32_t old;
                memcpy(&old, dir_row + i, 4);
                old = (old & 0x80808080u) | orientations;
                memcpy(dir_row + i, &old, 4);
            }
        }
        if (out_row)
            for (int i = 0; i < x; i += 4) {
                const uint32_t incoherences = scheme_second_4(i, parts);
                memcpy(out_row + i, &incoherences, 4);
            }
    }
#endif
    for (; x < width; ++x) {
        const S d1 = squared ? w1[x] / 2 : (S)((U)((S)DIAGONAL_NUM * w1[x]) / (U)DIAGONAL_DEN);
        const S d3 = squared ? w3[x] / 2 : (S)((U)((S)DIAGONAL_NUM * w3[x]) / (U)DIAGONAL_DEN);
        int orientation, incoherence;
        run_scheme<S>(w0[x], d1, w2[x], d3, floor, &orientation, &incoherence);
        if (dir_row)
            dir_row[x] = (uint8_t)((dir_row[x] & ORIENTATION_OUTSIDE) | orientation);
        if (out_row)
            out_row[x] = (uint8_t)incoherence;
    }
}

/*
 * The per-pixel members in one pass. Takes the image, writes the
 * orientation bits into the direction image (OUT_ORIENTATION, bit 7 kept)
 * and the incoherence over the image (OUT_INCOHERENCE). Keeps, per column,
 * the four difference sums of the window's rows, and a ring of copies of
 * the original rows still needed (a row leaving the window needs its
 * neighbours again after they were overwritten): 2 x radius + 4 rows, never
 * more than the image has. In abs mode with a moderate radius, a ring of
 * the differences of the window's rows lets a leaving row be taken out
 * without computing its differences again.
 */
int pixel_orientation_pass(int width, int height, AlgImage image, AlgImage direction, int radius,
                           bool squared, int64_t floor, int outputs)
{
    const int r = effective_radius(radius, width, height);
    int ring_rows = 2 * r + 4;
    if (ring_rows > height)
        ring_rows = height;
    /* A row enters before the one 2r + 1 rows above it leaves. */
    int stored_rows = 2 * r + 2;
    if (stored_rows > height)
        stored_rows = height;
    if (squared || stored_rows > STORED_ROWS_MAX)
        stored_rows = 0;

    uint8_t *ring = static_cast<uint8_t *>(alg_alloc((size_t)ring_rows * (size_t)width));
    /* Four column sums per x, then the four window sums of the current row
     * (int64_t, or int32_t when they fit, followed by the scheme's parts). */
    static_assert(4 * sizeof(int64_t) <= (4 + SCHEME_PART_ARRAYS) * sizeof(int32_t),
                  "parts hold the wide sums");
    int32_t *column_sums =
        static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * (8 + SCHEME_PART_ARRAYS) * (size_t)width));
    /* The four difference planes of each stored row. */
    uint16_t *stored =
        stored_rows
            ? static_cast<uint16_t *>(alg_alloc(sizeof(uint16_t) * 4 * (size_t)stored_rows * (size_t)width))
            : nullptr;
    if (!ring || !column_sums || (stored_rows && !stored)) {
        alg_free(ring);
        alg_free(column_sums);
        alg_free(stored);
        return ALG_ERR_NO_MEMORY;
    }
    int32_t *const sums[4] = {column_sums, column_sums + width, column_sums + 2 * width,
                              column_sums + 3 * width};
    int64_t *const wide = reinterpret_cast<int64_t *>(column_sums + 4 * (size_t)width);
    int64_t *const windows_64[4] = {wide, wide + width, wide + 2 * width, wide + 3 * width};
    int32_t *const narrow = reinterpret_cast<int32_t *>(wide);
    int32_t *const windows_32[4] = {narrow, narrow + width, narrow + 2 * width, narrow + 3 * width};
    const SchemeParts parts = {narrow + 4 * width};

    int copied = 0; /* rows 0 .. copied - 1 have been put into the ring */
    auto ring_row = [&](int j) -> const uint8_t * { return ring + (size_t)(j % ring_rows) * width; };
    auto copy_through = [&](int last) {
        for (; copied <= last && copied < height; ++copied)
            memcpy(ring + (size_t)(copied % ring_rows) * width, image[copied], (size_t)width);
    };
    auto stored_row = [&](int j) { return stored + (size_t)(j % stored_rows) * 4 * (size_t)width; };
    /* Only interior rows have differences. */
    auto add_row = [&](int j, int sign) {
        if (j < 1 || j > height - 2)
            return;
        if (stored && sign > 0)
            enter_row<false>(width, ring_row(j - 1), ring_row(j), ring_row(j + 1), sums, stored_row(j),
                             nullptr);
        else if (stored)
            forget_row(width, sums, stored_row(j));
        else if (squared)
            accumulate_row<true>(width, ring_row(j - 1), ring_row(j), ring_row(j + 1), sums, sign);
        else
            accumulate_row<false>(width, ring_row(j - 1), ring_row(j), ring_row(j + 1), sums, sign);
    };

    copy_through(r + 1);
    for (int j = 0; j <= r && j < height; ++j)
        add_row(j, +1);

    const bool sums_32_bit = !squared && r <= RADIUS_32_BIT_MAX;
    for (int y = 0; y < height; ++y) {
        if (y > 0) {
            copy_through(y + r + 1);
            const int enter = y + r, leave = y - r - 1;
            if (stored && enter <= height - 2 && leave >= 1) {
                /* One row in, one out, in one sweep over the sums. */
                enter_row<true>(width, ring_row(enter - 1), ring_row(enter), ring_row(enter + 1), sums,
                                stored_row(enter), stored_row(leave));
            } else {
                if (enter < height)
                    add_row(enter, +1);
                if (leave >= 0)
                    add_row(leave, -1);
            }
        }
        uint8_t *dir_row = outputs & OUT_ORIENTATION ? direction[y] : nullptr;
        uint8_t *out_row = outputs & OUT_INCOHERENCE ? image[y] : nullptr;
        if (sums_32_bit)
            scheme_row<int32_t>(width, r, sums, windows_32, parts, false, floor, dir_row, out_row);
        else
            scheme_row<int64_t>(width, r, sums, windows_64, parts, squared, floor, dir_row, out_row);
    }

    alg_free(ring);
    alg_free(column_sums);
    alg_free(stored);
    return ALG_OK;
}

} // namespace

/* The scheme on four scaled sums, as the stages below run it. */
void four_direction_scheme(const int64_t d[4], int64_t floor, int *orientation, int *incoherence)
{
    run_scheme(d[0], d[1], d[2], d[3], floor, orientation, incoherence);
}

#ifdef __SSE2__
/* The four difference sums of the 16 pixels x .. x + 15 of a row, all of
 * them interior (x >= 1, x + 16 < width), as sums of absolute byte
 * differences against the shifted neighbour rows: sixteen pixels of a block
 * in eight instructions. */
inline void block_run_sums(const uint8_t *above, const uint8_t *row, const uint8_t *down, int x, int32_t e[4])
{
    auto at = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    auto both = [](__m128i a, __m128i b) {
        const __m128i s = _mm_add_epi64(a, b);
        return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
    };
    const __m128i c = at(row + x);
    e[0] = both(_mm_sad_epu8(c, at(row + x - 1)), _mm_sad_epu8(c, at(row + x + 1)));
    e[1] = both(_mm_sad_epu8(c, at(above + x - 1)), _mm_sad_epu8(c, at(down + x + 1)));
    e[2] = both(_mm_sad_epu8(c, at(above + x)), _mm_sad_epu8(c, at(down + x)));
    e[3] = both(_mm_sad_epu8(c, at(above + x + 1)), _mm_sad_epu8(c, at(down + x - 1)));
}
#endif

/*
 * Takes the image (only read) and the block grid size; writes each block's
 * orientation (bit 7 of the old byte kept) and incoherence. The sums of a
 * block are those of its 16 x 16 pixels (interior pixels of the image
 * only), then added over the clipped 3 x 3 block neighbourhood and divided
 * by the number of blocks in it.
 */
int block_orientation(int width, int height, AlgImage image, int block_width, int block_height,
                      AlgImage block_orientations, AlgImage block_incoherence, int level)
{
    if (block_width <= 0 || block_height <= 0)
        return ALG_OK;
    const size_t blocks = (size_t)block_width * (size_t)block_height;
    int32_t *block_sums = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * 4 * blocks));
    if (!block_sums)
        return ALG_ERR_NO_MEMORY;

    /* Pixel x of row y counts for 1 <= x < min(block columns, width - 1),
     * 1 <= y < min(block rows, height - 1); each block's run of a row is
     * summed locally, then added to the block once. */
    const int used_rows = block_height * ALG_BLOCK_SIZE;
    const int used_columns = block_width * ALG_BLOCK_SIZE;
    const int x_end = used_columns < width - 1 ? used_columns : width - 1;
    for (int y = 1; y < used_rows && y < height - 1 && x_end > 1; ++y) {
        const uint8_t *above = image[y - 1], *row = image[y], *down = image[y + 1];
        int32_t *b = block_sums + (size_t)(y / ALG_BLOCK_SIZE) * block_width * 4;
        for (int x0 = 0; x0 < x_end; x0 += ALG_BLOCK_SIZE, b += 4) {
            const int first = x0 > 1 ? x0 : 1;
            const int last = x0 + ALG_BLOCK_SIZE < x_end ? x0 + ALG_BLOCK_SIZE : x_end;
            int32_t e[4] = {0, 0, 0, 0};
#ifdef __SSE2__
            if (first == x0 && last == x0 + ALG_BLOCK_SIZE)
                block_run_sums(above, row, down, x0, e);
            else
#endif
                for (int x = first; x < last; ++x) {
                    const int c = row[x];
                    e[0] += abs_diff(row[x - 1], c) + abs_diff(row[x + 1], c);
                    e[1] += abs_diff(above[x - 1], c) + abs_diff(down[x + 1], c);
                    e[2] += abs_diff(above[x], c) + abs_diff(down[x], c);
                    e[3] += abs_diff(above[x + 1], c) + abs_diff(down[x - 1], c);
                }
            for (int k = 0; k < 4; ++k)
                b[k] += e[k];
        }
    }

    const int64_t floor = (int64_t)level * BLOCK_FLOOR_SCALE;
    for (int by = 0; by < block_height; ++by) {
        for (int bx = 0; bx < block_width; ++bx) {
            int64_t s[4] = {0, 0, 0, 0};
            int64_t n = 0;
            for (int j = by - 1; j <= by + 1; ++j) {
                if (j < 0 || j >= block_height)
                    continue;
                for (int i = bx - 1; i <= bx + 1; ++i) {
                    if (i < 0 || i >= block_width)
                        continue;
                    const int32_t *b = block_sums + ((size_t)j * block_width + i) * 4;
                    for (int k = 0; k < 4; ++k)
                        s[k] += b[k];
                    ++n;
                }
            }
            int orientation, incoherence;
            run_scheme(s[0] / n, DIAGONAL_NUM * s[1] / (DIAGONAL_DEN * n), s[2] / n,
                       DIAGONAL_NUM * s[3] / (DIAGONAL_DEN * n), floor, &orientation, &incoherence);
            uint8_t &cell = block_orientations[by][bx];
            cell = (uint8_t)((cell & ORIENTATION_OUTSIDE) | orientation);
            block_incoherence[by][bx] = (uint8_t)incoherence;
        }
    }

    alg_free(block_sums);
    return ALG_OK;
}

/* Orientation and incoherence at one radius: the orientation bits into the
 * direction image, the incoherence over the image. */
int pixel_orientation(int width, int height, AlgImage image, AlgImage direction, int radius, int level)
{
    return pixel_orientation_pass(width, height, image, direction, radius, false,
                                  pixel_contrast_floor(level, radius), OUT_ORIENTATION | OUT_INCOHERENCE);
}

/* Orientation only, from absolute (mode 0) or squared differences; the
 * image is only read. */
int pixel_orientation_sq(int width, int height, AlgImage image, AlgImage direction, int radius, int mode)
{
    return pixel_orientation_pass(width, height, image, direction, radius, mode != 0, -1, OUT_ORIENTATION);
}

/* Incoherence only, from absolute differences, written over the image. */
int orientation_quality(int width, int height, AlgImage image, int radius, int level)
{
    return pixel_orientation_pass(width, height, image, nullptr, radius, false,
                                  pixel_contrast_floor(level, radius), OUT_INCOHERENCE);
}

/* One pass when both radii agree in absolute mode; otherwise the
 * orientation at radius1 (only reading the image) and then the incoherence
 * at radius2 over the same image. */
int orientation_field(int width, int height, AlgImage image, AlgImage direction, int radius1, int radius2,
                      int level, int mode)
{
    if (radius1 == radius2 && mode == 0)
        return pixel_orientation(width, height, image, direction, radius1, level);
    int result = pixel_orientation_sq(width, height, image, direction, radius1, mode);
    if (result != ALG_OK)
        return result;
    return orientation_quality(width, height, image, radius2, level);
}

/* Sum of the folded orientation differences between the pixel and the
 * defined pixels of its 5 x 5 square; 0 when the pixel itself is undefined. */
int orientation_variance5(AlgImage direction, int row, int column)
{
    const int v = direction[row][column];
    if (v == ORIENTATION_UNDEFINED)
        return 0;
    int sum = 0;
    for (int y = row - 2; y <= row + 2; ++y)
        for (int x = column - 2; x <= column + 2; ++x) {
            int b = direction[y][x];
            if (b == ORIENTATION_UNDEFINED)
                continue;
            int d = abs_diff(b, v);
            sum += fold_half_turn(d);
        }
    return sum;
}
