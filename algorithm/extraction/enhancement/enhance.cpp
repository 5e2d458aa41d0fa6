// Grey-level enhancement: the clipped window means (3 x 3 and of any
// radius) and the local contrast stretch. The means work in place; the
// stretch reads the image and writes over the mean image it is given.
// Every window is a running sum, so the cost per pixel does not depend on
// the radius.
#include "extraction/extract_stages.h"
#include "extraction/window_sums.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static const int GREY_MAX = 255;

// Adds or subtracts the row of deviations |mean - value| to the column sums.
static void add_deviation_row(int32_t *column, const uint8_t *mean, const uint8_t *value, int width, int sign)
{
    if (sign > 0)
        for (int x = 0; x < width; ++x) {
            int d = mean[x] - value[x];
            column[x] += d < 0 ? -d : d;
        }
    else
        for (int x = 0; x < width; ++x) {
            int d = mean[x] - value[x];
            column[x] -= d < 0 ? -d : d;
        }
}

// The deviation rows of an entering and a leaving row in one sweep.
static void swap_deviation_rows(int32_t *column, const uint8_t *mean_in, const uint8_t *value_in,
                                const uint8_t *mean_out, const uint8_t *value_out, int width)
{
    for (int x = 0; x < width; ++x) {
        int d_in = mean_in[x] - value_in[x], d_out = mean_out[x] - value_out[x];
        column[x] += (d_in < 0 ? -d_in : d_in) - (d_out < 0 ? -d_out : d_out);
    }
}

// Scratch of the window stages: column sums, window sums, the number of
// window columns per x and the reciprocals of the window areas of the
// current row (four 32-bit arrays of width), plus a row history.
struct WindowScratch {
    int32_t *column;
    int32_t *window;
    int32_t *columns_in;
    uint32_t *reciprocal;
    RowHistory history;
};

static bool scratch_alloc(WindowScratch &s, int width, int height, int radius)
{
    s.column = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * 4 * (size_t)width));
    s.history.capacity = history_capacity(radius + 1, height);
    s.history.width = width;
    s.history.rows = static_cast<uint8_t *>(alg_alloc((size_t)s.history.capacity * (size_t)width));
    if (!s.column || !s.history.rows) {
        alg_free(s.column);
        alg_free(s.history.rows);
        return false;
    }
    s.window = s.column + width;
    s.columns_in = s.column + 2 * (size_t)width;
    s.reciprocal = reinterpret_cast<uint32_t *>(s.column + 3 * (size_t)width);
    for (int x = 0; x < width; ++x)
        s.columns_in[x] = clipped_extent(x, radius, width);
    return true;
}

static void scratch_free(WindowScratch &s)
{
    alg_free(s.column);
    alg_free(s.history.rows);
}

// The clipped 3 x 3 mean in place, with the general window's results:
// inside the image the column sums of three rows, then three of them with a
// constant divisor, each in a loop of its own that the compiler can run
// many pixels at a time. Copies of the originals of rows y - 1 and y are
// read, as row y is overwritten while row y + 1 still needs it.
static int mean3x3_in_place(int width, int height, AlgImage image)
{
    uint8_t *copies = static_cast<uint8_t *>(alg_alloc(2 * (size_t)width + sizeof(uint16_t) * (size_t)width));
    if (!copies)
        return ALG_ERR_NO_MEMORY;
    uint8_t *above = copies, *here = copies + width;
    uint16_t *columns = reinterpret_cast<uint16_t *>(copies + 2 * (size_t)width);
    for (int y = 0; y < height; ++y) {
        memcpy(here, image[y], (size_t)width);
        uint8_t *out = image[y];
        if (width == 1) {
            // One column: the mean of the rows within reach.
            int sum = here[0], rows_in = 1;
            if (y > 0)
                sum += above[0], ++rows_in;
            if (y + 1 < height)
                sum += image[y + 1][0], ++rows_in;
            out[0] = (uint8_t)(sum / rows_in);
        } else if (y > 0 && y + 1 < height) {
            const uint8_t *below = image[y + 1];
            for (int x = 0; x < width; ++x)
                columns[x] = (uint16_t)(above[x] + here[x] + below[x]);
            // Sums of nine pixels are at most 2295: 16-bit arithmetic.
            for (int x = 1; x < width - 1; ++x)
                out[x] = (uint8_t)((uint16_t)(columns[x - 1] + columns[x] + columns[x + 1]) / 9u);
            out[0] = (uint8_t)((columns[0] + columns[1]) / 6);
            out[width - 1] = (uint8_t)((columns[width - 2] + columns[width - 1]) / 6);
        } else {
            // The first or the last row (or both): two rows or one.
            const uint8_t *other = y > 0 ? above : y + 1 < height ? image[y + 1] : nullptr;
            const int rows_in = other ? 2 : 1;
            auto column = [&](int x) { return here[x] + (other ? other[x] : 0); };
            int left = column(0), centre = column(1);
            out[0] = (uint8_t)((left + centre) / (2 * rows_in));
            for (int x = 1; x < width - 1; ++x) {
                const int right = column(x + 1);
                out[x] = (uint8_t)((left + centre + right) / (3 * rows_in));
                left = centre;
                centre = right;
            }
            out[width - 1] = (uint8_t)((left + centre) / (2 * rows_in));
        }
        uint8_t *t = above;
        above = here;
        here = t;
    }
    alg_free(copies);
    return ALG_OK;
}

