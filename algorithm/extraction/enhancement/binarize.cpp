// Binarisation: against the local mean (one radius, two radii, or a radius
// chosen per pixel from the local ridge density), the 3 x 3 majority
// clean-up, the local ridge-density map and the ridge density of the whole
// print, and the block grid of an image size. Binary images hold 0 (ridge)
// and 255 (valley or background). Every window is a running sum.
#include "extraction/extract_stages.h"
#include "extraction/window_sums.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static const int GREY_MAX = 255;
static const int BLOCK_PIXELS = 16; // block side, pixels
static const uint8_t ORIENTATION_BITS = 0x7f;

// A 3 x 3 neighbourhood of a 0/255 image holds both values exactly when its
// sum lies in EDGE_SUM_MIN..EDGE_SUM_MAX (nine 255s sum to 2295).
static const int EDGE_SUM_MIN = 9;
static const int EDGE_SUM_MAX = 2286;

// 3 x 3 sum from which binarize3x3 writes 255: five of nine pixels white.
static const int MAJORITY_SUM = 1152;

// Orientation weights in percent for the ridge-density map, indexed by
// orientation 0..119 (entry i + 60 equals entry i): 100 for horizontal and
// vertical ridges down to 78 for the diagonals, whose ridge edges fall on
// fewer pixels. Orientations 120 or more (127 undefined) weigh
// WEIGHT_UNDEFINED, the last eight entries, so that any 7-bit orientation
// is an index.
static const int WEIGHT_UNDEFINED = 100;
static const uint8_t orientation_weight[128] = {
    100, 100, 100, 99, 99, 99, 98, 97, 96,  95,  95,  93,  92,  91,  90,  89,  88,  87,  86,  85, 84, 83,
    82,  81,  80,  79, 79, 79, 78, 78, 78,  78,  78,  79,  79,  79,  80,  81,  82,  83,  84,  85, 86, 87,
    88,  89,  90,  91, 92, 93, 95, 95, 96,  97,  98,  99,  99,  99,  100, 100, 100, 100, 100, 99, 99, 99,
    98,  97,  96,  95, 95, 93, 92, 91, 90,  89,  88,  87,  86,  85,  84,  83,  82,  81,  80,  79, 79, 79,
    78,  78,  78,  78, 78, 79, 79, 79, 80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91, 92, 93,
    95,  95,  96,  97, 98, 99, 99, 99, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
};

void pixel_to_block(int width, int height, int *block_width, int *block_height)
{
    *block_width = width / BLOCK_PIXELS;
    *block_height = height / BLOCK_PIXELS;
}

int binarize_local_mean(int width, int height, AlgImage image, int radius)
{
    return clipped_mean_in_place(width, height, image, radius, 1);
}

// One running clipped mean over an image: column sums of the rows inside
// the window, their horizontal window sums for the current row, and the
// number of window columns per x.
struct MeanWindow {
    int radius;
    int32_t *column;
    int32_t *window;
    int32_t *columns_in;
    uint32_t *reciprocal; // of the window areas of rows_of_reciprocal rows
    int rows_of_reciprocal;
};

// Scratch for count windows of the given radii, plus (history_rows > 0) a
// history of that many rows; one block each, nil on failure.
struct MeanScratch {
    int32_t *ints;
    RowHistory history;
};

static bool mean_scratch_alloc(MeanScratch &s, MeanWindow *windows, const int *radii, int count, int width,
                               int height, int history_rows)
{
    s.ints = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * 4 * (size_t)width * (size_t)count));
    s.history.rows = nullptr;
    s.history.capacity = history_capacity(history_rows, height);
    s.history.width = width;
    if (history_rows > 0)
        s.history.rows = static_cast<uint8_t *>(alg_alloc((size_t)s.history.capacity * (size_t)width));
    if (!s.ints || (history_rows > 0 && !s.history.rows)) {
        alg_free(s.ints);
        alg_free(s.history.rows);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        MeanWindow &m = windows[i];
        m.radius = effective_radius(radii[i], width, height);
        m.column = s.ints + 4 * (size_t)width * (size_t)i;
        m.window = m.column + width;
        m.columns_in = m.column + 2 * (size_t)width;
        m.reciprocal = reinterpret_cast<uint32_t *>(m.column + 3 * (size_t)width);
        m.rows_of_reciprocal = 0;
        for (int x = 0; x < width; ++x)
            m.columns_in[x] = clipped_extent(x, m.radius, width);
    }
    return true;
}

