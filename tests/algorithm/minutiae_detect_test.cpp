// Minutiae detection on small skeletons drawn as text: endings and
// bifurcations with their traced directions, the marks for short ridges and
// short branches, the scan's margins, mask and capacity, and the orientation
// deviation.
#include "extraction/extract_stages.h"

#include "ascii_image.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using xq::test::AsciiImage;

struct Found {
    int x, y, dir, type;
    bool operator==(const Found &o) const { return x == o.x && y == o.y && dir == o.dir && type == o.type; }
};

std::ostream &operator<<(std::ostream &os, const Found &f)
{
    return os << "{" << f.x << "," << f.y << " dir " << f.dir << " type " << f.type << "}";
}

// A blank skeleton of the given size with ridge pixels set from a list.
AsciiImage blank(int width, int height)
{
    return AsciiImage(width, height, 255);
}

void draw_line(AsciiImage &img, int x0, int y0, int dx, int dy, int n)
{
    for (int k = 0; k < n; ++k)
        img.at(x0 + k * dx, y0 + k * dy) = 0;
}

// Runs detection with a direction image of orientation 0 everywhere inside;
// checks that the skeleton comes back unchanged.
std::vector<Found> detect(AsciiImage &skeleton, AsciiImage *direction = nullptr, AlgTemplate *out = nullptr)
{
    AsciiImage inside(skeleton.width(), skeleton.height(), 0);
    if (!direction)
        direction = &inside;
    auto storage = std::make_unique<AlgTemplate>();
    if (!out)
        out = storage.get();
    out->minutia_count = 77;
    AsciiImage before = skeleton;
    detect_minutiae(skeleton.width(), skeleton.height(), skeleton.rows(), direction->rows(), out);
    EXPECT_EQ(skeleton.lines(), before.lines()) << "the skeleton must be left as it was";
    std::vector<Found> found;
    for (int i = 0; i < out->minutia_count; ++i)
        found.push_back({out->minutia_x[i], out->minutia_y[i], out->minutia_dir[i], out->minutia_type[i]});
    return found;
}

// A fork at (30, 30): a stem of stem_length pixels to the left and two
// diagonal branches of 25 pixels to the upper and lower right.
AsciiImage fork(int stem_length)
{
    AsciiImage img = blank(64, 64);
    img.at(30, 30) = 0;
    draw_line(img, 29, 30, -1, 0, stem_length);
    draw_line(img, 31, 29, 1, -1, 25);
    draw_line(img, 31, 31, 1, 1, 25);
    return img;
}

TEST(minutiae_detect_test, free_line_of_21_pixels_gives_two_endings_facing_each_other)
{
    AsciiImage img = blank(30, 11);
    draw_line(img, 3, 5, 1, 0, 21);
    std::vector<Found> expected = {{3, 5, 0, 0}, {23, 5, 120, 0}};
    EXPECT_EQ(detect(img), expected);
}

TEST(minutiae_detect_test, free_line_of_20_pixels_gives_marked_endings)
{
    AsciiImage img = blank(30, 11);
    draw_line(img, 3, 5, 1, 0, 20);
    std::vector<Found> expected = {{3, 5, -20, 0}, {22, 5, -20, 0}};
    EXPECT_EQ(detect(img), expected);
}

TEST(minutiae_detect_test, ending_direction_points_along_a_diagonal_ridge)
{
    AsciiImage img = blank(40, 40);
    draw_line(img, 5, 30, 1, -1, 24); // up to the right
    EXPECT_EQ(trace_ending_direction(40, 40, img.rows(), 30, 5), 210);
    EXPECT_EQ(trace_ending_direction(40, 40, img.rows(), 7, 28), 90);
}

TEST(minutiae_detect_test, fork_gives_a_bifurcation_between_its_closest_branches)
{
    // Branches toward 120 (stem), 210 and 30: the closest pair is (30, 210),
    // whose mean wraps to 0, pointing into the fork. The three free ends are
    // endings pointing back along their ridges.
    AsciiImage img = fork(20);
    std::vector<Found> expected = {{55, 5, 90, 0}, {10, 30, 0, 0}, {30, 30, 0, 1}, {55, 55, 150, 0}};
    EXPECT_EQ(detect(img), expected);
}

TEST(minutiae_detect_test, branch_ending_nine_pixels_from_the_centre_marks_the_bifurcation)
{
    static const struct {
        const char *label;
        int stem;
        int dir;
    } CASES[] = {
        {"nine pixels: too short", 9, -666},
        {"ten pixels: long enough", 10, 0},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage img = fork(c.stem);
        AsciiImage before = img;
        EXPECT_EQ(trace_bifurcation_direction(64, 64, img.rows(), 30, 30), c.dir);
        EXPECT_EQ(img.lines(), before.lines());
    }
}

TEST(minutiae_detect_test, short_last_branch_restores_the_branches_traced_before)
{
    // The stem is traced first (W before the corners); a short lower branch
    // fails as the third.
    AsciiImage img = blank(64, 64);
    img.at(30, 30) = 0;
    draw_line(img, 29, 30, -1, 0, 25);
    draw_line(img, 31, 29, 1, -1, 25);
    draw_line(img, 31, 31, 1, 1, 5);
    AsciiImage before = img;
    EXPECT_EQ(trace_bifurcation_direction(64, 64, img.rows(), 30, 30), -666);
    EXPECT_EQ(img.lines(), before.lines());
}