// Takes: an image and a radius. Changes in place: each pixel becomes its
// clipped mean, or the 0/255 result of comparing the pixel with it. The
// history keeps the rows that have left the window's lower edge (radius + 1
// rows), since those are already overwritten when they leave.
int clipped_mean_in_place(int width, int height, AlgImage image, int radius, int binarize)
{
    radius = effective_radius(radius, width, height);
    if (radius == 1 && !binarize)
        return mean3x3_in_place(width, height, image);
    WindowScratch s;
    if (!scratch_alloc(s, width, height, radius))
        return ALG_ERR_NO_MEMORY;
    for (int k = 0; k < radius && k < height; ++k)
        add_row(s.column, image[k], width, 1);
    int reciprocal_rows = 0; // rows_in the reciprocals were made for
    for (int y = 0; y < height; ++y) {
        int enter = y + radius;
        int leave = y - radius - 1;
        move_column_sums(s.column, enter < height ? image[enter] : nullptr,
                         leave >= 0 ? history_row(s.history, image, leave, y) : nullptr, width);
        history_keep(s.history, image[y], y);
        horizontal_window(s.column, width, radius, s.window);
        int rows_in = clipped_extent(y, radius, height);
        uint8_t *row = image[y];
        if (binarize) {
            // row[x] >= floor(sum / area) exactly when (row[x] + 1) x area
            // > sum; the area is at most 2^22 pixels, so no division and
            // no overflow.
            for (int x = 0; x < width; ++x)
                row[x] = (row[x] + 1) * (rows_in * s.columns_in[x]) > s.window[x] ? GREY_MAX : 0;
        } else {
            // The areas change only in the rows near the top and bottom.
            if (rows_in != reciprocal_rows) {
                area_reciprocals(s.columns_in, width, rows_in, s.reciprocal);
                reciprocal_rows = rows_in;
            }
            row_means(s.window, s.reciprocal, s.columns_in, width, rows_in, row);
        }
    }
    scratch_free(s);
    return ALG_OK;
}

int mean3x3(int width, int height, AlgImage image)
{
    return clipped_mean_in_place(width, height, image, 1, 0);
}

int box_mean(int width, int height, AlgImage image, int radius)
{
    return clipped_mean_in_place(width, height, image, radius, 0);
}

// Stretched value of v between lo = m - d and hi = m + d, cut to 0..255:
// (v - lo) x 255 / (hi - lo) with v - lo clamped to 0 .. hi - lo. For a
// span of at least 2 the quotient (t x 255 < 256 x span) comes from the
// reciprocal of the span (reciprocal[s] for s = 2..255); a span of 1 gives
// 0 or 255 and a span of 0 leaves v. Selects instead of branches, as
// pixels fall inside and outside the span at random.
static uint8_t stretch_value(int v, int m, int d, const uint32_t *reciprocal)
{
    const int lo = d > m ? 0 : m - d;
    const int hi = m + d > GREY_MAX ? GREY_MAX : m + d;
    const int span = hi - lo;
    int t = v - lo;
    t = t < 0 ? 0 : t;
    t = t > span ? span : t;
    const int q = (int)divide_by_reciprocal((uint32_t)(t * GREY_MAX), reciprocal[span]);
    return (uint8_t)(span == 0 ? v : span == 1 ? t * GREY_MAX : q);
}

