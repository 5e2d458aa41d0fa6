/*
 * The foreground mask from the reliability of the orientation: blocks with
 * too few reliable neighbours are excluded from the block grid
 * (mask_sparse), pixels whose neighbourhood is mostly unreliable are marked
 * outside in the direction image (mask_low_quality, which also gives the
 * image quality value), and holes of the mask that touch no image border
 * are found (fill_background).
 */
#include "extraction/extract_stages.h"
#include "extraction/window_sums.h"

#include <string.h>

namespace
{

/* A block stays when at least this many blocks of its 3 x 3 neighbourhood
 * (itself included) are reliable. */
const int SPARSE_MIN_RELIABLE = 5;

/* Pixels this close to a singular point (distance strictly below) stay in
 * the foreground whatever their neighbourhood. */
const int SINGULAR_SPARE_RADIUS = 16;

/* Values of fill_background while it runs. */
const uint8_t FILL_OUTSIDE = 255;
const uint8_t FILL_REACHED = 127;
const uint8_t FILL_INSIDE = 0;

/* (2 x radius + 1)^2 / 2, the half of the full window area; saturates at a
 * value no pixel count reaches. */
int64_t half_window_area(int radius)
{
    int64_t r = radius < 0 ? 0 : radius;
    if (r > ((int64_t)1 << 24))
        r = (int64_t)1 << 24;
    return (2 * r + 1) * (2 * r + 1) / 2;
}

/* A pixel of value 255 next to a reached one becomes reached, with the
 * straight runs of 255 that follow it in each of the four directions. */
bool sweep_visit(int width, int height, AlgImage image, int i, int j)
{
    if (image[i][j] != FILL_OUTSIDE)
        return false;
    if (image[i][j - 1] != FILL_REACHED && image[i - 1][j] != FILL_REACHED &&
        image[i][j + 1] != FILL_REACHED && image[i + 1][j] != FILL_REACHED)
        return false;
    image[i][j] = FILL_REACHED;
    for (int y = i - 1; y >= 0 && image[y][j] == FILL_OUTSIDE; --y)
        image[y][j] = FILL_REACHED;
    for (int y = i + 1; y < height && image[y][j] == FILL_OUTSIDE; ++y)
        image[y][j] = FILL_REACHED;
    for (int x = j - 1; x >= 0 && image[i][x] == FILL_OUTSIDE; --x)
        image[i][x] = FILL_REACHED;
    for (int x = j + 1; x < width && image[i][x] == FILL_OUTSIDE; ++x)
        image[i][x] = FILL_REACHED;
    return true;
}

/* Repeated mirrored sweeps until nothing changes: needs no memory, so it
 * serves when the queue of the flood fill cannot be had. Images with long
 * winding outside corridors need many sweeps. */
void fill_by_sweeps(int width, int height, AlgImage image)
{
    bool changed = true;
    while (changed) {
        changed = false;
        for (int i = 1; i <= height - 2; ++i)
            for (int j = 1; j <= width - 2; ++j) {
                changed |= sweep_visit(width, height, image, i, j);
                changed |= sweep_visit(width, height, image, i, width - 1 - j);
                changed |= sweep_visit(width, height, image, height - 1 - i, j);
                changed |= sweep_visit(width, height, image, height - 1 - i, width - 1 - j);
            }
    }
}

} // namespace

/*
 * Takes both block grids; sets BLOCK_EXCLUDED in the orientation grid for
 * every block with fewer than 5 blocks of incoherence below level in its
 * clipped 3 x 3 neighbourhood. Only the orientation grid changes, so the
 * order of the blocks does not matter. Corner blocks (4 neighbours) always
 * go.
 */
void mask_sparse(int block_width, int block_height, AlgImage block_orientations, AlgImage block_incoherence,
                 int level)
{
    for (int by = 0; by < block_height; ++by)
        for (int bx = 0; bx < block_width; ++bx) {
            int reliable = 0;
            for (int j = by - 1; j <= by + 1; ++j) {
                if (j < 0 || j >= block_height)
                    continue;
                for (int i = bx - 1; i <= bx + 1; ++i)
                    if (i >= 0 && i < block_width && block_incoherence[j][i] < level)
                        ++reliable;
            }
            if (reliable < SPARSE_MIN_RELIABLE)
                block_orientations[by][bx] = BLOCK_EXCLUDED;
        }
}

/* near[x] = near_singular_point(list, y, x, radius) for the columns
 * 0 .. width - 1 of row y: each entry marks the run of columns whose
 * squared distance stays below radius^2. */
