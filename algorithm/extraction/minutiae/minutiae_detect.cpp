// Minutiae detection: scans the repaired skeleton for ridge endings and
// bifurcations, traces each one's direction along the skeleton and takes its
// orientation deviation from the direction image, and appends it to the
// template's minutia arrays. Minutiae whose direction cannot be traced are
// stored with a negative mark for compact_minutiae. The walks erase pixels
// and put them back, so the skeleton is left as it was found.
#include "extraction/extract_stages.h"

// Marks written as directions.
enum {
    MARK_SHORT = -20,        // ending on a short ridge; coinciding or narrow branches
    MARK_SHORT_BRANCH = -666 // a bifurcation branch shorter than BRANCH_MIN_STEPS
};

// The scan keeps this many pixels clear of each image edge.
static const int SCAN_MARGIN = 2;

// An ending's direction points ENDING_STEPS pixels along its ridge; a shorter
// ridge gives no direction.
static const int ENDING_STEPS = 20;

// Each bifurcation branch walks BRANCH_STEPS pixels and must reach
// BRANCH_MIN_STEPS. The first BRANCH_FREE_STEPS steps go on through the
// junction's clutter whatever the ring looks like.
// CAUTION: the shared branch list holds 3 * BRANCH_STEPS points.
static const int BRANCH_STEPS = 20;
static const int BRANCH_MIN_STEPS = 10;
static const int BRANCH_FREE_STEPS = 3;

// Three branches narrower than this (largest pairwise difference, in 240ths
// of a turn) are no fork.
static const int BRANCH_MIN_SPREAD = 60;

// Window radius of the orientation deviation (pixels).
static const int DEVIATION_RADIUS = 10;

static const uint8_t ORIENTATION_BITS = 0x7f;
static const uint8_t UNDEFINED = 127;

static bool on_frame(int width, int height, int x, int y)
{
    return x < 1 || y < 1 || x >= width - 1 || y >= height - 1;
}

int trace_ending_direction(int width, int height, AlgImage skeleton, int y, int x)
{
    SkeletonPoint trace[ENDING_STEPS];
    int stop_x = x, stop_y = y;
    int steps = walk_ridge(skeleton, width, height, x, y, ENDING_STEPS, trace, &stop_x, &stop_y);
    int direction = steps < ENDING_STEPS ? MARK_SHORT : atan2_240(x, y, stop_x, stop_y);
    redraw_points(skeleton, trace, steps);
    return direction;
}

// One branch of a bifurcation, walked from the centre (cx, cy) into `list`
// (appending at *count). Like walk_ridge, except that the ring test applies
// only from step BRANCH_FREE_STEPS on, and that the first move hides the
// centre's two side neighbours across it (W and E after a vertical move, N
// and S after a horizontal one) until the second move, so that the branch
// cannot slip back into a neighbouring branch next to the centre. Returns
// the steps taken; *stop_x, *stop_y receive where it stopped.
static int walk_branch(int width, int height, AlgImage skeleton, int cx, int cy, SkeletonPoint *list,
                       int *count, int *stop_x, int *stop_y)
{
    // Side neighbours W, N, E, S of the centre as they are now.
    const int side_dx[4] = {-1, 0, 1, 0};
    const int side_dy[4] = {0, -1, 0, 1};
    uint8_t side_value[4];
    for (int k = 0; k < 4; ++k)
        side_value[k] = skeleton[cy + side_dy[k]][cx + side_dx[k]];
    int hidden[2] = {-1, -1}; // indices into the side arrays, -1 none

    int x = cx, y = cy, steps = 0;
    while (steps < BRANCH_STEPS && !on_frame(width, height, x, y)) {
        int next_x, next_y;
        int transitions = ridge_ring_step(skeleton, x, y, &next_x, &next_y);
        if (steps >= BRANCH_FREE_STEPS && transitions != 1)
            break;
        skeleton[y][x] = 255;
        list[*count].x = x;
        list[*count].y = y;
        ++*count;
        bool moved = next_x != x || next_y != y;
        bool vertical = moved && next_x == x;
        bool horizontal = moved && next_y == y;
        x = next_x;
        y = next_y;
        if (steps == 0) {
            if (vertical) {
                hidden[0] = 0; // W
                hidden[1] = 2; // E
            } else if (horizontal) {
                hidden[0] = 1; // N
                hidden[1] = 3; // S
            }
            for (int k = 0; k < 2; ++k)
                if (hidden[k] >= 0)
                    skeleton[cy + side_dy[hidden[k]]][cx + side_dx[hidden[k]]] = 255;
        } else if (steps == 1) {
            for (int k = 0; k < 2; ++k)
                if (hidden[k] >= 0)
                    skeleton[cy + side_dy[hidden[k]]][cx + side_dx[hidden[k]]] = side_value[hidden[k]];
            hidden[0] = hidden[1] = -1;
        }
        ++steps;
    }
    // A branch that ends before its second move gives the hidden pixels back.
    for (int k = 0; k < 2; ++k)
        if (hidden[k] >= 0)
            skeleton[cy + side_dy[hidden[k]]][cx + side_dx[hidden[k]]] = side_value[hidden[k]];
    *stop_x = x;
    *stop_y = y;
    return steps;
}