#ifdef __SSE2__
// The division of a row's deviation sums (every sum below 2^31) by its
// window areas rows_in x columns_in[x] as two exact reciprocal steps:
// floor(floor(S / r) / c) = floor(S / (r c)) for positive integers. By r,
// the row's constant: with k = 31 + ceil(log2 r), m = ceil(2^k / r) below
// 2^32 and m r - 2^k < r <= 2^(k - 31), so S (m r - 2^k) < 2^k and
// (S m) >> k = floor(S / r). By c: the quotient is below 256 c, which
// divide_by_reciprocal covers for 2 <= c <= RECIPROCAL_DIVISOR_MAX.
struct RowDivisor {
    __m128i multiplier; // m in both 64-bit halves
    __m128i shift;      // k
};

static RowDivisor row_divisor(int rows_in)
{
    int k = 31;
    while ((1 << (k - 31)) < rows_in)
        ++k;
    const uint64_t m = (((uint64_t)1 << k) + (uint64_t)rows_in - 1) / (uint64_t)rows_in;
    return {_mm_set1_epi32((int)(uint32_t)m), _mm_cvtsi32_si128(k)};
}

// Four lanes of (a x b) >> 32 for unsigned 32-bit a and b, or (a x b) >> k
// for the shift count k of shift (32 <= k < 64, or any k with VARIABLE).
template <bool VARIABLE> static inline __m128i multiply_high_4(__m128i a, __m128i b, __m128i shift)
{
    __m128i even = _mm_mul_epu32(a, b), odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    if (VARIABLE) {
        even = _mm_srl_epi64(even, shift);
        odd = _mm_srl_epi64(odd, shift);
        return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    }
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 3, 1)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 3, 1)));
}

// stretch_value of eight pixels side by side, their deviations the window
// sums over the areas rows_in x columns_in (by/with the reciprocals of
// row_divisor and column_reciprocal, all columns_in at least 2). The
// stretch's quotient is taken in single precision: for integers
// 0 <= n < 2^24 and 1 <= a, the rounded n / a lies within (n / a) x 2^-24
// of the true quotient, less than 1 / a, the least distance from a
// quotient that is no integer to the next integer; so the rounding never
// reaches an integer above and truncating gives floor(n / a); t x 255 is
// below 2^16. A span of 0 keeps v.
static void stretch_8(const int32_t *window, const uint32_t *column_reciprocal, const RowDivisor &rows,
                      const uint8_t *value, uint8_t *mean)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i d32[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i *>(window + 4 * h));
        const __m128i per_row = multiply_high_4<true>(sum, rows.multiplier, rows.shift);
        d32[h] = multiply_high_4<false>(
            per_row, _mm_loadu_si128(reinterpret_cast<const __m128i *>(column_reciprocal + 4 * h)), zero);
    }
    /* Deviations of bytes are at most 255: 16-bit lanes from here. */
    const __m128i d = _mm_packs_epi32(d32[0], d32[1]);
    const __m128i m = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(mean)), zero);
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(value)), zero);
    const __m128i lo = _mm_max_epi16(_mm_sub_epi16(m, d), zero);
    const __m128i hi = _mm_min_epi16(_mm_add_epi16(m, d), _mm_set1_epi16(GREY_MAX));
    const __m128i span = _mm_sub_epi16(hi, lo);
    const __m128i t = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(v, lo), zero), span);
    const __m128i no_span = _mm_cmpeq_epi16(span, zero);
    const __m128i divisor = _mm_or_si128(span, _mm_and_si128(no_span, _mm_set1_epi16(1)));
    const __m128 grey = _mm_set1_ps((float)GREY_MAX);
    const __m128i q_low =
        _mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(t, zero)), grey),
                                    _mm_cvtepi32_ps(_mm_unpacklo_epi16(divisor, zero))));
    const __m128i q_high =
        _mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(t, zero)), grey),
                                    _mm_cvtepi32_ps(_mm_unpackhi_epi16(divisor, zero))));
    const __m128i q = _mm_packs_epi32(q_low, q_high);
    const __m128i result = _mm_or_si128(_mm_and_si128(no_span, v), _mm_andnot_si128(no_span, q));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(mean), _mm_packus_epi16(result, zero));
}
#endif