static void mean_scratch_free(MeanScratch &s)
{
    alg_free(s.ints);
    alg_free(s.history.rows);
}

static void mean_window_start(MeanWindow &m, AlgImage image, int width, int height)
{
    for (int k = 0; k < m.radius && k < height; ++k)
        add_row(m.column, image[k], width, 1);
}

// Moves the window to row y: the row below enters, the one above leaves
// (from the history when the image is being overwritten, else from the
// image), then the window sums of row y are formed.
static void mean_window_step(MeanWindow &m, AlgImage image, const RowHistory *history, int width, int height,
                             int y)
{
    int enter = y + m.radius;
    int leave = y - m.radius - 1;
    const uint8_t *out =
        leave >= 0 ? (history ? history_row(*history, image, leave, y) : image[leave]) : nullptr;
    move_column_sums(m.column, enter < height ? image[enter] : nullptr, out, width);
    horizontal_window(m.column, width, m.radius, m.window);
}

// The reciprocals of the window areas of a row of rows_in window rows
// (they change only near the top and bottom).
static void mean_window_areas(MeanWindow &m, int width, int rows_in)
{
    if (rows_in != m.rows_of_reciprocal) {
        area_reciprocals(m.columns_in, width, rows_in, m.reciprocal);
        m.rows_of_reciprocal = rows_in;
    }
}

// The clipped mean at x, after mean_window_areas for the row.
static int mean_at(const MeanWindow &m, int x, int rows_in)
{
    const uint32_t r = m.reciprocal[x];
    return r ? (int)divide_by_reciprocal((uint32_t)m.window[x], r)
             : m.window[x] / (rows_in * m.columns_in[x]);
}

// v >= mean_at(m, x, rows_in) without the division: for an integer v and
// the area a, v >= floor(s / a) exactly when (v + 1) x a > s. The area is
// at most 2^22 pixels, so (v + 1) x a stays within 32 bits.
static bool at_least_mean(const MeanWindow &m, int x, int rows_in, int v)
{
    return (v + 1) * (rows_in * m.columns_in[x]) > m.window[x];
}

// Takes: the image (only read) and two radii. Gives: out = 255 where the
// pixel is at least (a1 + a2) / 2 of its two clipped means, else 0. Each
// mean has its own column sums, so the radii may come in either order.
int binarize_two_scale(int width, int height, AlgImage image, AlgImage out, int radius1, int radius2)
{
    MeanWindow m[2];
    const int radii[2] = {radius1, radius2};
    MeanScratch s;
    if (!mean_scratch_alloc(s, m, radii, 2, width, height, 0))
        return ALG_ERR_NO_MEMORY;
    for (int i = 0; i < 2; ++i)
        mean_window_start(m[i], image, width, height);
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < 2; ++i)
            mean_window_step(m[i], image, nullptr, width, height, y);
        int rows1 = clipped_extent(y, m[0].radius, height);
        int rows2 = clipped_extent(y, m[1].radius, height);
        mean_window_areas(m[0], width, rows1);
        mean_window_areas(m[1], width, rows2);
        const uint8_t *row = image[y];
        uint8_t *dst = out[y];
        for (int x = 0; x < width; ++x) {
            int threshold = (mean_at(m[0], x, rows1) + mean_at(m[1], x, rows2)) / 2;
            dst[x] = row[x] >= threshold ? GREY_MAX : 0;
        }
    }
    mean_scratch_free(s);
    return ALG_OK;
}