int bifurcation_direction_from_branches(int b0, int b1, int b2)
{
    // Pairs in a fixed order; a later pair takes over the closest only when
    // strictly closer.
    const int p[3] = {b2, b1, b2};
    const int q[3] = {b1, b0, b0};
    int closest = 0, smallest = 121, largest = -1;
    for (int k = 0; k < 3; ++k) {
        int d = direction_difference(p[k], q[k]);
        if (d < smallest) {
            smallest = d;
            closest = k;
        }
        if (d > largest)
            largest = d;
    }
    if (smallest == 0 || largest < BRANCH_MIN_SPREAD)
        return MARK_SHORT;

    // Circular mean of the closest pair, truncated.
    int a = p[closest], b = q[closest];
    int gap = a > b ? a - b : b - a;
    if (gap <= 120)
        return (a + b) / 2;
    int mean = (a > b ? a : b) + (240 - gap) / 2;
    return mean >= 240 ? mean - 240 : mean;
}

int trace_bifurcation_direction(int width, int height, AlgImage skeleton, int y, int x)
{
    SkeletonPoint list[3 * BRANCH_STEPS];
    int count = 0;
    int branch_dir[3];
    bool failed = false;
    // The centre is erased by the first branch and stays so, as do the
    // walked branches: each branch leaves through a neighbour not yet taken.
    for (int k = 0; k < 3 && !failed; ++k) {
        int stop_x, stop_y;
        int steps = walk_branch(width, height, skeleton, x, y, list, &count, &stop_x, &stop_y);
        if (steps < BRANCH_MIN_STEPS)
            failed = true;
        else
            branch_dir[k] = atan2_240(x, y, stop_x, stop_y);
    }
    redraw_points(skeleton, list, count);
    if (failed)
        return MARK_SHORT_BRANCH;
    return bifurcation_direction_from_branches(branch_dir[0], branch_dir[1], branch_dir[2]);
}

int orientation_deviation(int width, int height, AlgImage direction, int y, int x, int r)
{
    int o = direction[y][x] & ORIENTATION_BITS;
    if (o == UNDEFINED)
        return 0;
    int y0 = y - r < 0 ? 0 : y - r, y1 = y + r > height - 1 ? height - 1 : y + r;
    int x0 = x - r < 0 ? 0 : x - r, x1 = x + r > width - 1 ? width - 1 : x + r;
    int64_t sum = 0, count = 0;
    for (int v = y0; v <= y1; ++v)
        for (int u = x0; u <= x1; ++u) {
            int value = direction[v][u] & ORIENTATION_BITS;
            if (value == UNDEFINED)
                continue;
            sum += fold_half_turn(abs_diff(o, value));
            ++count;
        }
    return count ? (int)(sum * 255 / (count * 60)) : 0;
}

void detect_minutiae(int width, int height, AlgImage skeleton, AlgImage direction, AlgTemplate *minutiae)
{
    int count = 0;
    minutiae->minutia_count = 0;
    // Endings and bifurcations (crossing numbers 1 and 3) inside the
    // foreground, in raster order.
    const int end = width - SCAN_MARGIN;
    for (int y = SCAN_MARGIN; y < height - SCAN_MARGIN; ++y) {
        for (int x = SCAN_MARGIN;
             (x = next_ring_candidate(skeleton, direction, width, y, x, end, 1u << 1 | 1u << 3)) < end; ++x) {
            int c = crossing_number(skeleton, y, x);
            // Beyond the capacity the scan runs on but stores nothing (the
            // walks would leave the skeleton as it is, so they are skipped).
            if ((c == 1 || c == 3) && count >= ALG_MAX_MINUTIAE)
                continue;
            int type, dir;
            if (c == 1) {
                type = 0;
                dir = trace_ending_direction(width, height, skeleton, y, x);
            } else if (c == 3) {
                type = 1;
                dir = trace_bifurcation_direction(width, height, skeleton, y, x);
            } else {
                continue;
            }
            minutiae->minutia_x[count] = x;
            minutiae->minutia_y[count] = y;
            minutiae->minutia_dir[count] = dir;
            minutiae->minutia_type[count] = type;
            minutiae->minutia_dev[count] =
                orientation_deviation(width, height, direction, y, x, DEVIATION_RADIUS);
            minutiae->minutia_count = ++count;
        }
    }
}
