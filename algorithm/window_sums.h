/*
 * Running window sums shared by the enhancement, binarisation and smoothing
 * stages: per-column sums over the rows inside a clipped window, a running
 * horizontal window along them, and a ring of copies of rows that an
 * in-place stage has already overwritten but still needs. Only the stage
 * files include this header.
 */
#ifndef WINDOW_SUMS_H
#define WINDOW_SUMS_H

#include "alg_internal.h"

#include <string.h>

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

/* out[x] = sum of column[x - radius .. x + radius] cut to 0 .. width - 1.
 * Cost O(width), whatever the radius. Sum is wide enough for the total. */
template <typename Column, typename Sum>
static inline void horizontal_window(const Column *column, int width, int radius, Sum *out)
{
    Sum sum = 0;
    int first = radius < width - 1 ? radius : width - 1;
    for (int x = 0; x <= first; ++x)
        sum += column[x];
    for (int x = 0; x < width; ++x) {
        out[x] = sum;
        int enter = x + 1 + radius;
        int leave = x - radius;
        if (enter < width)
            sum += column[enter];
        if (leave >= 0)
            sum -= column[leave];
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