// Takes: the image and the density map (only read), the density bounds and
// three radii. Changes in place: 255 where the pixel is at least the clipped
// mean of the radius its density selects, else 0. Where the bands overlap
// (high <= low) radius3 stands. The history holds rows for the largest
// radius, whichever it is.
int binarize_adaptive(int width, int height, AlgImage image, AlgImage density, int high, int low, int radius1,
                      int radius2, int radius3)
{
    MeanWindow m[3];
    const int radii[3] = {radius1, radius2, radius3};
    int largest = 0;
    for (int i = 0; i < 3; ++i) {
        int r = effective_radius(radii[i], width, height);
        largest = r > largest ? r : largest;
    }
    MeanScratch s;
    if (!mean_scratch_alloc(s, m, radii, 3, width, height, largest + 1))
        return ALG_ERR_NO_MEMORY;
    for (int i = 0; i < 3; ++i)
        mean_window_start(m[i], image, width, height);
    for (int y = 0; y < height; ++y) {
        int rows_in[3];
        for (int i = 0; i < 3; ++i) {
            mean_window_step(m[i], image, &s.history, width, height, y);
            rows_in[i] = clipped_extent(y, m[i].radius, height);
        }
        history_keep(s.history, image[y], y);
        uint8_t *row = image[y];
        const uint8_t *q = density[y];
        for (int x = 0; x < width; ++x) {
            int band = q[x] <= low - 1 ? 2 : (q[x] >= high ? 0 : 1);
            row[x] = at_least_mean(m[band], x, rows_in[band], row[x]) ? GREY_MAX : 0;
        }
    }
    mean_scratch_free(s);
    return ALG_OK;
}

int local_means_make(int width, int height, AlgImage image, int radius1, int radius2, int radius3,
                     LocalMeans *means)
{
    for (int i = 0; i < 3; ++i)
        means->mean[i] = image_alloc(width, height);
    means->height = height;
    MeanWindow m[3];
    const int radii[3] = {radius1, radius2, radius3};
    MeanScratch s;
    if (!means->mean[0] || !means->mean[1] || !means->mean[2] ||
        !mean_scratch_alloc(s, m, radii, 3, width, height, 0)) {
        local_means_free(means);
        return ALG_ERR_NO_MEMORY;
    }
    for (int i = 0; i < 3; ++i)
        mean_window_start(m[i], image, width, height);
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < 3; ++i) {
            mean_window_step(m[i], image, nullptr, width, height, y);
            const int rows_in = clipped_extent(y, m[i].radius, height);
            mean_window_areas(m[i], width, rows_in);
            row_means(m[i].window, m[i].reciprocal, m[i].columns_in, width, rows_in, means->mean[i][y]);
        }
    }
    mean_scratch_free(s);
    return ALG_OK;
}

void local_means_free(LocalMeans *means)
{
    for (int i = 0; i < 3; ++i) {
        image_free(means->mean[i], means->height);
        means->mean[i] = nullptr;
    }
}

void binarize_two_scale_from_means(int width, int height, AlgImage image, AlgImage out,
                                   const LocalMeans *means, int first, int second)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image[y], *a = means->mean[first][y], *b = means->mean[second][y];
        uint8_t *dst = out[y];
        for (int x = 0; x < width; ++x)
            dst[x] = row[x] >= (a[x] + b[x]) / 2 ? GREY_MAX : 0;
    }
}

