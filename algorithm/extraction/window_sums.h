/*
 * Running window sums shared by the enhancement, binarisation and smoothing
 * stages: per-column sums over the rows inside a clipped window, a running
 * horizontal window along them, and a ring of copies of rows that an
 * in-place stage has already overwritten but still needs. Only the stage
 * files include this header.
 */
#ifndef WINDOW_SUMS_H
#define WINDOW_SUMS_H

#include "core/alg_internal.h"

#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

/* A radius beyond the larger side gives the same clipped windows as that
 * side; capping it keeps every index sum far from overflow. */
static inline int effective_radius(int radius, int width, int height)
{
    int side = width > height ? width : height;
    if (radius < 0)
        return 0;
    return radius > side ? side : radius;
}

/* Number of positions of 0 .. size - 1 within radius of pos. */
static inline int clipped_extent(int pos, int radius, int size)
{
    int lo = pos - radius < 0 ? 0 : pos - radius;
    int hi = pos + radius > size - 1 ? size - 1 : pos + radius;
    return hi - lo + 1;
}

/* Where columns both enter and leave (x < end): out[x] = sum, and the sum
 * moves on by column[x + 1 + radius] - column[x - radius]. The general
 * form leaves it all to the caller's loop (returns x). */
template <typename Column, typename Sum>
static inline int window_middle(const Column *, int x, int, int, Sum &, Sum *)
{
    return x;
}

#ifdef __SSE2__
/* 32-bit sums four at a time: the four changes side by side, their running
 * total by two shifted additions, so only one addition a group waits on
 * the previous group. The same sums, in the same 32-bit arithmetic. */
static inline int window_middle(const int32_t *column, int x, int end, int radius, int32_t &sum, int32_t *out)
{
    __m128i total = _mm_set1_epi32(sum);
    for (; x + 4 <= end; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(column + x + 1 + radius));
        const __m128i gone = _mm_loadu_si128(reinterpret_cast<const __m128i *>(column + x - radius));
        __m128i run = _mm_sub_epi32(in, gone);
        run = _mm_add_epi32(run, _mm_slli_si128(run, 4));
        run = _mm_add_epi32(run, _mm_slli_si128(run, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_add_epi32(total, _mm_slli_si128(run, 4)));
        total = _mm_add_epi32(total, _mm_shuffle_epi32(run, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    sum = _mm_cvtsi128_si32(total);
    return x;
}
#endif

/* out[x] = sum of column[x - radius .. x + radius] cut to 0 .. width - 1.
 * Cost O(width), whatever the radius. Sum is wide enough for the total. */
template <typename Column, typename Sum>
static inline void horizontal_window(const Column *column, int width, int radius, Sum *out)
{
    Sum sum = 0;
    int first = radius < width - 1 ? radius : width - 1;
    for (int x = 0; x <= first; ++x)
        sum += column[x];
    // Column x + radius + 1 enters while it exists (x < width - 1 - radius),
    // column x - radius leaves once it existed (x >= radius): the row falls
    // into stretches where neither, one or both happen, without a test per
    // pixel.
    const int enter_end = width - 1 - radius > 0 ? width - 1 - radius : 0;
    const int leave_start = radius < width ? radius : width;
    int x = 0;
    const int head_end = enter_end < leave_start ? enter_end : leave_start;
    for (; x < head_end; ++x) {
        out[x] = sum;
        sum += column[x + 1 + radius];
    }
    if (enter_end <= leave_start) {
        for (; x < leave_start; ++x)
            out[x] = sum;
    } else {
        // Where columns both enter and leave, a long stretch runs as two
        // halves side by side, the second starting from its own sum: two
        // independent chains of additions instead of one.
        x = window_middle(column, x, enter_end, radius, sum, out);
        const int n = enter_end - x;
        if (n >= 4 * (2 * radius + 1) + 32) {
            const int half = n / 2, m = x + half;
            Sum second = 0;
            for (int i = m - radius; i <= m + radius; ++i)
                second += column[i];
            for (int i = 0; i < half; ++i) {
                out[x + i] = sum;
                sum += (Sum)column[x + i + 1 + radius] - (Sum)column[x + i - radius];
                out[m + i] = second;
                second += (Sum)column[m + i + 1 + radius] - (Sum)column[m + i - radius];
            }
            x = m + half;
            sum = second;
        }
        for (; x < enter_end; ++x) {
            out[x] = sum;
            sum += (Sum)column[x + 1 + radius] - (Sum)column[x - radius];
        }
    }
    for (; x < width; ++x) {
        out[x] = sum;
        sum -= column[x - radius];
    }
}

/* Adds (sign 1) or subtracts (sign -1) a row of bytes to the column sums. */
static inline void add_row(int32_t *column, const uint8_t *row, int width, int sign)
{
    if (sign > 0)
        for (int x = 0; x < width; ++x)
            column[x] += row[x];
    else
        for (int x = 0; x < width; ++x)
            column[x] -= row[x];
}

/* Column sums as the window moves down one row: row `in` enters while row
 * `out` leaves, in one sweep. */
static inline void swap_rows(int32_t *column, const uint8_t *in, const uint8_t *out, int width)
{
    for (int x = 0; x < width; ++x)
        column[x] += in[x] - out[x];
}

/* The same where either row may be nil (none enters, none leaves). */
static inline void move_column_sums(int32_t *column, const uint8_t *in, const uint8_t *out, int width)
{
    if (in && out)
        swap_rows(column, in, out, width);
    else if (in)
        add_row(column, in, width, 1);
    else if (out)
        add_row(column, out, width, -1);
}

/*
 * The row window of radius slid down an image of height rows, for sums
 * whose rows cannot simply be swapped (a row's terms need its neighbours
 * again when it leaves). Before step(y) rows y - radius .. y + radius, cut
 * to the image, are in: count(k, y, sign) adds row k (sign 1) or takes it
 * out (sign -1) during step y, each row once each way and in order.
 */
template <typename Count, typename Step>
static inline void slide_row_window(int height, int radius, Count count, Step step)
{
    for (int k = 0; k < radius && k < height; ++k)
        count(k, 0, 1);
    for (int y = 0; y < height; ++y) {
        if (y + radius < height)
            count(y + radius, y, 1);
        if (y - radius - 1 >= 0)
            count(y - radius - 1, y, -1);
        step(y);
    }
}

/*
 * Exact quotients without a division per pixel. For a divisor a with
 * 2 <= a <= RECIPROCAL_DIVISOR_MAX and m = ceil(2^32 / a) = (2^32 + e) / a,
 * 0 <= e < a, a numerator s = q a + t (0 <= t < a) with 0 <= s < 256 a
 * gives s m / 2^32 = q + t / a + s e / (a 2^32), and s e < 256 a^2 <= 2^32
 * keeps the last term below 1 / a: floor(s m / 2^32) = q. A test checks
 * every such pair. RECIPROCAL_DIVISOR_MAX is the area of a radius-16
 * window; larger divisors keep the division.
 */
static const uint32_t RECIPROCAL_DIVISOR_MAX = 1089;

/* ceil(2^32 / a) for a >= 2 in 32 bits: with 2^32 - 1 = q a + r,
 * 2^32 = q a + (r + 1) and 1 <= r + 1 <= a, so the ceiling is q + 1. */
static inline uint32_t divisor_reciprocal(uint32_t a)
{
    return 0xffffffffu / a + 1u;
}

/* floor(s / a) for 0 <= s < 256 a, with m = divisor_reciprocal(a). */
static inline uint32_t divide_by_reciprocal(uint32_t s, uint32_t m)
{
    return (uint32_t)(((uint64_t)s * m) >> 32);
}

/* The reciprocals of the window areas rows_in x columns_in[x] of one row,
 * 0 where the area is out of their range (1, or above the maximum). */
static inline void area_reciprocals(const int32_t *columns_in, int width, int rows_in, uint32_t *reciprocal)
{
    for (int x = 0; x < width; ++x) {
        const int64_t area = (int64_t)rows_in * columns_in[x];
        reciprocal[x] = area >= 2 && area <= RECIPROCAL_DIVISOR_MAX ? divisor_reciprocal((uint32_t)area) : 0;
    }
}

/*
 * The clipped means of one row: out[x] = floor(window[x] / area) by the
 * reciprocal where there is one (0 <= window[x] < 256 area), else by
 * division (rows_in x columns_in[x] the area). Sixteen pixels with
 * reciprocals run side by side with SSE2, by the same products.
 */
static inline void row_means(const int32_t *window, const uint32_t *reciprocal, const int32_t *columns_in,
                             int width, int rows_in, uint8_t *out)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        __m128i q[4];
        __m128i missing = zero;
        for (int k = 0; k < 4; ++k) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(window + x + 4 * k));
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(reciprocal + x + 4 * k));
            missing = _mm_or_si128(missing, _mm_cmpeq_epi32(m, zero));
            /* The high halves of the 64-bit products, in lane order. */
            const __m128i even = _mm_mul_epu32(s, m);
            const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(s, 32), _mm_srli_epi64(m, 32));
            q[k] = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 3, 1)),
                                      _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        if (_mm_movemask_epi8(missing) != 0)
            break;
        /* Every mean lies in 0 .. 255: packing keeps it. */
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), bytes);
    }
