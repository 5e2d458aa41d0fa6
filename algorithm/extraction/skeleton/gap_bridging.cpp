// Ridge gap bridging: where an interrupted ridge left two skeleton endings
// facing each other across a short gap, joins them with a straight line of
// ridge pixels, so they do not become two false minutiae. Works in place on
// the skeleton; reads only the foreground bit of the direction image.
#include "extraction/extract_stages.h"
#include "extraction/line_stepper.h"

enum {
    BRIDGE_WALK = 10,      // steps walked back along each ending's ridge
    BRIDGE_MIN_WALK = 4,   // fewer steps give no usable direction
    BRIDGE_REACH = 15,     // half size of the candidate window, pixels
    BRIDGE_MIN_TURN = 110, // A and B must lie within 10 units (15 degrees) of straight ahead
    NO_DIRECTION = -20,
    // CAUTION: list A takes A's walk and then the bridge line (at most
    // BRIDGE_REACH pixels); keep it at least BRIDGE_WALK + BRIDGE_REACH.
    LIST_A_SIZE = 40,
    LIST_B_SIZE = BRIDGE_WALK
};

// First ending in the window around A (raster order) that faces A across a
// free path; A's walk is still erased. Returns 1 and its position, or 0.
static int find_partner(int width, int height, AlgImage skeleton, int ax, int ay, int dir_a, int *bx_out,
                        int *by_out)
{
    int top = ay - BRIDGE_REACH < 1 ? 1 : ay - BRIDGE_REACH;
    int bottom = ay + BRIDGE_REACH > height - 2 ? height - 2 : ay + BRIDGE_REACH;
    int left = ax - BRIDGE_REACH < 1 ? 1 : ax - BRIDGE_REACH;
    int right = ax + BRIDGE_REACH > width - 2 ? width - 2 : ax + BRIDGE_REACH;
    SkeletonPoint list_b[LIST_B_SIZE];
    for (int by = top; by <= bottom; ++by)
        for (int bx = left;
             (bx = next_ring_candidate(skeleton, nullptr, width, by, bx, right + 1, 1u << 1)) <= right;
             ++bx) {
            if (segment_meets_ridge(ax, ay, bx, by, skeleton))
                continue;
            int dir_ab = atan2_240(ax, ay, bx, by);
            if (direction_difference(dir_ab, dir_a) < BRIDGE_MIN_TURN)
                continue;
            int sx, sy;
            int steps = walk_ridge(skeleton, width, height, bx, by, BRIDGE_WALK, list_b, &sx, &sy);
            int dir_b = steps < BRIDGE_MIN_WALK ? NO_DIRECTION : atan2_240(bx, by, sx, sy);
            redraw_points(skeleton, list_b, steps);
            if (dir_b < 0)
                continue;
            int dir_ba = dir_ab + 120 >= 240 ? dir_ab - 120 : dir_ab + 120;
            if (direction_difference(dir_b, dir_ba) < BRIDGE_MIN_TURN)
                continue;
            *bx_out = bx;
            *by_out = by;
            return 1;
        }
    return 0;
}

void bridge_ridge_gaps(int width, int height, AlgImage skeleton, AlgImage direction)
{
    SkeletonPoint list_a[LIST_A_SIZE];
    // Endings (crossing number 1) inside the foreground; the search for the
    // next one reads the skeleton as the previous bridge left it.
    for (int y = 1; y <= height - 2; ++y)
        for (int x = 1;
             (x = next_ring_candidate(skeleton, direction, width, y, x, width - 1, 1u << 1)) < width - 1;
             ++x) {
            int sx, sy;
            int count = walk_ridge(skeleton, width, height, x, y, BRIDGE_WALK, list_a, &sx, &sy);
            // The direction from the ending back along its own ridge.
            int dir_a = count < BRIDGE_MIN_WALK ? NO_DIRECTION : atan2_240(x, y, sx, sy);
            int bx, by;
            if (dir_a >= 0 && find_partner(width, height, skeleton, x, y, dir_a, &bx, &by)) {
                // The bridge runs from A up to the pixel before B (B is ridge).
                LineStepper line;
                line_begin(&line, x, y, bx, by);
                for (; line_more(&line) && count < LIST_A_SIZE; line_advance(&line)) {
                    list_a[count].x = line.x;
                    list_a[count].y = line.y;
                    ++count;
                }
            }
            // A's walk comes back, and the bridge becomes ridge.
            redraw_points(skeleton, list_a, count);
        }
}
