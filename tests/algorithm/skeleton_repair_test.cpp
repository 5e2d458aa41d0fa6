// Skeleton repair at bifurcations: loops, triangles and bridges on small
// drawn skeletons placed 21 pixels or more inside a larger image, the
// branch tracing and fork classes it decides by, and the ridge line it
// draws.
#include "extraction/extract_stages.h"

#include "ascii_image.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xq::test::AsciiImage;
using Lines = std::vector<std::string>;

// The tests' coordinates lean on this size: ridges run out to x = 79, and with H = 50 the rows on
// which a repair may start are 21 to 28.
const int W = 80, H = 50;

// The picture placed at (ox, oy) in a blank W x H image. Ridge pixels on
// the picture's left or right edge go on as horizontal lines to the image's
// edge, those on its top or bottom edge as vertical lines, so that branches
// leaving the picture are long.
AsciiImage placed(const Lines &picture, int ox, int oy)
{
    // 255 is blank and 0 is ridge, so only the picture's ridge pixels have to be copied.
    AsciiImage image(W, H, 255);
    const int pw = (int)picture[0].size(), ph = (int)picture.size();
    AsciiImage art(picture);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            if (art.at(x, y) != 0)
                continue;
            image.at(ox + x, oy + y) = 0;
            // The four edge tests are independent, so a ridge pixel in a corner of the picture
            // would get both a horizontal and a vertical line. With ox = 30 and a picture 21 wide,
            // a ridge pixel at x = 0 fills columns 0 to 29 and one at x = 20 fills columns 51 to
            // 79.
            if (x == 0)
                for (int i = 0; i < ox; ++i)
                    image.at(i, oy + y) = 0;
            if (x == pw - 1)
                for (int i = ox + pw; i < W; ++i)
                    image.at(i, oy + y) = 0;
            if (y == 0)
                for (int i = 0; i < oy; ++i)
                    image.at(ox + x, i) = 0;
            if (y == ph - 1)
                for (int i = oy + ph; i < H; ++i)
                    image.at(ox + x, i) = 0;
        }
    return image;
}

// The rectangle must lie inside the image, since rows are taken by index and cut with substr.
Lines crop(const AsciiImage &image, int ox, int oy, int w, int h)
{
    Lines all = image.lines(), out;
    for (int y = 0; y < h; ++y)
        out.push_back(all[oy + y].substr(ox, w));
    return out;
}

// Runs the sweep on the picture placed at (ox, oy), with the pixels drawn
// 'o' in `outside` (picture coordinates) marked outside the foreground, and
// checks the picture area against `expected` and the rest of the image
// against the placed expectation.
void expect_repair(const Lines &picture, const Lines &expected, int ox, int oy,
                   const Lines &outside = {})
{
    AsciiImage skeleton = placed(picture, ox, oy);
    // The value 17 has the 0x80 bit clear, so every pixel counts as foreground until `outside`
    // sets that bit.
    AsciiImage direction(W, H, 17);
    // The bounds come from `outside` itself, so it may have fewer rows than the picture, and the
    // default empty list marks nothing.
    for (int y = 0; y < (int)outside.size(); ++y)
        for (int x = 0; x < (int)outside[y].size(); ++x)
            if (outside[y][x] == 'o')
                direction.at(ox + x, oy + y) = 0x80 | 17;
    repair_bifurcations(W, H, skeleton.rows(), direction.rows());
    const int pw = (int)picture[0].size(), ph = (int)picture.size();
    // The picture area is compared on its own first because a failure there prints as a small
    // drawing. The second check covers the whole image, and it works only if `expected` keeps the
    // picture's edge pixels, from which placed() draws the long lines again.
    EXPECT_EQ(crop(skeleton, ox, oy, pw, ph), expected);
    EXPECT_EQ(skeleton.lines(), placed(expected, ox, oy).lines()) << "outside the picture";
}

