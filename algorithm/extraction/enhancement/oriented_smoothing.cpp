// Oriented smoothing: each pixel becomes the weighted mean of the 11-pixel
// bar through it along the local ridge orientation (the kernels of
// smoothing_kernels.cpp), or its 3 x 3 mean where no orientation is known.
// The orientation comes from the direction image, from a window of grey
// differences of the pass's input (by gradient), or from the direction
// image for pixels that still have a smoothing level left (by level).
// Every pass works in place but reads only the values of its start.
#include "extraction/extract_stages.h"
#include "extraction/window_sums.h"

static const int KERNEL_REACH = 6;                   // largest tap offset, pixels
static const int KERNEL_ROWS = 2 * KERNEL_REACH + 1; // rows a smoothed pixel reads
static const uint8_t ORIENTATION_BITS = 0x7f;
static const uint8_t OUTSIDE_BIT = 0x80;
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

// Kernel d at (x, y), keeping only the taps inside the image.
static uint8_t smooth_near_edge(const uint8_t *const *src, int width, int x, int d)
{
    int32_t num = kernel_centre_weight[d] * src[KERNEL_REACH][x];
    int32_t den = kernel_centre_weight[d];
    for (int k = 0; k < kernel_tap_count[d]; ++k) {
        int dy = kernel_tap_dy[d][k], dx = kernel_tap_dx[d][k], w = kernel_tap_weight[d][k];
        const uint8_t *a = src[KERNEL_REACH + dy];
        const uint8_t *b = src[KERNEL_REACH - dy];
        if (a && x + dx >= 0 && x + dx < width) {
            num += w * a[x + dx];
            den += w;
        }
        if (b && x - dx >= 0 && x - dx < width) {
            num += w * b[x - dx];
            den += w;
        }
    }
    return (uint8_t)(num / den);
}

// Taps are taken four at a time; a kernel is padded with taps of weight 0.
static const int TAP_GROUP = 4;
static const int PADDED_TAPS = (KERNEL_MAX_TAPS + TAP_GROUP - 1) / TAP_GROUP * TAP_GROUP;

// A kernel as offsets into a block of KERNEL_ROWS rows of one width: tap k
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

// Takes: the source rows around row y, one orientation per pixel (0..119
// along the kernel, 120 or more (127 undefined) the 3 x 3 mean, LEAVE_PIXEL
// unchanged), the kernels for the image width and a block of KERNEL_ROWS
// rows of scratch. Gives: the smoothed row in out.
static void smooth_row(int width, int height, int y, const uint8_t *const *src, const uint8_t *orientation,
                       const FlatKernel *kernels, uint8_t *block, uint8_t *out)
{
    const bool rows_inside = y >= KERNEL_REACH && y <= height - 1 - KERNEL_REACH;
    // Inside rows read their taps from one block of the 13 rows, at fixed
    // offsets from the centre.
    if (rows_inside)
        for (int j = 0; j < KERNEL_ROWS; ++j)
            memcpy(block + (size_t)j * (size_t)width, src[j], (size_t)width);
    const uint8_t *centre = block + (size_t)KERNEL_REACH * (size_t)width;
    const uint8_t *row = src[KERNEL_REACH];
    for (int x = 0; x < width; ++x) {
        int d = orientation[x];
        if (d == LEAVE_PIXEL)
            out[x] = row[x];
        else if (d >= KERNEL_ORIENTATIONS)
            out[x] = clipped_mean3(src, width, x);
        else if (rows_inside && x >= KERNEL_REACH && x <= width - 1 - KERNEL_REACH)
            out[x] = smooth_inside(centre + x, kernels[d]);
        else
            out[x] = smooth_near_edge(src, width, x, d);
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
// image width, the output row, the orientation row and the block of rows
// the kernels read.
struct SmoothScratch {
    RowHistory history;
    FlatKernel *kernels;
    uint8_t *out;
    uint8_t *orientation;
    uint8_t *block;
};

static bool smooth_scratch_alloc(SmoothScratch &s, int width, int height, int history_rows)
{
    s.history.capacity = history_capacity(history_rows, height);
    s.history.width = width;
    s.history.rows = static_cast<uint8_t *>(alg_alloc((size_t)s.history.capacity * (size_t)width));
    const size_t kernel_bytes = sizeof(FlatKernel) * KERNEL_ORIENTATIONS;
    s.kernels = static_cast<FlatKernel *>(alg_alloc(kernel_bytes + (2 + KERNEL_ROWS) * (size_t)width));
    if (!s.history.rows || !s.kernels) {
        alg_free(s.history.rows);
        alg_free(s.kernels);
        return false;
    }
    flat_kernels_fill(s.kernels, width);
    s.out = reinterpret_cast<uint8_t *>(s.kernels) + kernel_bytes;
    s.orientation = s.out + width;
    s.block = s.orientation + width;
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
        smooth_row(width, height, y, src, s.orientation, s.kernels, s.block, s.out);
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
            smooth_row(width, height, y, src, s.orientation, s.kernels, s.block, s.out);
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
            const bool outside = (dir[x] & OUTSIDE_BIT) != 0;
            dir[x] = (uint8_t)(o | (outside ? OUTSIDE_BIT : 0));
            lv[x] &= (uint8_t)~LEVEL_BITS;
            if (!outside && !near_singular_point(singular, y, x, SINGULAR_SPARE_RADIUS))
                lv[x] |= (uint8_t)smoothing_level(q, high, low, base, span);
        }
    });
    difference_sums_free(d);
    return ALG_OK;
}
