// Grey-level enhancement: the clipped window means (3 x 3 and of any
// radius) and the local contrast stretch. The means work in place; the
// stretch reads the image and writes over the mean image it is given.
// Every window is a running sum, so the cost per pixel does not depend on
// the radius.
#include "extract_stages.h"
#include "window_sums.h"

static const int GREY_MAX = 255;

// Adds (sign 1) or subtracts (sign -1) a row of bytes to the column sums.
static void add_row(int32_t *column, const uint8_t *row, int width, int sign)
{
    for (int x = 0; x < width; ++x)
        column[x] += sign * row[x];
}

// Adds or subtracts the row of deviations |mean - value| to the column sums.
static void add_deviation_row(int32_t *column, const uint8_t *mean, const uint8_t *value, int width, int sign)
{
    for (int x = 0; x < width; ++x) {
        int d = mean[x] - value[x];
        column[x] += sign * (d < 0 ? -d : d);
    }
}

// Scratch of the window stages: column sums, window sums and the number of
// window columns per x (three int arrays of width), plus a row history.
struct WindowScratch {
    int32_t *column;
    int32_t *window;
    int32_t *columns_in;
    RowHistory history;
};

static bool scratch_alloc(WindowScratch &s, int width, int height, int radius)
{
    s.column = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * 3 * (size_t)width));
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
    for (int x = 0; x < width; ++x)
        s.columns_in[x] = clipped_extent(x, radius, width);
    return true;
}

static void scratch_free(WindowScratch &s)
{
    alg_free(s.column);
    alg_free(s.history.rows);
}

// Takes: an image and a radius. Changes in place: each pixel becomes its
// clipped mean, or the 0/255 result of comparing the pixel with it. The
// history keeps the rows that have left the window's lower edge (radius + 1
// rows), since those are already overwritten when they leave.
int clipped_mean_in_place(int width, int height, AlgImage image, int radius, int binarize)
{
    radius = effective_radius(radius, width, height);
    WindowScratch s;
    if (!scratch_alloc(s, width, height, radius))
        return ALG_ERR_NO_MEMORY;
    for (int k = 0; k < radius && k < height; ++k)
        add_row(s.column, image[k], width, 1);
    for (int y = 0; y < height; ++y) {
        int enter = y + radius;
        int leave = y - radius - 1;
        if (enter < height)
            add_row(s.column, image[enter], width, 1);
        if (leave >= 0)
            add_row(s.column, history_row(s.history, image, leave, y), width, -1);
        history_keep(s.history, image[y], y);
        horizontal_window(s.column, width, radius, s.window);
        int rows_in = clipped_extent(y, radius, height);
        uint8_t *row = image[y];
        for (int x = 0; x < width; ++x) {
            int mean = s.window[x] / (rows_in * s.columns_in[x]);
            if (binarize)
                row[x] = row[x] >= mean ? GREY_MAX : 0;
            else
                row[x] = (uint8_t)mean;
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

// Stretched value of v between lo = m - d and hi = m + d, cut to 0..255.
static uint8_t stretch_value(int v, int m, int d)
{
    int lo = d > m ? 0 : m - d;
    int hi = m + d > GREY_MAX ? GREY_MAX : m + d;
    if (lo == hi)
        return (uint8_t)v;
    if (v <= lo)
        return 0;
    if (v >= hi)
        return GREY_MAX;
    return (uint8_t)((v - lo) * GREY_MAX / (hi - lo));
}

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
    for (int y = 0; y < height; ++y) {
        int enter = y + radius;
        int leave = y - radius - 1;
        if (enter < height)
            add_deviation_row(s.column, mean_image[enter], image[enter], width, 1);
        if (leave >= 0)
            add_deviation_row(s.column, history_row(s.history, mean_image, leave, y), image[leave], width,
                              -1);
        history_keep(s.history, mean_image[y], y);
        horizontal_window(s.column, width, radius, s.window);
        int rows_in = clipped_extent(y, radius, height);
        uint8_t *out = mean_image[y];
        const uint8_t *value = image[y];
        for (int x = 0; x < width; ++x) {
            int d = s.window[x] / (rows_in * s.columns_in[x]);
            out[x] = stretch_value(value[x], out[x], d);
        }
    }
    scratch_free(s);
    return ALG_OK;
}