// Two parallel ridges ten rows apart joined by a link from P = (8, 1) to
// Q = (13, 11) at about 60 degrees to them.
const Lines LINK_60 = {
    ".....................",
    "#####################",
    "........#............",
    ".........#...........",
    ".........#...........",
    "..........#..........",
    "..........#..........",
    "...........#.........",
    "............#........",
    "............#........",
    ".............#.......",
    "#####################",
    ".....................",
};
// P and Q belong to the ridges and stay; only the nine link pixels on rows 2 to 10 go, which
// leaves both ridges unbroken.
const Lines LINK_REMOVED = {
    ".....................",
    "#####################",
    ".....................",
    ".....................",
    ".....................",
    ".....................",
    ".....................",
    ".....................",
    ".....................",
    ".....................",
    ".....................",
    "#####################",
    ".....................",
};
// The link has the same nine inner pixels as LINK_60 but runs straight down column 8, so the angle
// and not the length makes the difference.
const Lines LINK_90 = {
    ".....................",
    "#####################",
    "........#............",
    "........#............",
    "........#............",
    "........#............",
    "........#............",
    "........#............",
    "........#............",
    "........#............",
    "........#............",
    "#####################",
    ".....................",
};

// A ridge that splits at P = (10, 5) and joins again at R = (18, 5).
const Lines LOOP = {
    "..............................",
    "..............................",
    "..............................",
    "............#####.............",
    "...........#.....#............",
    "###########.......############",
    "...........#.....#............",
    "............#####.............",
    "..............................",
    "..............................",
};
// The seven pixels between P and R on rows 3 and 4 are gone, while P and R stay as part of the
// ridge that now follows the lower arm.
const Lines LOOP_UPPER_REMOVED = {
    "..............................",
    "..............................",
    "..............................",
    "..............................",
    "..............................",
    "###########.......############",
    "...........#.....#............",
    "............#####.............",
    "..............................",
    "..............................",
};
// The mirror case: the seven pixels on rows 6 and 7 are gone and the ridge follows the upper arm.
const Lines LOOP_LOWER_REMOVED = {
    "..............................",
    "..............................",
    "..............................",
    "............#####.............",
    "...........#.....#............",
    "###########.......############",
    "..............................",
    "..............................",
    "..............................",
    "..............................",
};

TEST(skeleton_repair_test, bridge_at_60_degrees_is_removed)
{
    // At this offset P lies at (38, 21), on the first row that may hold a start, and Q at (43,
    // 31), below the last such row, 28. The link is therefore judged from P alone.
    expect_repair(LINK_60, LINK_REMOVED, 30, 20);
}

TEST(skeleton_repair_test, link_at_right_angles_stays)
{
    // A link straight down makes angles of 60, 60 and 120 units of 1.5 degrees at P, a set that
    // classify_branch_angles puts in class 1. The slanted link gives 42, 78 and 120, which is
    // class 2.
    expect_repair(LINK_90, LINK_90, 30, 20);
}

TEST(skeleton_repair_test, loop_loses_its_first_arm_when_both_are_equal)
{
    // Both arms have seven pixels between P and R, so length cannot decide and the order of
    // tracing does. P is met first in the sweep, and from there the upper arm is traced before the
    // lower one.
    expect_repair(LOOP, LOOP_UPPER_REMOVED, 21, 20);
}

TEST(skeleton_repair_test, loop_loses_its_longer_arm)
{
    // The lower arm has nine pixels between the bifurcations, two on each side and five at the
    // bottom, against seven in the upper arm. It is traced second from P, so its removal shows
    // that length goes before tracing order.
    static const Lines LONGER_LOWER = {
        "..............................",
        "..............................",
        "..............................",
        "............#####.............",
        "...........#.....#............",
        "###########.......############",
        "...........#......#...........",
        "............#.....#...........",
        ".............#####............",
        "..............................",
    };
    static const Lines EXPECTED = {
        "..............................",
        "..............................",
        "..............................",
        "............#####.............",
        "...........#.....#............",
        "###########.......############",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
    };
    expect_repair(LONGER_LOWER, EXPECTED, 21, 20);
}

