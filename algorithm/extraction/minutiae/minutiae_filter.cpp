// Minutiae filtering: marks the false minutiae that detection found by
// overwriting their directions with negative codes. Four tests run in turn
// over the list (clusters, facing pairs, the border of the image and of the
// fingerprint area, weak ridge contrast); each writes its marks at once, so
// later minutiae and later tests see them. compact_minutiae then removes
// every marked minutia, those that detection marked included.
#include "extraction/extract_stages.h"

#include <string.h>

// Marks, written as directions.
enum { MARK_CLUSTER = -15, MARK_FACING_PAIR = -45, MARK_BORDER = -25, MARK_LOW_CONTRAST = -1 };

// Cluster test: more than CLUSTER_MAX_NEIGHBOURS others closer than
// CLUSTER_DISTANCE pixels (odd integer distances, so a true distance of 14
// does not count). CAUTION: the row band of the neighbour search must cover
// the distance.
static const int CLUSTER_DISTANCE = 15;
static const int CLUSTER_MAX_NEIGHBOURS = 5;
static const int CLUSTER_BAND = 15;

// Facing-pair test: partners within PAIR_BAND rows, closer than
// PAIR_DISTANCE pixels (two bifurcations) or PAIR_DISTANCE_MIXED (any other
// pair), pointing opposite ways within PAIR_OPPOSITE_TOLERANCE - 1 units.
static const int PAIR_BAND = 10;
static const int PAIR_DISTANCE = 6;
static const int PAIR_DISTANCE_MIXED = 3;
static const int PAIR_OPPOSITE_TOLERANCE = 19;

// Border test: pixels kept clear of the image edge and of the outside area.
static const int BORDER_MARGIN = 10;

// Contrast test: a CONTRAST_WINDOW-pixel square sampled along the minutia.
// CAUTION: the half means' limits are calibrated on this window size.
static const int CONTRAST_WINDOW = 30;
static const int CONTRAST_HALF_MIN = 130;
static const int CONTRAST_TOTAL_MIN = 760;

// The minutiae within `band` rows of minutia i form one run of the list
// (it is sorted by y); `start` only moves forward from one minutia to the
// next. Returns one past the run's end and moves `start` to its beginning.
static int band_end(const AlgTemplate *m, int i, int band, int *start)
{
    int n = m->minutia_count;
    int y = m->minutia_y[i];
    while (*start < n && m->minutia_y[*start] < y - band)
        ++*start;
    int end = *start;
    while (end < n && m->minutia_y[end] <= y + band)
        ++end;
    return end;
}

static void mark_clusters(AlgTemplate *m)
{
    int start = 0;
    for (int i = 0; i < m->minutia_count; ++i) {
        int end = band_end(m, i, CLUSTER_BAND, &start);
        int neighbours = 0;
        for (int k = start; k < end; ++k) {
            if (k == i)
                continue;
            int dx = abs_diff(m->minutia_x[i], m->minutia_x[k]);
            int dy = abs_diff(m->minutia_y[i], m->minutia_y[k]);
            // isqrt_dist is never below either component: skip the root.
            if (dx < CLUSTER_DISTANCE && isqrt_dist(dx, dy) < CLUSTER_DISTANCE)
                ++neighbours;
        }
        if (neighbours > CLUSTER_MAX_NEIGHBOURS)
            m->minutia_dir[i] = MARK_CLUSTER;
    }
}

static void mark_facing_pairs(AlgTemplate *m)
{
    int32_t *dir = m->minutia_dir;
    int start = 0;
    for (int i = 0; i < m->minutia_count; ++i) {
        int end = band_end(m, i, PAIR_BAND, &start);
        for (int k = start; k < end && dir[i] >= 0; ++k) {
            if (k == i || dir[k] < 0)
                continue;
            int dx = abs_diff(m->minutia_x[i], m->minutia_x[k]);
            int dy = abs_diff(m->minutia_y[i], m->minutia_y[k]);
            if (dx >= PAIR_DISTANCE)
                continue;
            int e = isqrt_dist(dx, dy);
            if (e >= PAIR_DISTANCE)
                continue;
            bool both_bifurcations = m->minutia_type[i] != 0 && m->minutia_type[k] != 0;
            if (!both_bifurcations && e >= PAIR_DISTANCE_MIXED)
                continue;
            int a = dir[i] - dir[k];
            if (a < 0)
                a += 240;
            if (abs_diff(a, 120) < PAIR_OPPOSITE_TOLERANCE) {
                dir[i] = MARK_FACING_PAIR;
                dir[k] = MARK_FACING_PAIR;
            }
        }
    }
}

