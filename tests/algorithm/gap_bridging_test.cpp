// Ridge gap bridging and the skeleton walks it shares with minutiae
// detection: crossing numbers, the search for the next ending or
// bifurcation, the free-path test, the ridge walk, and the joining of
// facing endings on small drawn skeletons.
#include "extraction/extract_stages.h"

#include "ascii_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using xq::test::AsciiImage;
using Lines = std::vector<std::string>;

// A direction image for a skeleton picture: every pixel inside the
// foreground except those drawn 'o' in the mask picture (if one is given).
AsciiImage direction_for(const AsciiImage &skeleton, const Lines &outside = {})
{
    // A clear top bit counts as foreground, so the zero fill puts the whole picture inside. A mask
    // may be shorter or narrower than the picture; what it does not cover stays inside.
    AsciiImage direction(skeleton.width(), skeleton.height(), 0);
    for (int y = 0; y < (int)outside.size(); ++y)
        for (int x = 0; x < (int)outside[y].size(); ++x)
            if (outside[y][x] == 'o')
                direction.at(x, y) = 0x80 | 30;
    return direction;
}

// Runs the bridging on a drawn picture and returns the picture it leaves behind. The skeleton is
// changed in place, so the result is read back from the same image that was passed in.
Lines bridged(const Lines &picture, const Lines &outside = {})
{
    AsciiImage skeleton(picture);
    AsciiImage direction = direction_for(skeleton, outside);
    // The copy must be taken before the call, otherwise the comparison below would hold an image
    // against itself.
    AsciiImage direction_before = direction;
    bridge_ridge_gaps(skeleton.width(), skeleton.height(), skeleton.rows(), direction.rows());
    EXPECT_EQ(direction.lines(), direction_before.lines()) << "the direction image is only read";
    return skeleton.lines();
}

// The crossing number counts the separate runs of ridge pixels on the ring of eight neighbours,
// not the ridge neighbours themselves. The line pixel (2,1) has three of them, but (3,1) and (3,2)
// touch on the ring and form one run, which with (1,1) makes 2.
TEST(gap_bridging_test, crossing_number_classifies_pixels)
{
    static const Lines PICTURE = {
        ".........", ".#####...", "...#.....", "...#...#.", ".........",
    };
    AsciiImage image(PICTURE);
    static const struct {
        const char *label;
        int x, y, expected;
    } CASES[] = {
        {"background", 1, 2, -1}, {"ending", 1, 1, 1},       {"line", 2, 1, 2},
        {"bifurcation", 3, 1, 3}, {"ending below", 3, 3, 1}, {"isolated", 7, 3, 0},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // The row comes before the column here, the reverse of at(x, y). next_ring_candidate takes
        // its start in the same order, while segment_meets_ridge and walk_ridge take x first.
        EXPECT_EQ(crossing_number(image.rows(), c.y, c.x), c.expected);
    }
    // Only steps from exactly 255 to exactly 0 count.
    image.at(2, 2) = 100;
    // The ring of (3,1) holds ridge at E, S and W. With 100 at SW, the way from S to W passes
    // through a value that is neither ridge nor background, so W adds nothing and only the runs at
    // E and S are counted.
    EXPECT_EQ(crossing_number(image.rows(), 1, 3), 2) << "100 to 0 is no transition";
    image.at(2, 2) = 0;
    // Now S, SW and W join into one run, and E is the other.
    EXPECT_EQ(crossing_number(image.rows(), 1, 3), 2) << "SW and S form one run";
}

// The search is compared with a plain pixel by pixel loop, so a faster way of scanning must return
// the same column for each start, end and set of wanted crossing numbers tried here.
TEST(gap_bridging_test, next_candidate_is_the_first_pixel_of_the_plain_rule)
{
    // Pixels of 0, 255 and other values, some outside the foreground (or
    // no direction image), on rows long enough for the sixteen-pixel search,
    // ends inside a group and the last columns.
    const int width = 53, height = 9;
    AsciiImage skeleton(width, height, 255), direction(width, height, 0);
    // A fixed seed draws the same picture on each run, so a failure can be repeated from its trace
    // message.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The upper half is used because the low bits of such a generator repeat after very few
        // steps: the lowest three have a period of at most 8, which the remainder by 8 below would
        // expose directly.
        return seed >> 16;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned r = next() % 8;
            // On average three pixels in eight are ridge, one has the in-between value 100 and
            // four are background.
            skeleton.at(x, y) = r < 3 ? 0 : r == 3 ? 100 : 255;
            direction.at(x, y) = next() % 6 == 0 ? 0x80 : 0;
        }
    // Bit c of the mask asks for crossing number c. The sets are endings, bifurcations, both
    // together, and finally 0, 2 and 4, which shows that no number is built into the search.
    static const unsigned WANTED[] = {1u << 1, 1u << 3, 1u << 1 | 1u << 3, 1u << 0 | 1u << 2 | 1u << 4};
    for (unsigned wanted : WANTED)
        for (bool with_direction : {true, false})
            for (int y = 1; y <= height - 2; ++y)
                for (int x = 1; x < width - 1; ++x)
                    for (int end : {width - 1, width - 3, x + 5, x + 17}) {
                        // The end is exclusive and may be at most width - 1, so the last pixel
                        // examined is width - 2 and its right neighbour still lies in the row.
                        if (end > width - 1)
                            continue;
                        SCOPED_TRACE(::testing::Message()
                                     << "wanted " << wanted << " direction " << with_direction << " row " << y
                                     << " from " << x << " to " << end);
                        // When nothing qualifies the answer is the end itself. This also covers an
                        // empty range: from 51 to 50 the loop does not run and 50 is expected.
                        int expected = end;
                        for (int i = x; i < end; ++i) {
                            const int c = crossing_number(skeleton.rows(), y, i);
                            const bool outside = with_direction && (direction.at(i, y) & 0x80);
                            // The sign is tested first because background gives -1, and a shift by
                            // a negative amount is undefined.
                            if (c >= 0 && !outside && (wanted >> c & 1u)) {
                                expected = i;
                                break;
                            }
                        }
                        // A null direction image means that no pixel is ruled out, which is why
                        // the loop above skips the test of the top bit in that case.
                        AlgImage dir = with_direction ? direction.rows() : nullptr;
                        // An assertion that ends the test at the first mismatch keeps one error
                        // from being reported for thousands of ranges.
                        ASSERT_EQ(next_ring_candidate(skeleton.rows(), dir, width, y, x, end, wanted),
                                  expected);
                    }
}