TEST(skeleton_repair_test, small_triangle_becomes_three_lines_from_its_centroid)
{
    // Corners (10, 3), (6, 7) and (14, 7); centroid (30 / 3, 17 / 3) = (10, 5).
    static const Lines TRIANGLE = {
        "..........#..........",
        "..........#..........",
        "..........#..........",
        "..........#..........",
        ".........#.#.........",
        "........#...#........",
        ".......#.....#.......",
        "#######.......#######",
        ".......#######.......",
        ".....................",
    };
    // The sides are erased and each corner is joined to (10, 5). From (6, 7) the line passes (7,
    // 6), (8, 6) and (9, 5); from (14, 7) it passes (13, 6), (12, 6) and (11, 5); from (10, 3) it
    // goes straight down through (10, 4). The centroid's y is 17 / 3 cut to 5, and rounding to 6
    // would give another picture.
    static const Lines EXPECTED = {
        "..........#..........",
        "..........#..........",
        "..........#..........",
        "..........#..........",
        "..........#..........",
        ".........###.........",
        ".......##...##.......",
        "#######.......#######",
        ".....................",
        ".....................",
    };
    expect_repair(TRIANGLE, EXPECTED, 30, 20);
}

TEST(skeleton_repair_test, stem_of_a_shallow_crossing_loses_its_inner_pixels)
{
    // Two ridges that cross at a small angle thin to a short shared stem, here (10, 5) to (14, 5),
    // with two branches leaving each end at about one row in three columns.
    static const Lines CROSSING = {
        ".........................",
        "#.......................#",
        ".###.................###.",
        "....###...........###....",
        ".......###.....###.......",
        "..........#####..........",
        ".......###.....###.......",
        "....###...........###....",
        ".###.................###.",
        "#.......................#",
        ".........................",
    };
    // Only the inner pixels (11, 5) to (13, 5) go. The stem's end pixels stay, so each still joins
    // the two branches on its side into one bent ridge.
    static const Lines EXPECTED = {
        ".........................",
        "#.......................#",
        ".###.................###.",
        "....###...........###....",
        ".......###.....###.......",
        "..........#...#..........",
        ".......###.....###.......",
        "....###...........###....",
        ".###.................###.",
        "#.......................#",
        ".........................",
    };
    expect_repair(CROSSING, EXPECTED, 28, 20);
}

TEST(skeleton_repair_test, skeleton_without_junction_ends_is_unchanged)
{
    // The bifurcation at (10, 1) has a spur of four pixels that stops at a free end, and the two
    // short pieces on row 7 touch nothing. No branch from the bifurcation runs into another one,
    // so there is no loop or bridge to remove.
    static const Lines PLAIN = {
        ".....................",
        "#####################",
        "..........#..........",
        "..........#..........",
        "..........#..........",
        "..........#..........",
        ".....................",
        "...######...###......",
        ".....................",
    };
    // Here the fork at (8, 3) has three branches that all leave the picture, so none is short.
    static const Lines Y_FORK = {
        "...........#.........",
        "..........#..........",
        ".........#...........",
        "#########............",
        ".........#...........",
        "..........#..........",
        "...........#.........",
    };
    expect_repair(PLAIN, PLAIN, 30, 20);
    expect_repair(Y_FORK, Y_FORK, 30, 21);
}

TEST(skeleton_repair_test, starts_lie_21_pixels_inside)
{
    // Both bifurcations of the loop on row 20 (or on row H - 21): none of
    // them is a start. On row 21 the loop is repaired.
    expect_repair(LOOP, LOOP, 21, 20 - 5);
    // The bifurcations are on row 5 of the picture, hence the - 5. With H = 50 this puts them on
    // row 29, one too low, while the last call below puts them on row 28, where the repair
    // happens.
    expect_repair(LOOP, LOOP, 21, H - 21 - 5);
    expect_repair(LOOP, LOOP_UPPER_REMOVED, 21, 21 - 5);
    expect_repair(LOOP, LOOP_UPPER_REMOVED, 21, H - 22 - 5);
}

TEST(skeleton_repair_test, starts_outside_the_foreground_are_skipped)
{
    static const Lines BOTH_OUTSIDE = {
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..........o.......o...........",
    };
    // The mark keeps P from being a start, but a trace from R may still end there, so the loop is
    // repaired all the same.
    static const Lines P_OUTSIDE = {
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..........o...................",
    };
    expect_repair(LOOP, LOOP, 21, 20, BOTH_OUTSIDE);
    // From R the loop is traced the other way round: the lower arm is the
    // pair's first branch there.
    expect_repair(LOOP, LOOP_LOWER_REMOVED, 21, 20, P_OUTSIDE);
}

