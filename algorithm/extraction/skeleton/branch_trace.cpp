// Branch tracing for the skeleton repair: follows the (up to) three
// branches of a bifurcation for at most 30 pixels each, records their
// pixels, how each ended and its direction, and classifies the fork by the
// angles between the branches. Also the straight ridge line that the repair
// draws.
#include "extraction/extract_stages.h"
#include "extraction/line_stepper.h"

enum {
    TRACE_MARGIN = 2, // tracing stops this close to an image edge
    NO_ANGLE = 255
};

// 1 when (x, y) is point 2 or later of one of the branches traced before
// branch `current`. Those points are all erased except each branch's last
// one, so a ridge pixel can only be a last point; only an erased pixel
// (the start, or a walk that could not move) needs the full search.
static int runs_into_earlier_branch(const BranchTrace *trace, AlgImage skeleton, int current, int x, int y)
{
    int ridge = skeleton[y][x] == 0;
    for (int i = 0; i < current; ++i) {
        int count = trace->branch[i].point_count;
        for (int k = ridge ? count - 1 : 2; k < count; ++k)
            if (k >= 2 && trace->branch[i].point_x[k] == x && trace->branch[i].point_y[k] == y)
                return 1;
    }
    return 0;
}

static int end_kind_of(int transitions)
{
    if (transitions == 0)
        return BRANCH_END_ENDING;
    return transitions == 2 ? BRANCH_END_JUNCTION : BRANCH_END_CROSSING;
}

void trace_branches(AlgImage skeleton, int width, int height, int x, int y, BranchTrace *trace, int keep)
{
    trace->start_x = x;
    trace->start_y = y;
    trace->branch_count = 3;
    for (int i = 0; i < 3; ++i) {
        trace->branch[i].point_count = 0;
        trace->branch[i].end_kind = BRANCH_END_ENDING;
        trace->branch[i].branch_dir = 0;
    }

    for (int i = 0; i < 3 && trace->branch_count == 3; ++i) {
        int cx = x, cy = y;
        int kind = BRANCH_END_FULL;
        // Side neighbours of the start set aside for the second step.
        int aside_count = 0, aside_x[2] = {0, 0}, aside_y[2] = {0, 0};
        uint8_t aside_value[2] = {0, 0};

        for (int j = 0; j < BRANCH_POINTS; ++j) {
            if (cx < TRACE_MARGIN || cy < TRACE_MARGIN || cx > width - 1 - TRACE_MARGIN ||
                cy > height - 1 - TRACE_MARGIN) {
                kind = BRANCH_END_MARGIN;
                break;
            }
            int nx, ny;
            int transitions = ridge_ring_step(skeleton, cx, cy, &nx, &ny);
            if (transitions == 0 && j == 0) {
                trace->branch_count = i; // the start has no ridge neighbour left
                break;
            }
            trace->branch[i].point_x[j] = cx;
            trace->branch[i].point_y[j] = cy;
            trace->branch[i].point_count = j + 1;
            if (runs_into_earlier_branch(trace, skeleton, i, cx, cy)) {
                skeleton[cy][cx] = 255;
                kind = BRANCH_END_JUNCTION;
                break;
            }
            if (j >= 2 && transitions != 1) {
                kind = end_kind_of(transitions); // the last point stays ridge
                break;
            }
            // Two adjacent ridge side neighbours of the start: the first step
            // takes one of them, and the other would draw the second step
            // straight back beside the start, so both pixels across the
            // move are set aside for that step.
            int side_pair = 0;
            if (j == 0) {
                int n = skeleton[cy - 1][cx] == 0, e = skeleton[cy][cx + 1] == 0;
                int s = skeleton[cy + 1][cx] == 0, w = skeleton[cy][cx - 1] == 0;
                side_pair = (n && e) || (e && s) || (s && w) || (w && n);
            }
            skeleton[cy][cx] = 255;
            int px = cx, py = cy;
            cx = nx;
            cy = ny;
            if (side_pair) {
                if (cx == px && cy != py) { // vertical move: W and E
                    aside_x[0] = px - 1, aside_y[0] = py;
                    aside_x[1] = px + 1, aside_y[1] = py;
                    aside_count = 2;
                } else if (cy == py && cx != px) { // horizontal move: N and S
                    aside_x[0] = px, aside_y[0] = py - 1;
                    aside_x[1] = px, aside_y[1] = py + 1;
                    aside_count = 2;
                }
                for (int k = 0; k < aside_count; ++k) {
                    aside_value[k] = skeleton[aside_y[k]][aside_x[k]];
                    skeleton[aside_y[k]][aside_x[k]] = 255;
                }
            }
            if (j == 1) {
                for (int k = 0; k < aside_count; ++k)
                    skeleton[aside_y[k]][aside_x[k]] = aside_value[k];
                aside_count = 0;
            }
        }
        for (int k = 0; k < aside_count; ++k) // the branch ended before its second move
            skeleton[aside_y[k]][aside_x[k]] = aside_value[k];
        if (i < trace->branch_count)
            trace->branch[i].end_kind = kind;
    }

    uint8_t value = keep ? 0 : 255;
    for (int i = 0; i < trace->branch_count; ++i)
        for (int k = 0; k < trace->branch[i].point_count; ++k)
            skeleton[trace->branch[i].point_y[k]][trace->branch[i].point_x[k]] = value;

    for (int i = 0; i < trace->branch_count; ++i) {
        int last = trace->branch[i].point_count - 1;
        trace->branch[i].branch_dir =
            last < 0 ? atan2_240(x, y, x, y)
                     : atan2_240(x, y, trace->branch[i].point_x[last], trace->branch[i].point_y[last]);
    }
    if (trace->branch_count == 3) {
        trace->angle01 = direction_difference(trace->branch[0].branch_dir, trace->branch[1].branch_dir);
        trace->angle12 = direction_difference(trace->branch[1].branch_dir, trace->branch[2].branch_dir);
        trace->angle02 = direction_difference(trace->branch[0].branch_dir, trace->branch[2].branch_dir);
    } else {
        trace->angle01 = trace->angle12 = trace->angle02 = NO_ANGLE;
    }
}

int classify_branch_angles(const BranchTrace *trace)
{
    const int angle[3] = {trace->angle01, trace->angle12, trace->angle02};
    // The two angles other than angle m: (1, 2) for m = 0, (0, 2) for 1, (0, 1) for 2.
    static const int8_t OTHERS[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    int m = 0;
    for (int k = 1; k < 3; ++k)
        if (angle[k] > angle[m])
            m = k;
    int p = angle[OTHERS[m][0]], q = angle[OTHERS[m][1]];
    if (angle[m] > 110 && p > 50 && p < 70 && q > 50 && q < 70)
        return 1; // a straight pass with a side branch at about a right angle
    if (angle[m] > 93 && p > 30 && p < 93 && q > 30 && q < 93)
        return 2;
    return -1;
}

void draw_ridge_line(int x0, int y0, int x1, int y1, AlgImage skeleton)
{
    if (x0 == x1 && y0 == y1)
        return;
    skeleton[y1][x1] = 0;
    LineStepper line;
    line_begin(&line, x0, y0, x1, y1);
    for (; line_more(&line); line_advance(&line))
        skeleton[line.y][line.x] = 0;
}
