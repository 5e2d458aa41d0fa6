// Skeleton repair at bifurcations: removes the small structures thinning
// leaves that would each give false bifurcations: a short loop where a ridge
// splits and joins again, a small triangle between neighbouring
// bifurcations, and a short bridge between two parallel ridges or two ridges
// crossing at a shallow angle. Works in place on the skeleton, after gap
// bridging and before minutiae detection; reads only the foreground bit of
// the direction image.
#include "extraction/extract_stages.h"

enum {
    REPAIR_EDGE = 21,       // repair starts lie this far inside the image
    SHORT_BRANCH = 10,      // points; a triangle needs two short branches at the start
    BRIDGE_MAX_POINTS = 14, // first bridge form: fewer than 15 points
    STEM_MAX_POINTS = 5,    // second bridge form: the stem of a shallow crossing
    STEM_MAX_SPREAD = 40,   // 60 degrees between the branches at each end of the stem
    FORK_WIDE = 2           // classify_branch_angles: the fork of a bridge end
};

// The two other branches of branch b (and of branch cb of the second trace).
static const int8_t OTHER_BRANCHES[3][2] = {{1, 2}, {0, 2}, {0, 1}};

static void set_points(AlgImage skeleton, const BranchTrace *trace, int b, int first, int end, uint8_t value)
{
    for (int k = first; k < end; ++k)
        skeleton[trace->branch[b].point_y[k]][trace->branch[b].point_x[k]] = value;
}

static void set_branch(AlgImage skeleton, const BranchTrace *trace, int b, uint8_t value)
{
    set_points(skeleton, trace, b, 0, trace->branch[b].point_count, value);
}

static void redraw_trace(AlgImage skeleton, const BranchTrace *trace)
{
    for (int b = 0; b < trace->branch_count; ++b)
        set_branch(skeleton, trace, b, 0);
}

static int last_x(const BranchTrace *trace, int b)
{
    return trace->branch[b].point_x[trace->branch[b].point_count - 1];
}

static int last_y(const BranchTrace *trace, int b)
{
    return trace->branch[b].point_y[trace->branch[b].point_count - 1];
}

static int same_last_point(const BranchTrace *s, int i, const BranchTrace *t, int j)
{
    return s->branch[i].point_count > 0 && t->branch[j].point_count > 0 && last_x(s, i) == last_x(t, j) &&
           last_y(s, i) == last_y(t, j);
}

// The first branch of trace that holds (x, y); 0 when none does.
static int branch_holding(const BranchTrace *trace, int x, int y)
{
    for (int c = 0; c < trace->branch_count; ++c)
        for (int k = 0; k < trace->branch[c].point_count; ++k)
            if (trace->branch[c].point_x[k] == x && trace->branch[c].point_y[k] == y)
                return c;
    return 0;
}