// Takes: the image v (only read) and its local mean m (from box_mean).
// Gives: the stretched image, written over m. The deviation of a pixel is
// the clipped mean of |m(q) - v(q)| over its window, each q against its own
// mean; since m is overwritten row by row, the rows that leave the window
// are taken from the history of m's original rows.
int contrast_stretch(int width, int height, AlgImage image, AlgImage mean_image, int radius)
{
    radius = effective_radius(radius, width, height);
    WindowScratch s;
    if (!scratch_alloc(s, width, height, radius))
        return ALG_ERR_NO_MEMORY;
    for (int k = 0; k < radius && k < height; ++k)
        add_deviation_row(s.column, mean_image[k], image[k], width, 1);
    uint32_t span_reciprocal[GREY_MAX + 1];
    span_reciprocal[0] = span_reciprocal[1] = 0; // read, never used
    for (int span = 2; span <= GREY_MAX; ++span)
        span_reciprocal[span] = divisor_reciprocal((uint32_t)span);
    int reciprocal_rows = 0; // rows_in the reciprocals were made for
    // Windows whose full area passes the reciprocals' range (the default
    // radius 128) divide throughout.
    const bool small_windows = (int64_t)(2 * radius + 1) * (2 * radius + 1) <= RECIPROCAL_DIVISOR_MAX;
#ifdef __SSE2__
    // Large windows: the reciprocals of the window widths, for the eight
    // pixel path when every width has one.
    bool columns_reciprocal = !small_windows;
    for (int x = 0; x < width && columns_reciprocal; ++x) {
        const uint32_t c = (uint32_t)s.columns_in[x];
        columns_reciprocal = c >= 2 && c <= RECIPROCAL_DIVISOR_MAX;
        s.reciprocal[x] = columns_reciprocal ? divisor_reciprocal(c) : 0;
    }
#endif
    for (int y = 0; y < height; ++y) {
        int enter = y + radius;
        int leave = y - radius - 1;
        if (enter < height && leave >= 0) {
            swap_deviation_rows(s.column, mean_image[enter], image[enter],
                                history_row(s.history, mean_image, leave, y), image[leave], width);
        } else if (enter < height) {
            add_deviation_row(s.column, mean_image[enter], image[enter], width, 1);
        } else if (leave >= 0) {
            add_deviation_row(s.column, history_row(s.history, mean_image, leave, y), image[leave], width,
                              -1);
        }
        history_keep(s.history, mean_image[y], y);
        horizontal_window(s.column, width, radius, s.window);
        int rows_in = clipped_extent(y, radius, height);
        uint8_t *out = mean_image[y];
        const uint8_t *value = image[y];
        if (!small_windows) {
            int x = 0;
#ifdef __SSE2__
            if (columns_reciprocal) {
                const RowDivisor rows = row_divisor(rows_in);
                for (; x + 8 <= width; x += 8)
                    stretch_8(s.window + x, s.reciprocal + x, rows, value + x, out + x);
            }
#endif
            for (; x < width; ++x) {
                int d = s.window[x] / (rows_in * s.columns_in[x]);
                out[x] = stretch_value(value[x], out[x], d, span_reciprocal);
            }
            continue;
        }
        if (rows_in != reciprocal_rows) {
            area_reciprocals(s.columns_in, width, rows_in, s.reciprocal);
            reciprocal_rows = rows_in;
        }
        for (int x = 0; x < width; ++x) {
            const uint32_t m = s.reciprocal[x];
            int d = m ? (int)divide_by_reciprocal((uint32_t)s.window[x], m)
                      : s.window[x] / (rows_in * s.columns_in[x]);
            out[x] = stretch_value(value[x], out[x], d, span_reciprocal);
        }
    }
    scratch_free(s);
    return ALG_OK;
}