static void mark_border(int width, int height, uint8_t **direction, AlgTemplate *m)
{
    for (int i = 0; i < m->minutia_count; ++i) {
        if (m->minutia_dir[i] < 0)
            continue;
        int x = m->minutia_x[i], y = m->minutia_y[i];
        if (x - BORDER_MARGIN < 0 || x + BORDER_MARGIN >= width || y - BORDER_MARGIN < 0 ||
            y + BORDER_MARGIN >= height) {
            m->minutia_dir[i] = MARK_BORDER;
            continue;
        }
        bool outside = false;
        for (int v = y - BORDER_MARGIN; v <= y + BORDER_MARGIN && !outside; ++v)
            for (int u = x - BORDER_MARGIN; u <= x + BORDER_MARGIN; ++u)
                if (direction[v][u] & ORIENTATION_OUTSIDE) {
                    outside = true;
                    break;
                }
        if (outside)
            m->minutia_dir[i] = MARK_BORDER;
    }
}

// Samples the window along the minutia: columns run along its direction,
// rows across it; pixels beyond the image read as 255.
static void sample_window(int width, int height, uint8_t **grey, int x, int y, int direction,
                          uint8_t **window)
{
    int a = 240 - direction;
    if (a >= 240)
        a -= 240;
    int s = sin240[a], c = cos240[a];
    int half = CONTRAST_WINDOW / 2;
    for (int r = 0; r < CONTRAST_WINDOW; ++r) {
        int v = r - half;
        for (int col = 0; col < CONTRAST_WINDOW; ++col) {
            int u = col - half;
            int px = x + (u * c + v * s) / 10000;
            int py = y + (v * c - u * s) / 10000;
            window[r][col] = (px >= 0 && px < width && py >= 0 && py < height) ? grey[py][px] : 255;
        }
    }
}

void mean3x3_window(uint8_t **image, uint8_t **scratch, int w, int h)
{
    // Column sums of three rows, then three of them side by side: plain
    // loops without a carried sum, which run many pixels at a time.
    uint16_t column[CONTRAST_WINDOW];
    uint16_t *const sums = w <= CONTRAST_WINDOW ? column : nullptr;
    for (int y = 1; y < h - 1; ++y) {
        const uint8_t *above = image[y - 1], *here = image[y], *below = image[y + 1];
        uint8_t *out = scratch[y];
        if (sums) {
            for (int x = 0; x < w; ++x)
                sums[x] = (uint16_t)(above[x] + here[x] + below[x]);
            for (int x = 1; x < w - 1; ++x)
                out[x] = (uint8_t)((uint16_t)(sums[x - 1] + sums[x] + sums[x + 1]) / (uint16_t)9);
            continue;
        }
        int left = above[0] + here[0] + below[0];
        int middle = above[1] + here[1] + below[1];
        for (int x = 1; x < w - 1; ++x) {
            int right = above[x + 1] + here[x + 1] + below[x + 1];
            out[x] = (uint8_t)((left + middle + right) / 9);
            left = middle;
            middle = right;
        }
    }
    for (int x = 1; x < w; ++x) {
        scratch[0][x] = scratch[1][x];
        scratch[h - 1][x] = scratch[h - 2][x];
    }
    for (int y = 0; y < h; ++y) {
        scratch[y][0] = scratch[y][1];
        scratch[y][w - 1] = scratch[y][w - 2];
    }
    for (int y = 0; y < h; ++y) {
        memcpy(image[y], scratch[y], (size_t)w);
        memset(scratch[y], 0, (size_t)w);
    }
}