// Two branches ending at the same pixel form a loop: the longer arm goes
// (the pair's first on equal lengths), the others are drawn back, which
// restores the start and the common end. The last pair with a common end
// counts. Returns 1 when it removed one.
static int remove_loop(AlgImage skeleton, const BranchTrace *a)
{
    static const int8_t PAIRS[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    int pair = -1;
    for (int p = 0; p < 3; ++p)
        if (same_last_point(a, PAIRS[p][0], a, PAIRS[p][1]))
            pair = p;
    if (pair < 0)
        return 0;
    int i = PAIRS[pair][0], j = PAIRS[pair][1];
    int removed = a->branch[j].point_count > a->branch[i].point_count ? j : i;
    for (int b = 0; b < 3; ++b)
        if (b != removed)
            set_branch(skeleton, a, b, 0);
    return 1;
}

// Triangle: another branch o of the start and a branch c of the second
// bifurcation Q end at one pixel C. The three sides go; three straight lines
// from the (truncated) centroid to Q, C and the start replace them.
static int replace_triangle(AlgImage skeleton, const BranchTrace *a, int b, const BranchTrace *q)
{
    for (int n = 0; n < 2; ++n) {
        int o = OTHER_BRANCHES[b][n];
        for (int c = 0; c < 3; ++c) {
            if (!same_last_point(a, o, q, c))
                continue;
            set_branch(skeleton, a, b, 255);
            set_branch(skeleton, a, o, 255);
            set_branch(skeleton, q, c, 255);
            const int corner_x[3] = {q->start_x, last_x(a, o), a->start_x};
            const int corner_y[3] = {q->start_y, last_y(a, o), a->start_y};
            int cx = (corner_x[0] + corner_x[1] + corner_x[2]) / 3;
            int cy = (corner_y[0] + corner_y[1] + corner_y[2]) / 3;
            for (int k = 0; k < 3; ++k)
                draw_ridge_line(cx, cy, corner_x[k], corner_y[k], skeleton);
            return 1;
        }
    }
    return 0;
}

// After the bridge's pixels were erased: the starts of the start's other
// branches (which bring back the start) and the branches of Q that do not
// run back along the bridge (which bring back Q).
static void redraw_bridge_ends(AlgImage skeleton, const BranchTrace *a, int b, const BranchTrace *q, int cb)
{
    for (int n = 0; n < 2; ++n) {
        int o = OTHER_BRANCHES[b][n];
        int count = a->branch[o].point_count < 3 ? a->branch[o].point_count : 3;
        set_points(skeleton, a, o, 0, count, 0);
        set_branch(skeleton, q, OTHER_BRANCHES[cb][n], 0);
    }
}

void repair_bifurcation(int width, int height, AlgImage skeleton, int x, int y)
{
    if (crossing_number(skeleton, y, x) != 3)
        return;
    BranchTrace a;
    trace_branches(skeleton, width, height, x, y, &a, 0); // A's branches are now erased
    if (a.branch_count < 3) {
        redraw_trace(skeleton, &a);
        return;
    }
    int junctions = 0;
    for (int b = 0; b < 3; ++b)
        junctions += a.branch[b].end_kind == BRANCH_END_JUNCTION;
    if (junctions == 0) {
        redraw_trace(skeleton, &a);
        return;
    }
    if (remove_loop(skeleton, &a))
        return;
    redraw_trace(skeleton, &a); // the skeleton is as it was

    int short_branches = 0;
    for (int b = 0; b < 3; ++b)
        short_branches += a.branch[b].point_count <= SHORT_BRANCH;

    for (int b = 0; b < 3; ++b) {
        if (a.branch[b].end_kind != BRANCH_END_JUNCTION)
            continue;
        BranchTrace q; // from the second bifurcation Q, the last point of b
        trace_branches(skeleton, width, height, last_x(&a, b), last_y(&a, b), &q, 1);
        if (q.branch_count < 3)
            return;
        if (short_branches >= 2 && replace_triangle(skeleton, &a, b, &q))
            return;

        // cb: normally Q's branch that runs back along b to the start.
        int middle = a.branch[b].point_count / 2;
        int cb = branch_holding(&q, a.branch[b].point_x[middle], a.branch[b].point_y[middle]);
        int o1 = OTHER_BRANCHES[b][0], o2 = OTHER_BRANCHES[b][1];
        int q1 = OTHER_BRANCHES[cb][0], q2 = OTHER_BRANCHES[cb][1];

        if (a.branch[b].point_count <= BRIDGE_MAX_POINTS && classify_branch_angles(&a) == FORK_WIDE &&
            classify_branch_angles(&q) == FORK_WIDE) {
            set_branch(skeleton, &a, b, 255);
            redraw_bridge_ends(skeleton, &a, b, &q, cb);
            return;
        }
        if (a.branch[b].point_count <= STEM_MAX_POINTS &&
            direction_difference(a.branch[o1].branch_dir, a.branch[o2].branch_dir) <= STEM_MAX_SPREAD &&
            direction_difference(q.branch[q1].branch_dir, q.branch[q2].branch_dir) <= STEM_MAX_SPREAD) {
            set_points(skeleton, &a, b, 1, a.branch[b].point_count - 1, 255); // the start and Q stay
            redraw_bridge_ends(skeleton, &a, b, &q, cb);
            return;
        }
    }
}

void repair_bifurcations(int width, int height, AlgImage skeleton, AlgImage direction)
{
    // Only bifurcations (crossing number 3) inside the foreground start a
    // repair; the search for the next one reads the skeleton as the
    // previous repair left it.
    const int end = width - REPAIR_EDGE;
    for (int y = REPAIR_EDGE; y <= height - 1 - REPAIR_EDGE; ++y)
        for (int x = REPAIR_EDGE;
             (x = next_ring_candidate(skeleton, direction, width, y, x, end, 1u << 3)) < end; ++x)
            repair_bifurcation(width, height, skeleton, x, y);
}