void binarize_adaptive_from_means(int width, int height, AlgImage image, AlgImage density, int high, int low,
                                  const LocalMeans *means)
{
#ifdef __SSE2__
    // Sixteen pixels at a time by unsigned byte comparisons (a >= b where
    // max(a, b) == a); thresholds beyond the byte range hold for every
    // density or for none.
    auto at = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    auto at_least = [](__m128i a, __m128i b) { return _mm_cmpeq_epi8(_mm_max_epu8(a, b), a); };
    const __m128i all = _mm_set1_epi8((char)-1), none = _mm_setzero_si128();
    const __m128i low_8 = _mm_set1_epi8((char)(low < 0 ? 0 : low > 255 ? 255 : low));
    const __m128i high_8 = _mm_set1_epi8((char)(high < 0 ? 0 : high > 255 ? 255 : high));
#endif
    for (int y = 0; y < height; ++y) {
        uint8_t *row = image[y];
        const uint8_t *q = density[y];
        const uint8_t *m0 = means->mean[0][y], *m1 = means->mean[1][y], *m2 = means->mean[2][y];
        int x = 0;
#ifdef __SSE2__
        for (; x + 16 <= width; x += 16) {
            const __m128i d = at(q + x);
            const __m128i below_low = low <= 0    ? none
                                      : low > 255 ? all
                                                  : _mm_xor_si128(at_least(d, low_8), all);
            const __m128i above_high = high <= 0 ? all : high > 255 ? none : at_least(d, high_8);
            const __m128i upper =
                _mm_or_si128(_mm_and_si128(above_high, at(m0 + x)), _mm_andnot_si128(above_high, at(m1 + x)));
            const __m128i mean =
                _mm_or_si128(_mm_and_si128(below_low, at(m2 + x)), _mm_andnot_si128(below_low, upper));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x), at_least(at(row + x), mean));
        }
#endif
        for (; x < width; ++x) {
            const int mean = q[x] <= low - 1 ? m2[x] : (q[x] >= high ? m0[x] : m1[x]);
            row[x] = row[x] >= mean ? GREY_MAX : 0;
        }
    }
}

// The 3 x 3 sums along a row, from the sums of three rows per column: each
// column is added once, and the window of three of them slides.
struct Sum3x3 {
    const uint8_t *above, *row, *below;
    int left, centre; // column sums of x - 1 and x

    Sum3x3(const uint8_t *a, const uint8_t *r, const uint8_t *b)
        : above(a), row(r), below(b), left(a[0] + r[0] + b[0]), centre(a[1] + r[1] + b[1])
    {
    }
    int column(int x) const { return above[x] + row[x] + below[x]; }
    // Sum of the 3 x 3 square at x, then the window moves to x + 1; called
    // for x = 1, 2, ... in turn, on rows of at least 3 pixels.
    int next(int x)
    {
        const int right = column(x + 1);
        const int sum = left + centre + right;
        left = centre;
        centre = right;
        return sum;
    }
};

// Takes: a binary image. Changes in place: each interior pixel becomes the
// majority of its 3 x 3 neighbourhood (sum at least 1152 gives 255), the
// frame becomes 255. Row y is formed in a buffer from the original rows
// y - 1 (history), y and y + 1, then written.
int binarize3x3(int width, int height, AlgImage image)
{
    uint8_t *out = static_cast<uint8_t *>(alg_alloc((size_t)width));
    RowHistory history = {static_cast<uint8_t *>(alg_alloc((size_t)width)), 1, width};
    if (!out || !history.rows) {
        alg_free(out);
        alg_free(history.rows);
        return ALG_ERR_NO_MEMORY;
    }
    for (int y = 0; y < height; ++y) {
        memset(out, GREY_MAX, (size_t)width);
        if (y > 0 && y < height - 1 && width >= 3) {
            const uint8_t *above = history_row(history, image, y - 1, y), *row = image[y],
                          *below = image[y + 1];
            int x = 1;
#ifdef __SSE2__
            // Eight pixels at a time: the nine values (at most 9 x 255)
            // summed in 16-bit lanes.
            const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi16(MAJORITY_SUM - 1);
            auto at = [zero](const uint8_t *p) {
                return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
            };
            for (; x + 9 <= width; x += 8) {
                const __m128i left =
                    _mm_add_epi16(_mm_add_epi16(at(above + x - 1), at(row + x - 1)), at(below + x - 1));
                const __m128i centre =
                    _mm_add_epi16(_mm_add_epi16(at(above + x), at(row + x)), at(below + x));
                const __m128i right =
                    _mm_add_epi16(_mm_add_epi16(at(above + x + 1), at(row + x + 1)), at(below + x + 1));
                const __m128i sum = _mm_add_epi16(_mm_add_epi16(left, centre), right);
                const __m128i set = _mm_cmpgt_epi16(sum, limit);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x), _mm_packs_epi16(set, set));
            }
#endif
            for (; x < width - 1; ++x) {
                const int sum = above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x] + row[x + 1] +
                                below[x - 1] + below[x] + below[x + 1];
                out[x] = sum >= MAJORITY_SUM ? GREY_MAX : 0;
            }
        }
        history_keep(history, image[y], y);
        memcpy(image[y], out, (size_t)width);
    }
    alg_free(out);
    alg_free(history.rows);
    return ALG_OK;
}