TEST(skeleton_repair_test, trace_records_branches_and_keep_restores)
{
    AsciiImage skeleton = placed(LINK_60, 30, 20);
    const AsciiImage before = skeleton;
    BranchTrace trace;
    // The last argument is the keep flag: with 1 the erased pixels are put back after the trace,
    // which the comparison with the copy checks.
    trace_branches(skeleton.rows(), W, H, 38, 21, &trace, 1);
    EXPECT_EQ(skeleton.lines(), before.lines());
    EXPECT_EQ(trace.start_x, 38);
    EXPECT_EQ(trace.start_y, 21);
    ASSERT_EQ(trace.branch_count, 3);
    // Counts include the start pixel. The ridge goes on to both image edges, but a branch is full
    // at 30 points: 38 + 29 = 67 to the east and 38 - 29 = 9 to the west. The link has 11 points,
    // P and Q among them. Directions are in units of 1.5 degrees from east, growing downwards, so
    // west is 120; the link goes 5 right and 10 down, about 63 degrees, or 42 units.
    static const struct { int count, kind, dir, last_x, last_y; } BRANCHES[3] = {
        {30, BRANCH_END_FULL, 0, 67, 21},     // east along the upper ridge
        {11, BRANCH_END_JUNCTION, 42, 43, 31}, // down the link to Q
        {30, BRANCH_END_FULL, 120, 9, 21},    // west along the upper ridge
    };
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        const auto &branch = trace.branch[b];
        EXPECT_EQ(branch.point_count, BRANCHES[b].count);
        EXPECT_EQ(branch.end_kind, BRANCHES[b].kind);
        EXPECT_EQ(branch.branch_dir, BRANCHES[b].dir);
        EXPECT_EQ(branch.point_x[0], 38);
        EXPECT_EQ(branch.point_y[0], 21);
        EXPECT_EQ(branch.point_x[branch.point_count - 1], BRANCHES[b].last_x);
        EXPECT_EQ(branch.point_y[branch.point_count - 1], BRANCHES[b].last_y);
    }
    // Each angle is the difference of two branch directions: 42 - 0, 120 - 42 and 120 - 0.
    EXPECT_EQ(trace.angle01, 42);
    EXPECT_EQ(trace.angle12, 78);
    EXPECT_EQ(trace.angle02, 120);
    EXPECT_EQ(classify_branch_angles(&trace), 2);

    // keep 0 leaves every recorded pixel erased, and nothing else.
    trace_branches(skeleton.rows(), W, H, 38, 21, &trace, 0);
    // The expectation is built from the recorded points themselves. The start is in all three
    // branches and is simply blanked three times, and Q is blanked as the last point of the link.
    AsciiImage expected = before;
    for (int b = 0; b < 3; ++b)
        for (int k = 0; k < trace.branch[b].point_count; ++k)
            expected.at(trace.branch[b].point_x[k], trace.branch[b].point_y[k]) = 255;
    EXPECT_EQ(skeleton.lines(), expected.lines());
}

TEST(skeleton_repair_test, trace_sets_the_side_neighbour_aside_for_the_second_step)
{
    // P = (40, 25) with ridge N, E and S. The branch north turns north-west
    // at its second step; the start's E neighbour (the SE of that step's
    // pixel, which the step preference would take before NW) is set aside
    // for that step.
    AsciiImage skeleton(W, H, 255);
    skeleton.at(40, 24) = 0;
    // The diagonal runs from (39, 23) to (21, 5), which is 19 pixels. With the start and (40, 24)
    // the north branch has 21 points and stops at a free end, well short of both the 30-point
    // limit and the image edge.
    for (int i = 1; i < 20; ++i)
        skeleton.at(40 - i, 24 - i) = 0;
    for (int x = 41; x < W; ++x)
        skeleton.at(x, 25) = 0;
    for (int y = 26; y < H; ++y)
        skeleton.at(40, y) = 0;
    skeleton.at(40, 25) = 0;
    const AsciiImage before = skeleton;
    // crossing_number takes the row first and then the column, while trace_branches takes x before
    // y. The check makes sure that the drawing really is a bifurcation before it is traced.
    ASSERT_EQ(crossing_number(skeleton.rows(), 25, 40), 3);
    BranchTrace trace;
    trace_branches(skeleton.rows(), W, H, 40, 25, &trace, 1);
    EXPECT_EQ(skeleton.lines(), before.lines()) << "the set-aside pixel is given back";
    ASSERT_EQ(trace.branch_count, 3);
    EXPECT_EQ(trace.branch[0].point_x[1], 40);
    EXPECT_EQ(trace.branch[0].point_y[1], 24);
    // From (40, 24) the step must go to (39, 23). Had (41, 25) been left in place, the branch
    // would have turned onto the east ridge there.
    EXPECT_EQ(trace.branch[0].point_x[2], 39);
    EXPECT_EQ(trace.branch[0].point_y[2], 23);
    EXPECT_EQ(trace.branch[0].point_count, 21);
    EXPECT_EQ(trace.branch[0].end_kind, BRANCH_END_ENDING);
    // The east branch begins with the very pixel that was set aside, so it has to be given back
    // before this branch is traced and not just at the end.
    EXPECT_EQ(trace.branch[1].point_x[1], 41) << "east";
    EXPECT_EQ(trace.branch[2].point_y[1], 26) << "south";
}