#endif
    for (; x < width; ++x) {
        const uint32_t m = reciprocal[x];
        out[x] = (uint8_t)(m ? divide_by_reciprocal((uint32_t)window[x], m)
                             : window[x] / (rows_in * columns_in[x]));
    }
}

/*
 * Copies of the rows an in-place stage has overwritten. The stage walks
 * the output rows top to bottom and writes row y only at the end of step
 * y, so during step y every row k >= y still holds its original values;
 * the ring keeps the last `capacity` rows below y. A stage that needs rows
 * down to y - n during step y uses a capacity of at least n (or the image
 * height, when smaller).
 */
struct RowHistory {
    uint8_t *rows;
    int capacity;
    int width;
};

/* Original row k during step y (k may not be older than y - capacity). */
static inline const uint8_t *history_row(const RowHistory &history, AlgImage image, int k, int y)
{
    if (k >= y)
        return image[k];
    return history.rows + (size_t)(k % history.capacity) * (size_t)history.width;
}

/* Keeps the original row y (call before row y is overwritten, after every
 * read of the row that falls out of the ring). */
static inline void history_keep(RowHistory &history, const uint8_t *row, int y)
{
    memcpy(history.rows + (size_t)(y % history.capacity) * (size_t)history.width, row, (size_t)history.width);
}

/* Ring capacity for rows down to y - needed, never above the height. */
static inline int history_capacity(int needed, int height)
{
    if (needed < 1)
        needed = 1;
    return needed < height ? needed : height;
}

/* In place: every pixel becomes the clipped mean of radius (binarize 0),
 * or 255 where it is at least that mean and 0 elsewhere (binarize 1).
 * ALG_OK, or ALG_ERR_NO_MEMORY with the image untouched (enhance.cpp). */
int clipped_mean_in_place(int width, int height, AlgImage image, int radius, int binarize);

#endif /* WINDOW_SUMS_H */