// Marks of one row's pixels in a ridge-quality window: in the area, and a
// ridge edge of it.
static const uint8_t MARK_AREA = 1;
static const uint8_t MARK_EDGE = 2;

#ifdef __SSE2__
// The marks of enter_edge_row for the eight pixels x .. x + 7 (all of them
// interior) in 16-bit lanes: nine bytes sum to at most 2295.
static inline __m128i edge_marks_8(const uint8_t *above, const uint8_t *row, const uint8_t *below,
                                   const uint8_t *direction, int x)
{
    const __m128i zero = _mm_setzero_si128();
    auto bytes_8 = [&](const uint8_t *p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
    };
    __m128i sum = zero;
    for (int dx = -1; dx <= 1; ++dx)
        sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_add_epi16(bytes_8(above + x + dx), bytes_8(row + x + dx)),
                                               bytes_8(below + x + dx)));
    const __m128i edge_sum = _mm_and_si128(_mm_cmpgt_epi16(sum, _mm_set1_epi16(EDGE_SUM_MIN - 1)),
                                           _mm_cmpgt_epi16(_mm_set1_epi16(EDGE_SUM_MAX + 1), sum));
    const __m128i in_area =
        _mm_cmpeq_epi16(_mm_and_si128(bytes_8(direction + x), _mm_set1_epi16(ORIENTATION_OUTSIDE)), zero);
    return _mm_and_si128(
        in_area, _mm_or_si128(_mm_set1_epi16(MARK_AREA), _mm_and_si128(edge_sum, _mm_set1_epi16(MARK_EDGE))));
}
#endif

// Marks row k's in-area and ridge-edge pixels and adds them to the column
// counts. Only interior pixels with bit 0x80 clear are in the area; an
// in-area pixel whose 3 x 3 neighbourhood holds both values is a ridge edge.
static void enter_edge_row(int32_t *area, int32_t *edge, const uint8_t *above, const uint8_t *row,
                           const uint8_t *below, const uint8_t *direction, int width, uint8_t *marks)
{
    marks[0] = marks[width - 1] = 0;
    if (width < 3)
        return;
    int x = 1;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= width - 1; x += 8) {
        const __m128i mark = edge_marks_8(above, row, below, direction, x);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(marks + x), _mm_packus_epi16(mark, zero));
        auto add_8 = [&](int32_t *count, __m128i v) {
            __m128i *c = reinterpret_cast<__m128i *>(count + x);
            _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), _mm_unpacklo_epi16(v, zero)));
            _mm_storeu_si128(c + 1, _mm_add_epi32(_mm_loadu_si128(c + 1), _mm_unpackhi_epi16(v, zero)));
        };
        add_8(area, _mm_and_si128(mark, _mm_set1_epi16(MARK_AREA)));
        add_8(edge, _mm_srli_epi16(mark, 1));
    }
#endif
    // The rest one by one, the 3 x 3 window starting at column x - 1.
    const int base = x - 1;
    Sum3x3 window(above + base, row + base, below + base);
    for (; x < width - 1; ++x) {
        const int sum = window.next(x - base);
        uint8_t mark = 0;
        if (!(direction[x] & ORIENTATION_OUTSIDE))
            mark = (uint8_t)(MARK_AREA | (sum >= EDGE_SUM_MIN && sum <= EDGE_SUM_MAX ? MARK_EDGE : 0));
        marks[x] = mark;
        area[x] += mark & MARK_AREA;
        edge[x] += mark >> 1;
    }
}

