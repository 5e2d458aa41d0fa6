// Skeleton walks shared by gap bridging, skeleton repair and minutiae
// detection: the neighbour ring and its transitions, the crossing number,
// the ridge walk that erases what it has walked (so it never turns back),
// the free-path test between two pixels, and the circular difference of two
// directions.
#include "extract_stages.h"
#include "skeleton_line.h"

int ridge_ring_step(AlgImage rows, int x, int y, int *next_x, int *next_y)
{
    const uint8_t *above = rows[y - 1], *here = rows[y], *below = rows[y + 1];
    // Ring order N, NE, E, SE, S, SW, W, NW, closed by N again.
    const uint8_t ring[9] = {above[x],     above[x + 1], here[x + 1],  below[x + 1], below[x],
                             below[x - 1], here[x - 1],  above[x - 1], above[x]};
    int transitions = 0;
    for (int k = 0; k < 8; ++k)
        if (ring[k] == 255 && ring[k + 1] == 0)
            ++transitions;

    // Step preference: the side neighbours N, E, S, W, then the corners NE,
    // SE, SW, NW (ring places 0, 2, 4, 6, 1, 3, 5, 7).
    static const int8_t PREFERENCE[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    static const int8_t RING_DX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static const int8_t RING_DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    *next_x = x;
    *next_y = y;
    for (int i = 0; i < 8; ++i) {
        int k = PREFERENCE[i];
        if (ring[k] == 0) {
            *next_x = x + RING_DX[k];
            *next_y = y + RING_DY[k];
            break;
        }
    }
    return transitions;
}

int crossing_number(AlgImage rows, int y, int x)
{
    if (rows[y][x] != 0)
        return -1;
    int nx, ny;
    return ridge_ring_step(rows, x, y, &nx, &ny);
}

int segment_meets_ridge(int x0, int y0, int x1, int y1, AlgImage rows)
{
    if (x0 == x1 && y0 == y1)
        return 1;
    LineStepper line;
    line_begin(&line, x0, y0, x1, y1);
    // The start pixel is never tested; the far end is never reached.
    for (; line_more(&line); line_advance(&line))
        if ((line.x != x0 || line.y != y0) && rows[line.y][line.x] == 0)
            return 1;
    return 0;
}

int walk_ridge(AlgImage skeleton, int width, int height, int x, int y, int limit, SkeletonPoint *trace,
               int *stop_x, int *stop_y)
{
    int steps = 0;
    while (steps < limit) {
        if (x < 1 || y < 1 || x >= width - 1 || y >= height - 1)
            break;
        int nx, ny;
        if (ridge_ring_step(skeleton, x, y, &nx, &ny) != 1)
            break;
        skeleton[y][x] = 255;
        trace[steps].x = x;
        trace[steps].y = y;
        ++steps;
        x = nx;
        y = ny;
    }
    *stop_x = x;
    *stop_y = y;
    return steps;
}

void redraw_points(AlgImage skeleton, const SkeletonPoint *points, int count)
{
    for (int i = 0; i < count; ++i)
        skeleton[points[i].y][points[i].x] = 0;
}

int direction_difference(int p, int q)
{
    int d = p - q;
    if (d < 0)
        d = -d;
    return d > 120 ? 240 - d : d;
}