int window_contrast_is_low(uint8_t **window, uint8_t **scratch, int n)
{
    // Differences across the window's rows, that is across the ridges'
    // expected course; the last row has no successor and stays 0. Sums of
    // a row run in 32 bits (at most 255 n), so the loops take many pixels
    // at a time.
    int64_t sum = 0;
    for (int i = 0; i < n - 1; ++i) {
        const uint8_t *a = window[i], *b = window[i + 1];
        uint8_t *d = scratch[i];
        int32_t row = 0;
        for (int j = 0; j < n; ++j) {
            d[j] = (uint8_t)(a[j] > b[j] ? a[j] - b[j] : b[j] - a[j]);
            row += d[j];
        }
        sum += row;
    }
    for (int j = 0; j < n; ++j)
        scratch[n - 1][j] = 0;
    int mean = (int)(sum / ((int64_t)(n - 1) * n));

    // Clip outliers so a single scratch or edge cannot pass for contrast.
    const int cap = 2 * mean;
    const uint8_t cap8 = (uint8_t)(cap > 255 ? 255 : cap);
    int64_t top = 0, bottom = 0, left = 0, right = 0;
    int half = n / 2;
    for (int i = 0; i < n; ++i) {
        uint8_t *g = scratch[i];
        int32_t first = 0, second = 0;
        for (int j = 0; j < half; ++j) {
            g[j] = g[j] > cap8 ? cap8 : g[j];
            first += g[j];
        }
        for (int j = half; j < n; ++j) {
            g[j] = g[j] > cap8 ? cap8 : g[j];
            second += g[j];
        }
        (i < half ? top : bottom) += first + second;
        left += first;
        right += second;
    }
    int64_t first = (int64_t)half * n, second = (int64_t)(n - half) * n;
    int t = (int)(top * 100 / first), b = (int)(bottom * 100 / second);
    int l = (int)(left * 100 / first), r = (int)(right * 100 / second);
    if (t < CONTRAST_HALF_MIN || b < CONTRAST_HALF_MIN || l < CONTRAST_HALF_MIN || r < CONTRAST_HALF_MIN)
        return 1;
    return t + b + l + r < CONTRAST_TOTAL_MIN ? 1 : 0;
}

static int mark_low_contrast(int width, int height, uint8_t **grey, AlgTemplate *m)
{
    AlgImage window = image_alloc(CONTRAST_WINDOW, CONTRAST_WINDOW);
    AlgImage scratch = image_alloc(CONTRAST_WINDOW, CONTRAST_WINDOW);
    int result = ALG_ERR_NO_MEMORY;
    if (window && scratch) {
        for (int i = 0; i < m->minutia_count; ++i) {
            if (m->minutia_dir[i] < 0)
                continue;
            sample_window(width, height, grey, m->minutia_x[i], m->minutia_y[i], m->minutia_dir[i], window);
            mean3x3_window(window, scratch, CONTRAST_WINDOW, CONTRAST_WINDOW);
            if (window_contrast_is_low(window, scratch, CONTRAST_WINDOW))
                m->minutia_dir[i] = MARK_LOW_CONTRAST;
        }
        result = ALG_OK;
    }
    image_free(window, CONTRAST_WINDOW);
    image_free(scratch, CONTRAST_WINDOW);
    return result;
}

int filter_minutiae(int width, int height, uint8_t **grey, uint8_t **direction, AlgTemplate *minutiae,
                    int pair_test, int contrast_test)
{
    mark_clusters(minutiae);
    if (pair_test)
        mark_facing_pairs(minutiae);
    mark_border(width, height, direction, minutiae);
    if (contrast_test)
        return mark_low_contrast(width, height, grey, minutiae);
    return ALG_OK;
}

void compact_minutiae(AlgTemplate *minutiae)
{
    int kept = 0;
    for (int i = 0; i < minutiae->minutia_count; ++i) {
        if (minutiae->minutia_dir[i] < 0)
            continue;
        minutiae->minutia_x[kept] = minutiae->minutia_x[i];
        minutiae->minutia_y[kept] = minutiae->minutia_y[i];
        minutiae->minutia_dir[kept] = minutiae->minutia_dir[i];
        minutiae->minutia_type[kept] = minutiae->minutia_type[i];
        minutiae->minutia_dev[kept] = minutiae->minutia_dev[i];
        ++kept;
    }
    minutiae->minutia_count = kept;
}