// Takes the marks enter_edge_row gave a row out of the column counts.
static void forget_edge_row(int32_t *area, int32_t *edge, const uint8_t *marks, int width)
{
    for (int x = 1; x < width - 1; ++x) {
        area[x] -= marks[x] & MARK_AREA;
        edge[x] -= marks[x] >> 1;
    }
}

#ifdef __SSE2__
// The ridge quality of eight pixels side by side, when all their in-area
// counts are below 2^16; false (nothing written) otherwise. B x 255 is then
// below 2^24, so as floats both operands are exact and the rounded
// quotient lies within (B x 255 / A) x 2^-24 of the true one, less than
// 1 / A, the least distance from a quotient that is no integer to the next
// integer: truncating it gives the integer quotient. An empty area has no
// edges either and gives 0 by the divisor 1. The weighted ratio is at most
// 25500, where (n x 5243) >> 19 is n / 100 (exact for every n below 43699).
static bool ridge_quality_8(const int32_t *area, const int32_t *edge, const uint8_t *dir, uint8_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(area));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(area + 4));
    const __m128i large = _mm_and_si128(_mm_or_si128(a0, a1), _mm_set1_epi32(~0xffff));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(large, zero)) != 0xffff)
        return false;
    const __m128 grey = _mm_set1_ps((float)GREY_MAX);
    const __m128i one = _mm_set1_epi32(1);
    auto ratio_4 = [&](__m128i a, const int32_t *e) {
        const __m128i divisor = _mm_or_si128(a, _mm_and_si128(_mm_cmpeq_epi32(a, zero), one));
        const __m128 n =
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(e))), grey);
        return _mm_cvttps_epi32(_mm_div_ps(n, _mm_cvtepi32_ps(divisor)));
    };
    const __m128i ratio = _mm_packs_epi32(ratio_4(a0, edge), ratio_4(a1, edge + 4));
    /* Two 16-bit weights to a 32-bit word, moved over as words: built
     * lane by lane through memory they stalled on store forwarding. */
    auto weights_2 = [dir](int i) {
        return _mm_cvtsi32_si128(orientation_weight[dir[i] & ORIENTATION_BITS] |
                                 orientation_weight[dir[i + 1] & ORIENTATION_BITS] << 16);
    };
    const __m128i weights = _mm_unpacklo_epi64(_mm_unpacklo_epi32(weights_2(0), weights_2(2)),
                                               _mm_unpacklo_epi32(weights_2(4), weights_2(6)));
    const __m128i weighted = _mm_mullo_epi16(ratio, weights);
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(weighted, _mm_set1_epi16(5243)), 3);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(q, zero));
    return true;
}
#endif