TEST(minutiae_detect_test, first_move_hides_the_centres_side_neighbours)
{
    // A bar through (30, 30) and a stem leaving it north, then turning
    // north-west. From the stem's first pixel the bar's pixel east of the
    // centre (its SE corner) would come before NW in the step preference;
    // it is hidden during that step, so the stem branch follows the stem.
    AsciiImage img = blank(64, 64);
    draw_line(img, 5, 30, 1, 0, 51);
    img.at(30, 29) = 0;
    draw_line(img, 29, 28, -1, -1, 25);
    AsciiImage before = img;
    // Stem 151 (toward (11, 10)), east bar 0, west bar 120: the closest
    // pair is (120, 151).
    EXPECT_EQ(trace_bifurcation_direction(64, 64, img.rows(), 30, 30), 135);
    EXPECT_EQ(img.lines(), before.lines());
}

TEST(minutiae_detect_test, branch_directions_combine_by_the_closest_pair)
{
    static const struct {
        const char *label;
        int b0, b1, b2, dir;
    } CASES[] = {
        {"all 80 apart: first pair (b2, b1) wins", 0, 80, 160, 120},
        {"closest pair wraps through 0", 10, 230, 120, 0},
        {"two equal branches", 50, 50, 170, -20},
        {"equal branches, third far away", 100, 220, 100, -20},
        {"spread below 60", 0, 30, 59, -20},
        {"spread of exactly 60 is enough", 0, 30, 60, 45},
        {"closest pair (b1, b0)", 0, 20, 140, 10},
        {"closest pair (b2, b0) wraps, mean below 240", 220, 110, 4, 232},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(bifurcation_direction_from_branches(c.b0, c.b1, c.b2), c.dir);
    }
}

TEST(minutiae_detect_test, pixels_within_two_of_the_border_are_never_minutiae)
{
    AsciiImage far_out = blank(30, 11);
    draw_line(far_out, 1, 5, 1, 0, 28); // ends at x = 1 and x = 28
    EXPECT_TRUE(detect(far_out).empty());

    AsciiImage just_in = blank(30, 11);
    draw_line(just_in, 2, 5, 1, 0, 26); // ends at x = 2 and x = 27
    std::vector<Found> expected = {{2, 5, 0, 0}, {27, 5, 120, 0}};
    EXPECT_EQ(detect(just_in), expected);

    AsciiImage vertical = blank(11, 30);
    draw_line(vertical, 5, 1, 0, 1, 28);
    EXPECT_TRUE(detect(vertical).empty());
}

TEST(minutiae_detect_test, pixels_outside_the_foreground_are_not_examined)
{
    AsciiImage img = blank(30, 11);
    draw_line(img, 3, 5, 1, 0, 21);
    AsciiImage direction(30, 11, 0);
    direction.at(3, 5) = 0x80;
    std::vector<Found> expected = {{23, 5, 120, 0}};
    EXPECT_EQ(detect(img, &direction), expected);
}

TEST(minutiae_detect_test, marked_minutiae_keep_position_type_and_deviation)
{
    // A 20-pixel line (marked -20 at both ends) in a field at right angles
    // to its own orientation everywhere but at the left ending.
    AsciiImage img = blank(40, 25);
    draw_line(img, 10, 12, 1, 0, 20);
    AsciiImage direction(40, 25, 60);
    direction.at(10, 12) = 0;
    auto out = std::make_unique<AlgTemplate>();
    std::vector<Found> expected = {{10, 12, -20, 0}, {29, 12, -20, 0}};
    EXPECT_EQ(detect(img, &direction, out.get()), expected);
    EXPECT_EQ(out->minutia_dev[0], 254); // 440 of 441 window pixels at 60
    EXPECT_EQ(out->minutia_dev[1], 0);   // its window agrees with it
}

TEST(minutiae_detect_test, only_the_first_1024_candidates_in_scan_order_are_stored)
{
    // Dashes of two pixels: both pixels are endings (marked -20).
    AsciiImage img = blank(101, 100);
    std::vector<Found> all;
    for (int y = 3; y < 97; y += 2)
        for (int x = 3; x + 1 < 98; x += 3) {
            img.at(x, y) = img.at(x + 1, y) = 0;
            all.push_back({x, y, -20, 0});
            all.push_back({x + 1, y, -20, 0});
        }
    ASSERT_GT(all.size(), 1024u);
    std::vector<Found> found = detect(img);
    ASSERT_EQ(found.size(), 1024u);
    EXPECT_EQ(found, std::vector<Found>(all.begin(), all.begin() + 1024));
}

TEST(minutiae_detect_test, orientation_deviation_cases)
{
    static const struct {
        const char *label;
        uint8_t centre, field, other; // `other` on the upper-left quarter
        int expected;
    } CASES[] = {
        {"field agrees with the centre", 40, 40, 40, 0},
        {"field at right angles", 0, 60, 60, 254},
        {"undefined centre", 127, 60, 60, 0},
        {"difference folds at 60: 100 against 0 counts 20", 0, 100, 100, 84},
        {"bit 0x80 is ignored", 0, 60 | 0x80, 60 | 0x80, 254},
        {"undefined pixels are left out of sum and count", 0, 60, 127, 254},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        AsciiImage direction(41, 41, c.field);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                direction.at(x, y) = c.other;
        direction.at(20, 20) = c.centre;
        EXPECT_EQ(orientation_deviation(41, 41, direction.rows(), 20, 20, 10), c.expected);
    }
}

TEST(minutiae_detect_test, orientation_deviation_window_is_cut_at_the_image_edge)
{
    // At the corner the window is 11 x 11: 120 pixels at 60 and the centre.
    AsciiImage direction(30, 30, 60);
    direction.at(0, 0) = 0;
    EXPECT_EQ(orientation_deviation(30, 30, direction.rows(), 0, 0, 10), 120 * 255 / 121);
}

} // namespace