TEST(gap_bridging_test, segment_test_skips_both_ends)
{
    static const Lines PICTURE = {
        "............", ".#........#.", "............", ".#....#...#.", "............",
    };
    AsciiImage image(PICTURE);
    EXPECT_EQ(segment_meets_ridge(1, 1, 10, 1, image.rows()), 0) << "both ends are ridge";
    EXPECT_EQ(segment_meets_ridge(10, 1, 1, 1, image.rows()), 0);
    EXPECT_EQ(segment_meets_ridge(1, 3, 10, 3, image.rows()), 1) << "a ridge pixel between";
    // The point (5,2) is background, yet the answer is 1: two equal points have no free path
    // between them.
    EXPECT_EQ(segment_meets_ridge(5, 2, 5, 2, image.rows()), 1) << "coinciding points";
    // The slanted line is still on row 2 when it passes column 6 and reaches row 3 only near
    // column 8, so it misses the ridge pixel at (6,3).
    EXPECT_EQ(segment_meets_ridge(1, 1, 10, 3, image.rows()), 0);
    EXPECT_EQ(segment_meets_ridge(6, 0, 6, 4, image.rows()), 1) << "y-major through (6,3)";
}

// walk_ridge erases each pixel it leaves, which keeps it from turning back, and records it in the
// trace. redraw_points puts the recorded pixels back, so the two calls together leave the picture
// unchanged.
TEST(gap_bridging_test, walk_erases_lists_and_stops)
{
    static const Lines PICTURE = {
        "..........",
        ".#####....",
        "......#...",
        "..........",
    };
    AsciiImage image(PICTURE);
    // The trace has room for 10 points, the largest step limit passed below. A larger limit would
    // need a larger array.
    SkeletonPoint trace[10];
    int sx = -1, sy = -1;
    int steps = walk_ridge(image.rows(), image.width(), image.height(), 1, 1, 10, trace, &sx, &sy);
    // The last pixel has no ridge neighbour left once its predecessor is
    // erased, so it stops the walk without being erased itself.
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(sx, 6);
    EXPECT_EQ(sy, 2);
    for (int i = 0; i < steps; ++i) {
        EXPECT_EQ(trace[i].x, 1 + i);
        EXPECT_EQ(trace[i].y, 1);
    }
    EXPECT_EQ(image.lines(), (Lines{"..........", "..........", "......#...", ".........."}));
    // The redrawing is also needed for the next walk, which starts again from the pixel (1,1) that
    // this one erased.
    redraw_points(image.rows(), trace, steps);
    EXPECT_EQ(image.lines(), PICTURE);

    // The step limit, and a stop at a fork.
    steps = walk_ridge(image.rows(), image.width(), image.height(), 1, 1, 3, trace, &sx, &sy);
    // With a limit of 3 the pixels at x = 1, 2 and 3 are erased, and the reported stop is the next
    // one, x = 4, which stays drawn.
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(sx, 4);
    redraw_points(image.rows(), trace, steps);
    // At (4,2) the predecessor (3,1) is already erased, but (3,3) and (5,3) both remain. With two
    // ways to go on the walk stops there and leaves the fork pixel in place.
    static const Lines FORK = {
        "..........", ".###......", "....#.....", "...#.#....", "..........",
    };
    AsciiImage fork(FORK);
    steps = walk_ridge(fork.rows(), fork.width(), fork.height(), 1, 1, 10, trace, &sx, &sy);
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(sx, 4);
    EXPECT_EQ(sy, 2);
}