// Takes: the binary image (from binarize_two_scale), the direction image and
// a radius. Changes in place: each pixel becomes (B x 255 / A) x w / 100,
// with A the in-area and B the ridge-edge pixels of its clipped window and w
// its orientation weight; 0 when A is 0. A row's marks are kept while it is
// in the window (2 x radius + 2 rows), so leaving takes them out again
// without its neighbourhood; the history keeps the row above the one that
// enters. Counts stay below 2^22 (2048 x 2048 pixels), so B x 255 fits 32
// bits.
int ridge_quality_map(int width, int height, AlgImage binary, AlgImage direction, int radius)
{
    radius = effective_radius(radius, width, height);
    const int mark_rows = history_capacity(2 * radius + 2, height);
    int32_t *ints = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * 4 * (size_t)width));
    uint8_t *marks = static_cast<uint8_t *>(alg_alloc((size_t)mark_rows * (size_t)width));
    RowHistory history = {nullptr, history_capacity(radius + 2, height), width};
    history.rows = static_cast<uint8_t *>(alg_alloc((size_t)history.capacity * (size_t)width));
    if (!ints || !marks || !history.rows) {
        alg_free(ints);
        alg_free(marks);
        alg_free(history.rows);
        return ALG_ERR_NO_MEMORY;
    }
    // Reciprocals of the in-area counts 2..RECIPROCAL_DIVISOR_MAX (the
    // edge count never exceeds the area count, so B x 255 < 256 A).
    uint32_t area_reciprocal[RECIPROCAL_DIVISOR_MAX + 1];
    for (uint32_t a = 2; a <= RECIPROCAL_DIVISOR_MAX; ++a)
        area_reciprocal[a] = divisor_reciprocal(a);
    int32_t *area_window = ints;
    int32_t *edge_window = area_window + width;
    int32_t *area = edge_window + width;
    int32_t *edge = area + width;
    auto marks_of = [&](int k) { return marks + (size_t)(k % mark_rows) * (size_t)width; };

    // Row k (interior rows only) enters or leaves during step y.
    auto count_row = [&](int k, int y, int sign) {
        if (k < 1 || k > height - 2)
            return;
        if (sign < 0)
            forget_edge_row(area, edge, marks_of(k), width);
        else
            enter_edge_row(area, edge, history_row(history, binary, k - 1, y),
                           history_row(history, binary, k, y), history_row(history, binary, k + 1, y),
                           direction[k], width, marks_of(k));
    };
    slide_row_window(height, radius, count_row, [&](int y) {
        history_keep(history, binary[y], y);
        horizontal_window(area, width, radius, area_window);
        horizontal_window(edge, width, radius, edge_window);
        uint8_t *row = binary[y];
        const uint8_t *dir = direction[y];
        int x = 0;
#ifdef __SSE2__
        for (; x + 8 <= width; x += 8)
            if (!ridge_quality_8(area_window + x, edge_window + x, dir + x, row + x))
                break;
#endif
        for (; x < width; ++x) {
            if (area_window[x] == 0) {
                row[x] = 0;
                continue;
            }
            int o = dir[x] & ORIENTATION_BITS;
            int weight = orientation_weight[o];
            const int32_t a = area_window[x];
            const int32_t ratio =
                a >= 2 && a <= (int32_t)RECIPROCAL_DIVISOR_MAX
                    ? (int32_t)divide_by_reciprocal((uint32_t)(edge_window[x] * GREY_MAX), area_reciprocal[a])
                    : edge_window[x] * GREY_MAX / a;
            row[x] = (uint8_t)(ratio * weight / 100);
        }
    });
    alg_free(ints);
    alg_free(marks);
    alg_free(history.rows);
    return ALG_OK;
}

// Border pixels of the binary image per interior in-area pixel, x 255.
int ridge_density(int width, int height, AlgImage binary, AlgImage direction)
{
    int64_t area = 0;
    int64_t edges = 0;
    for (int y = 1; y < height - 1 && width >= 3; ++y) {
        const uint8_t *dir = direction[y];
        int x = 1;
#ifdef __SSE2__
        // Per lane at most width / 8 marks of each kind a row: 16 bits.
        __m128i row_area = _mm_setzero_si128(), row_edges = _mm_setzero_si128();
        for (; x + 8 <= width - 1; x += 8) {
            const __m128i mark = edge_marks_8(binary[y - 1], binary[y], binary[y + 1], dir, x);
            row_area = _mm_add_epi16(row_area, _mm_and_si128(mark, _mm_set1_epi16(MARK_AREA)));
            row_edges = _mm_add_epi16(row_edges, _mm_srli_epi16(mark, 1));
        }
        uint16_t lanes[16];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), row_area);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes + 8), row_edges);
        for (int i = 0; i < 8; ++i) {
            area += lanes[i];
            edges += lanes[8 + i];
        }
#endif
        const int base = x - 1;
        Sum3x3 window(binary[y - 1] + base, binary[y] + base, binary[y + 1] + base);
        for (; x < width - 1; ++x) {
            const int sum = window.next(x - base);
            if (dir[x] & ORIENTATION_OUTSIDE)
                continue;
            ++area;
            if (sum >= EDGE_SUM_MIN && sum <= EDGE_SUM_MAX)
                ++edges;
        }
    }
    return area == 0 ? 0 : (int)(edges * GREY_MAX / area);
}