static void near_singular_row(SingularPoints list, int y, int width, int radius, uint8_t *near)
{
    memset(near, 0, (size_t)width);
    const int64_t limit = (int64_t)radius * radius;
    for (int k = 0; k < *list.count; ++k) {
        const int64_t dy = (int64_t)list.y[k] - y;
        const int64_t rest = limit - dy * dy;
        if (rest <= 0)
            continue;
        /* The largest dx with dx^2 < rest (rest <= radius^2). */
        int64_t reach = 0;
        while ((reach + 1) * (reach + 1) < rest)
            ++reach;
        const int64_t first = (int64_t)list.x[k] - reach, last = (int64_t)list.x[k] + reach;
        for (int64_t x = first < 0 ? 0 : first; x <= last && x < width; ++x)
            near[x] = 1;
    }
}

/*
 * Takes the direction image, the incoherence image (only read) and the
 * singular points (pixels). A pixel stays in the foreground when more than
 * half the full window area of the radius has incoherence below level, or
 * when a singular point is closer than 16; every other pixel gets
 * ORIENTATION_OUTSIDE. Near the border the clipped window holds fewer
 * pixels, so border pixels go more readily. Returns the mean incoherence
 * of the pixels kept (255 when none is kept), or ALG_ERR_NO_MEMORY with
 * the direction image unchanged.
 */
int mask_low_quality(int width, int height, AlgImage direction, AlgImage incoherence, SingularPoints singular,
                     int radius, int level)
{
    const int r = effective_radius(radius, width, height);
    /* Counts stay below 2^22 (2048 x 2048 pixels), so they run in 32 bits;
     * a half area beyond that range is never passed. */
    const int64_t half_area = half_window_area(radius);
    const int32_t half = half_area > INT32_MAX ? INT32_MAX : (int32_t)half_area;
    int32_t *column_counts = static_cast<int32_t *>(alg_alloc((sizeof(int32_t) * 2 + 1) * (size_t)width));
    if (!column_counts)
        return ALG_ERR_NO_MEMORY;
    int32_t *counts = column_counts + width;
    uint8_t *near = reinterpret_cast<uint8_t *>(counts + width);

    auto add_row = [&](int j, int sign) {
        const uint8_t *row = incoherence[j];
        if (sign > 0)
            for (int x = 0; x < width; ++x)
                column_counts[x] += row[x] < level;
        else
            for (int x = 0; x < width; ++x)
                column_counts[x] -= row[x] < level;
    };

    int64_t sum = 0, kept = 0;
    for (int j = 0; j <= r && j < height; ++j)
        add_row(j, +1);
    for (int y = 0; y < height; ++y) {
        if (y > 0) {
            if (y + r < height)
                add_row(y + r, +1);
            if (y - r - 1 >= 0)
                add_row(y - r - 1, -1);
        }
        horizontal_window(column_counts, width, r, counts);
        const uint8_t *q = incoherence[y];
        uint8_t *dir = direction[y];
        near_singular_row(singular, y, width, SINGULAR_SPARE_RADIUS, near);
        for (int x = 0; x < width; ++x) {
            if (counts[x] > half || near[x]) {
                sum += q[x];
                ++kept;
            } else {
                dir[x] |= ORIENTATION_OUTSIDE;
            }
        }
    }

    alg_free(column_counts);
    return kept == 0 ? 255 : (int)(sum / kept);
}

/*
 * Takes a copy of the direction image; leaves 255 at the outside pixels
 * (bit 7 set) that are 4-connected through outside pixels to an outside
 * pixel of the image frame, 0 everywhere else. A flood fill from the frame
 * does this in one pass; each pixel enters its queue at most once.
 */
void fill_background(int width, int height, AlgImage image)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image[y][x] = (image[y][x] & ORIENTATION_OUTSIDE) ? FILL_OUTSIDE : FILL_INSIDE;

    const size_t pixels = (size_t)width * (size_t)height;
    int32_t *queue = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * pixels));
    size_t tail = 0;
    auto seed = [&](int x, int y) {
        if (image[y][x] != FILL_OUTSIDE)
            return;
        image[y][x] = FILL_REACHED;
        if (queue)
            queue[tail++] = y * width + x;
    };
    for (int x = 0; x < width; ++x) {
        seed(x, 0);
        seed(x, height - 1);
    }
    for (int y = 0; y < height; ++y) {
        seed(0, y);
        seed(width - 1, y);
    }

    if (queue) {
        for (size_t head = 0; head < tail; ++head) {
            int x = queue[head] % width, y = queue[head] / width;
            if (x > 0)
                seed(x - 1, y);
            if (y > 0)
                seed(x, y - 1);
            if (x < width - 1)
                seed(x + 1, y);
            if (y < height - 1)
                seed(x, y + 1);
        }
        alg_free(queue);
    } else {
        fill_by_sweeps(width, height, image);
    }

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image[y][x] = image[y][x] == FILL_REACHED ? FILL_OUTSIDE : FILL_INSIDE;
}