TEST(gap_bridging_test, walk_never_steps_onto_the_frame)
{
    static const Lines PICTURE = {
        "........",
        "#####...",
        "........",
    };
    AsciiImage image(PICTURE);
    SkeletonPoint trace[10];
    int sx, sy;
    int steps = walk_ridge(image.rows(), image.width(), image.height(), 4, 1, 10, trace, &sx, &sy);
    // The pixels from x = 4 down to x = 1 are erased. The frame pixel (0,1) is reported as the
    // stop but stays drawn; its neighbours to the left would lie outside the image.
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(sy, 1);
    EXPECT_EQ(image.at(0, 1), 0);
}

TEST(gap_bridging_test, facing_endings_are_joined)
{
    // The cases sit on the accepting side of the limits, and the next test holds their
    // counterparts just beyond. In the last one the gap runs 11 across and 3 down, about 15.3
    // degrees, which is 10 in units of 240 to the circle. The drawn bridge starts and ends beside
    // the old endings and leaves them in place.
    static const struct {
        const char *label;
        Lines picture, expected;
    } CASES[] = {
        {"free line of 5 pixels",
         {"..........................", "..#####.....##########....", ".........................."},
         {"..........................", "..####################....", ".........................."}},
        {"stubs 15 columns apart",
         {"........................................", "..#######..............#######..........",
          "........................................"},
         {"........................................", "..############################..........",
          "........................................"}},
        {"gap 10 units off both endings' ridges",
         {"..................................", "..#########.......................",
          "..................................", "..................................",
          ".....................##########...", ".................................."},
         {"..................................", "..##########......................",
          "............####..................", "................####..............",
          "....................###########...", ".................................."}},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(bridged(c.picture), c.expected);
    }
}

TEST(gap_bridging_test, endings_that_do_not_qualify_stay_apart)
{
    // Moving the lower ridge one column left makes the last gap 10 across and 3 down, about 16.7
    // degrees or 11 units, and it is refused. In the one-sided case the left line slopes about 22
    // degrees from (2,1) to (12,5) while the gap is level, so only the right ending faces its
    // partner.
    static const struct {
        const char *label;
        Lines picture;
    } CASES[] = {
        {"free line of 4 pixels: its walk takes 3 steps",
         {"..........................", "..####......##########....", ".........................."}},
        {"stubs 16 columns apart",
         {"........................................", "..#######...............#######.........",
          "........................................"}},
        {"a ridge pixel between",
         {"........................................", "..#######.......#.......#######.........",
          "........................................"}},
        {"only one ending faces the other",
         {"..................................", "..#...............................",
          "...###............................", "......###.........................",
          ".........###......................", "............#.........########....",
          ".................................."}},
        {"endings on the outer frame",
         {"#######.......#######...", "........................", "........................"}},
        {"gap 11 units off both endings' ridges",
         {"..................................", "..#########.......................",
          "..................................", "..................................",
          "....................##########....", ".................................."}},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // The expected picture is the input itself, so a ridge that was erased by a walk and not
        // redrawn would fail here as well as an unwanted bridge.
        EXPECT_EQ(bridged(c.picture), c.picture);
    }
}

TEST(gap_bridging_test, endings_outside_the_foreground_are_partners_only)
{
    static const Lines PICTURE = {
        "........................",
        "..#######.....#######...",
        "........................",
    };
    static const Lines JOINED = {
        "........................",
        "..###################...",
        "........................",
    };
    // The mask covers columns 0 to 9 of the ridge row, and with them the whole left stub including
    // its ending at x = 8. The right ending at x = 14 stays inside.
    static const Lines LEFT_OUTSIDE = {
        "........................",
        "oooooooooo..............",
        "........................",
    };
    static const Lines BOTH_OUTSIDE = {
        "........................",
        "oooooooooooooooooooooooo",
        "........................",
    };
    // The right ending still starts a search and may take the left one as its partner. With both
    // outside, as in the next check, there is none left to start from.
    EXPECT_EQ(bridged(PICTURE, LEFT_OUTSIDE), JOINED);
    EXPECT_EQ(bridged(PICTURE, BOTH_OUTSIDE), PICTURE);
}

TEST(gap_bridging_test, leftmost_of_the_first_candidates_wins)
{
    // The ending at (5,5) has (4,10) and (6,10) at the same distance, five rows down and one
    // column to either side, so only the order of the search decides. Once joined to the left one
    // it is no longer an ending, and the right line stays open.
    static const Lines PICTURE = {
        "...........", ".....#.....", ".....#.....", ".....#.....", ".....#.....", ".....#.....",
        "...........", "...........", "...........", "...........", "....#.#....", "....#.#....",
        "....#.#....", "....#.#....", "....#.#....", "....#.#....", "...........",
    };
    static const Lines EXPECTED = {
        "...........", ".....#.....", ".....#.....", ".....#.....", ".....#.....", ".....#.....",
        ".....#.....", ".....#.....", "....#......", "....#......", "....#.#....", "....#.#....",
        "....#.#....", "....#.#....", "....#.#....", "....#.#....", "...........",
    };
    EXPECT_EQ(bridged(PICTURE), EXPECTED);
}

} // namespace