TEST(skeleton_repair_test, trace_from_a_pixel_without_neighbours_has_no_branches)
{
    AsciiImage skeleton(W, H, 255);
    skeleton.at(30, 30) = 0;
    BranchTrace trace;
    trace_branches(skeleton.rows(), W, H, 30, 30, &trace, 1);
    EXPECT_EQ(trace.branch_count, 0);
    // With fewer branches than an angle needs, the value is 255, which the fork class test below
    // expects to give -1.
    EXPECT_EQ(trace.angle01, 255);
    EXPECT_EQ(trace.angle12, 255);
    EXPECT_EQ(trace.angle02, 255);
    // The start pixel must survive even though no branch recorded it.
    EXPECT_EQ(skeleton.at(30, 30), 0);
}

TEST(skeleton_repair_test, trace_stops_two_pixels_from_the_edge)
{
    AsciiImage skeleton(W, H, 255);
    for (int x = 0; x < 10; ++x)
        skeleton.at(x, 5) = 0;
    BranchTrace trace;
    trace_branches(skeleton.rows(), W, H, 9, 5, &trace, 1);
    // Asserted, not just expected, because the lines below read the first branch.
    ASSERT_GE(trace.branch_count, 1);
    // The ridge goes on to x = 0, but the trace ends at x = 2 with an end kind of its own, so a
    // cut-off branch is not taken for a free end.
    EXPECT_EQ(trace.branch[0].point_count, 8); // x = 9 .. 2
    EXPECT_EQ(trace.branch[0].point_x[7], 2);
    EXPECT_EQ(trace.branch[0].end_kind, BRANCH_END_MARGIN);
}

TEST(skeleton_repair_test, fork_classes_from_the_three_angles)
{
    // The first, fourth and fifth rows move the 120 through all three places, so the class does
    // not depend on branch order. Other rows sit on either side of a limit: a largest angle of 111
    // gives class 1 and 110 class 2, 94 still gives 2 and 93 gives -1; among the smaller angles 51
    // passes for class 1 and 50 does not, 31 passes for class 2 and 30 does not.
    static const struct { int a01, a12, a02, expected; } CASES[] = {
        {120, 60, 60, 1}, {100, 70, 70, 2}, {90, 80, 70, -1}, {60, 120, 60, 1},
        {60, 60, 120, 1}, {111, 51, 69, 1}, {110, 60, 60, 2}, {120, 50, 60, 2},
        {94, 31, 92, 2},  {93, 60, 60, -1}, {120, 30, 90, -1}, {255, 255, 255, -1},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::Message() << c.a01 << "," << c.a12 << "," << c.a02);
        // The points stay zero, so the result can come only from the branch count and the three
        // angles set here.
        BranchTrace trace = {};
        trace.branch_count = 3;
        trace.angle01 = c.a01;
        trace.angle12 = c.a12;
        trace.angle02 = c.a02;
        EXPECT_EQ(classify_branch_angles(&trace), c.expected);
    }
}

TEST(skeleton_repair_test, ridge_line_steps_with_its_error_term)
{
    // In the first case the ideal line is exactly half a row down at x = 2 and stays on row 0; at
    // x = 3 it is three quarters down and steps to row 1. In the y-major case the column changes
    // at y = 2, where the line is two thirds across. Both end pixels are drawn, except that equal
    // ends leave even the single pixel blank.
    static const struct { const char *label; int x0, y0, x1, y1; Lines expected; } CASES[] = {
        {"worked example (0,0) to (4,1)", 0, 0, 4, 1, {"###..", "...##", ".....", "....."}},
        {"equal ends draw nothing", 2, 2, 2, 2, {".....", ".....", ".....", "....."}},
        {"y-major, both ends", 1, 0, 0, 3, {".#...", ".#...", "#....", "#...."}},
        {"backwards", 4, 3, 0, 3, {".....", ".....", ".....", "#####"}},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage image(5, 4, 255);
        draw_ridge_line(c.x0, c.y0, c.x1, c.y1, image.rows());
        EXPECT_EQ(image.lines(), c.expected);
    }
}

TEST(skeleton_repair_test, traces_restore_and_sweeps_stay_binary_on_thinned_blobs)
{
    // The fixed seed keeps the pictures the same from run to run, so a failing start can be traced
    // again.
    xq::test::Rng rng(99);
    for (int round = 0; round < 20; ++round) {
        AsciiImage image(W, H, 255);
        // Each of the 12 strokes drags a square brush of side 2r + 1, 3 to 9 pixels, along a line.
        // The overlaps give thinning many irregular junctions.
        for (int s = 0; s < 12; ++s) {
            int cx = rng.uniform(0, W - 1), cy = rng.uniform(0, H - 1), r = rng.uniform(1, 4);
            int ex = cx + rng.uniform(-30, 30), ey = cy + rng.uniform(-30, 30);
            for (int i = 0; i <= 60; ++i) {
                // i = 0 gives the centre and i = 60 the far end. A stroke spans at most 30 pixels
                // on either axis, so a step moves the brush half a pixel on average and leaves no
                // gaps. The far end may lie outside the image, hence the bounds test below.
                int px = cx + (ex - cx) * i / 60, py = cy + (ey - cy) * i / 60;
                for (int y = py - r; y <= py + r; ++y)
                    for (int x = px - r; x <= px + r; ++x)
                        if (x >= 0 && y >= 0 && x < W && y < H)
                            image.at(x, y) = 0;
            }
        }
        ASSERT_EQ(thin_ridges(W, H, image.rows(), 12), ALG_OK);
        // This copy is the reference both for the traces, which must change nothing, and for the
        // frame check after the sweeps.
        const AsciiImage thinned = image;
        // The starts go much closer to the edge than the sweep's own 21 pixels, down to the
        // two-pixel margin at which a trace stops.
        for (int y = 2; y < H - 2; ++y)
            for (int x = 2; x < W - 2; ++x)
                if (crossing_number(image.rows(), y, x) == 3) {
                    BranchTrace trace;
                    trace_branches(image.rows(), W, H, x, y, &trace, 1);
                    // An assertion ends the test at the first difference, since later traces would
                    // start from an already damaged skeleton.
                    ASSERT_EQ(image.lines(), thinned.lines()) << "trace from " << x << "," << y;
                }
        // Direction 0 has the 0x80 bit clear, so no start is skipped as outside the foreground.
        AsciiImage direction(W, H, 0);
        // Gaps are bridged before the repair, so the repair also meets junctions made by the new
        // ridge pixels.
        bridge_ridge_gaps(W, H, image.rows(), direction.rows());
        repair_bifurcations(W, H, image.rows(), direction.rows());
        Lines lines = image.lines(), before = thinned.lines();
        for (int y = 0; y < H; ++y) {
            // This is the binary check: a '?' in a row stands for a pixel that is neither ridge
            // nor blank, such as a mark left behind by a sweep.
            ASSERT_EQ(lines[y].find('?'), std::string::npos);
            // Neither sweep may write on the outermost pixels: the top and bottom rows are
            // compared whole, the others only at their first and last pixel.
            if (y == 0 || y == H - 1) {
                EXPECT_EQ(lines[y], before[y]) << "frame row " << y;
            } else {
                EXPECT_EQ(lines[y][0], before[y][0]);
                EXPECT_EQ(lines[y][W - 1], before[y][W - 1]);
            }
        }
    }
}

} // namespace
