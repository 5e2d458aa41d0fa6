// Binarisations, the ridge-density map and the print's density: equality
// with the plain rules on random and structured images of every edge size
// and radius (radius orders the pipeline does not expect included), the
// worked examples, and the block grid.
#include "extraction/extract_stages.h"

#include "window_reference.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace xq::test;

namespace
{

const auto &sizes = WINDOW_TEST_SIZES;

// Upper limit on the pixels in one window, handed to checked_pixels as the cost of checking a
// pixel by the plain rule. Each side is cut to the image: radius 1 on 40 x 30 gives 3 * 3 = 9,
// radius 128 gives 40 * 30 = 1200.
long long area_of(int width, int height, int radius)
{
    long long side = 2LL * radius + 1;
    return std::min<long long>(side, width) * std::min<long long>(side, height);
}

// Percent weights indexed by orientation modulo 60. They fall from 100 at the ends to 78 at
// indices 28 to 32, so orientations 30 and 90 both get 78.
const int orientation_weight_low[60] = {100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95, 93, 92, 91,  90,
                                        89,  88,  87,  86, 85, 84, 83, 82, 81, 80, 79, 79, 79, 78,  78,
                                        78,  78,  78,  79, 79, 79, 80, 81, 82, 83, 84, 85, 86, 87,  88,
                                        89,  90,  91,  92, 93, 95, 95, 96, 97, 98, 99, 99, 99, 100, 100};

// Sums the pixel and its eight neighbours without bounds checks, so (x, y) must not lie on the
// image's frame. The largest sum is 9 * 255 = 2295.
int sum3x3(const AsciiImage &b, int x, int y)
{
    int s = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            s += b.at(x + dx, y + dy);
    return s;
}

// True when all eight neighbours exist, which is what sum3x3 needs. In an image less than three
// pixels wide or high no pixel qualifies.
bool interior(int width, int height, int x, int y)
{
    return x > 0 && y > 0 && x < width - 1 && y < height - 1;
}

TEST(binarize_local_mean_test, equals_plain_rule)
{
    // At radius 0 the window is the pixel itself, so each pixel equals its mean and becomes 255.
    // At 128 the window is 257 pixels wide and is clipped on any smaller image.
    static const int radii[] = {0, 1, 7, 16, 128};
    for (const SizeCase &c : sizes) {
        for (int r : radii) {
            for (NamedImage &input : window_test_images(c.width, c.height, 31)) {
                SCOPED_TRACE(std::string(c.label) + " r" + std::to_string(r) + " " + input.name);
                // The stage overwrites the rows it is given, so it works on a copy and the plain
                // rule below still reads the original pixels.
                AsciiImage out = input.image;
                ASSERT_EQ(ALG_OK, binarize_local_mean(c.width, c.height, out.rows(), r));
                for (auto [x, y] : checked_pixels(c.width, c.height, area_of(c.width, c.height, r))) {
                    // A pixel equal to its mean becomes 255, so an image of one uniform value
                    // turns entirely white.
                    int expected = input.image.at(x, y) >= naive_clipped_mean(input.image, x, y, r) ? 255 : 0;
                    ASSERT_EQ(expected, out.at(x, y)) << "at " << x << "," << y;
                }
            }
        }
    }
}

TEST(binarize_two_scale_test, equals_plain_rule_for_either_radius_order)
{
    // {1, 3} and {16, 16} are pipeline settings; {3, 1} and {20, 0} put the
    // second radius below the first, which must still give correct means.
    static const struct {
        int r1, r2;
    } radii[] = {{1, 3}, {3, 1}, {0, 1}, {16, 16}, {20, 0}, {4, 128}};
    for (const SizeCase &c : sizes) {
        for (const auto &rr : radii) {
            for (NamedImage &input : window_test_images(c.width, c.height, 32)) {
                SCOPED_TRACE(std::string(c.label) + " r" + std::to_string(rr.r1) + "/" +
                             std::to_string(rr.r2) + " " + input.name);
                AsciiImage image = input.image;
                // The output starts at 7, which is neither 0 nor 255, so a pixel the stage failed
                // to write would show up as a mismatch.
                AsciiImage out(c.width, c.height, 7);
                ASSERT_EQ(ALG_OK,
                          binarize_two_scale(c.width, c.height, image.rows(), out.rows(), rr.r1, rr.r2));
                EXPECT_EQ(input.image.pixels(), image.pixels()) << "the image is only read";
                long long area = area_of(c.width, c.height, rr.r1) + area_of(c.width, c.height, rr.r2);
                for (auto [x, y] : checked_pixels(c.width, c.height, area)) {
                    int a1 = naive_clipped_mean(input.image, x, y, rr.r1);
                    int a2 = naive_clipped_mean(input.image, x, y, rr.r2);
                    // The two integer means are added and halved with truncation: 100 and 101 give
                    // 100, so a pixel of 100 becomes 255.
                    int expected = input.image.at(x, y) >= (a1 + a2) / 2 ? 255 : 0;
                    ASSERT_EQ(expected, out.at(x, y)) << "at " << x << "," << y;
                }
            }
        }
    }
}

// Picks the radius for density q. The tests are separate ifs, so a later match overrides an
// earlier one, which matters when high is below low. With 100/150, q = 120 first takes r1 and then
// r3, and r2 is never chosen. With 130/115, 130 gives r1, 129 gives r2 and 114 gives r3. One of
// the conditions holds for any q, so -1 never remains.
int adaptive_radius(int q, int high, int low, int r1, int r2, int r3)
{
    int r = -1;
    if (q >= high)
        r = r1;
    if (low <= q && q <= high - 1)
        r = r2;
    if (q <= low - 1)
        r = r3;
    return r;
}

TEST(binarize_adaptive_test, equals_plain_rule_for_any_radius_order)
{
    // {3, 5, 7} with 130/115 is the pipeline's setting; the others put the
    // largest radius first or second, or make the bands overlap.
    static const struct {
        int high, low, r1, r2, r3;
    } settings[] = {
        {130, 115, 3, 5, 7}, {130, 115, 7, 5, 3},  {130, 115, 5, 9, 1},
        {100, 150, 1, 4, 6}, {130, 115, 0, 1, 40},
    };
    for (const SizeCase &c : sizes) {
        for (const auto &s : settings) {
            for (NamedImage &input : window_test_images(c.width, c.height, 33)) {
                SCOPED_TRACE(std::string(c.label) + " " + std::to_string(s.high) + "/" +
                             std::to_string(s.low) + " r" + std::to_string(s.r1) + "," +
                             std::to_string(s.r2) + "," + std::to_string(s.r3) + " " + input.name);
                // The generator is seeded anew for each image, so settings are compared on the
                // same density map for a given size. The range 90 to 170 lies across all the
                // thresholds used: 100, 115, 130 and 150.
                Rng rng(34);
                AsciiImage density(c.width, c.height, 0);
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x)
                        density.at(x, y) = (uint8_t)rng.uniform(90, 170);
                AsciiImage out = input.image;
                AsciiImage density_copy = density;
                ASSERT_EQ(ALG_OK, binarize_adaptive(c.width, c.height, out.rows(), density_copy.rows(),
                                                    s.high, s.low, s.r1, s.r2, s.r3));
                EXPECT_EQ(density.pixels(), density_copy.pixels()) << "the density map is only read";
                // A pixel may use any of the three radii, so the cost is taken from the largest,
                // whichever position it has.
                int largest = std::max({s.r1, s.r2, s.r3});
                for (auto [x, y] : checked_pixels(c.width, c.height, area_of(c.width, c.height, largest))) {
                    int r = adaptive_radius(density.at(x, y), s.high, s.low, s.r1, s.r2, s.r3);
                    int expected = input.image.at(x, y) >= naive_clipped_mean(input.image, x, y, r) ? 255 : 0;
                    ASSERT_EQ(expected, out.at(x, y)) << "at " << x << "," << y;
                }
            }
        }
    }
}

TEST(binarize_adaptive_test, band_boundaries_pick_their_radius)
{
    // high 130, low 115, radii 1, 4, 9: each density value must give exactly
    // binarize_local_mean with the radius of its band.
    static const struct {
        const char *label;
        int density, radius;
    } cases[] = {
        {"exactly high: radius1", 130, 1},
        {"high - 1: radius2", 129, 4},
        {"exactly low: radius2", 115, 4},
        {"low - 1: radius3", 114, 9},
    };
    Rng rng(35);
    AsciiImage input = random_image(40, 36, rng);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        AsciiImage out = input;
        // A uniform density puts the whole image in one band, which allows a comparison with a
        // single-radius run over all pixels instead of a check pixel by pixel.
        AsciiImage density(40, 36, (uint8_t)c.density);
        ASSERT_EQ(ALG_OK, binarize_adaptive(40, 36, out.rows(), density.rows(), 130, 115, 1, 4, 9));
        AsciiImage expected = input;
        ASSERT_EQ(ALG_OK, binarize_local_mean(40, 36, expected.rows(), c.radius));
        EXPECT_EQ(expected.pixels(), out.pixels());
    }
}

TEST(local_means_test, binarisations_from_shared_means_equal_their_own_windows)
{
    static const struct {
        int high, low, r1, r2, r3;
    } settings[] = {{130, 115, 3, 5, 7}, {130, 115, 7, 5, 3}, {100, 150, 1, 4, 6}, {130, 115, 0, 1, 40}};
    for (const SizeCase &c : sizes) {
        for (const auto &s : settings) {
            for (NamedImage &input : window_test_images(c.width, c.height, 35)) {
                SCOPED_TRACE(std::string(c.label) + " r" + std::to_string(s.r1) + "," + std::to_string(s.r2) +
                             "," + std::to_string(s.r3) + " " + input.name);
                Rng rng(36);
                AsciiImage density(c.width, c.height, 0);
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x)
                        density.at(x, y) = (uint8_t)rng.uniform(90, 170);
                AsciiImage image = input.image;
                LocalMeans means;
                ASSERT_EQ(ALG_OK,
                          local_means_make(c.width, c.height, image.rows(), s.r1, s.r2, s.r3, &means));
                AsciiImage two_scale(c.width, c.height, 7), expected_two_scale(c.width, c.height, 7);
                // The last two arguments choose which stored means to combine. Slots 0 and 2
                // belong to r1 and r3, hence the comparison below with binarize_two_scale for s.r1
                // and s.r3. This call must come before the adaptive one, which overwrites the
                // image it reads.
                binarize_two_scale_from_means(c.width, c.height, image.rows(), two_scale.rows(), &means, 0,
                                              2);
                ASSERT_EQ(ALG_OK, binarize_two_scale(c.width, c.height, input.image.rows(),
                                                     expected_two_scale.rows(), s.r1, s.r3));
                EXPECT_EQ(expected_two_scale.pixels(), two_scale.pixels());
                AsciiImage expected_adaptive = input.image;
                ASSERT_EQ(ALG_OK, binarize_adaptive(c.width, c.height, expected_adaptive.rows(),
                                                    density.rows(), s.high, s.low, s.r1, s.r2, s.r3));
                // Writes its result into image. The means were taken from the pixels before this
                // change, so they still match what the adaptive rule needs, and they can be freed
                // once this call is done.
                binarize_adaptive_from_means(c.width, c.height, image.rows(), density.rows(), s.high, s.low,
                                             &means);
                local_means_free(&means);
                EXPECT_EQ(expected_adaptive.pixels(), image.pixels());
            }
        }
    }
}

TEST(local_means_test, failed_allocation_takes_nothing)
{
    Rng rng(43);
    AsciiImage image = random_binary(40, 30, rng, 50);
    // Every allocation in turn fails, until none does.
    for (int fail_after = 0;; ++fail_after) {
        SCOPED_TRACE(fail_after);
        LocalMeans means;
        // The argument is the number of allocations that still succeed: 0 makes the first one
        // fail, and -1 switches the failures off. It is reset straight after the call so that the
        // cleanup and later tests run normally.
        alg_alloc_fail_after(fail_after);
        const int rc = local_means_make(40, 30, image.rows(), 3, 5, 7, &means);
        alg_alloc_fail_after(-1);
        if (rc == ALG_OK) {
            // The first count that succeeds is the number of allocations the call makes. More than
            // 3 shows that the loop also covered failures beyond one allocation for each of the
            // three means.
            EXPECT_GT(fail_after, 3);
            local_means_free(&means);
            break;
        }
        ASSERT_EQ(ALG_ERR_NO_MEMORY, rc);
        // All three pointers must be null after a failure, even when some allocations had
        // succeeded before it, so the caller has nothing to free.
        EXPECT_EQ(means.mean[0], nullptr);
        EXPECT_EQ(means.mean[1], nullptr);
        EXPECT_EQ(means.mean[2], nullptr);
    }
}

TEST(binarize3x3_test, equals_plain_rule)
{
    for (const SizeCase &c : sizes) {
        Rng rng(36);
        AsciiImage input = random_binary(c.width, c.height, rng, 55);
        SCOPED_TRACE(c.label);
        AsciiImage out = input;
        ASSERT_EQ(ALG_OK, binarize3x3(c.width, c.height, out.rows()));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // The frame test comes first and short-circuits, which keeps sum3x3 from reading
                // outside the image. Frame pixels are always 255; elsewhere the limit 1152 is 9 *
                // 128, a mean of 128.
                int expected = !interior(c.width, c.height, x, y) || sum3x3(input, x, y) >= 1152 ? 255 : 0;
                ASSERT_EQ(expected, out.at(x, y)) << "at " << x << "," << y;
            }
    }
}

TEST(binarize3x3_test, majority_threshold_and_frame)
{
    // The 3 x 3 block around (8, 8) gets `white` pixels of 255 (or all 128).
    static const struct {
        const char *label;
        int white, fill, expected;
    } cases[] = {
        {"sum exactly 1152 gives 255", 0, 128, 255},
        {"sum 1143 gives 0", 0, 127, 0},
        {"four white (1020) give 0", 4, 0, 0},
        {"five white (1275) give 255", 5, 0, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        AsciiImage image(16, 16, 0);
        // k runs through the block row by row, from (7, 7) at k = 0 to (9, 9) at k = 8, with the
        // centre at k = 4. A non-zero fill sets all nine pixels, giving 9 * 128 = 1152 or 9 * 127
        // = 1143; otherwise the first `white` pixels are 255 and the rest 0.
        for (int k = 0; k < 9; ++k)
            image.at(7 + k % 3, 7 + k / 3) = (uint8_t)(c.fill ? c.fill : (k < c.white ? 255 : 0));
        ASSERT_EQ(ALG_OK, binarize3x3(16, 16, image.rows()));
        EXPECT_EQ(c.expected, image.at(8, 8));
        // These pixels start at 0, so finding 255 proves that the stage itself writes the frame on
        // all four sides.
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(255, image.at(k, 0));
            EXPECT_EQ(255, image.at(k, 15));
            EXPECT_EQ(255, image.at(0, k));
            EXPECT_EQ(255, image.at(15, k));
        }
    }
}

// The plain density-map rule at (x, y).
int ridge_quality_rule(const AsciiImage &binary, const AsciiImage &direction, int x, int y, int r)
{
    int w = binary.width(), h = binary.height();
    long long a = 0, b = 0;
    for (int qy = std::max(0, y - r); qy <= std::min(h - 1, y + r); ++qy)
        for (int qx = std::max(0, x - r); qx <= std::min(w - 1, x + r); ++qx) {
            // Frame pixels have no full 3 x 3 block, and bit 0x80 in the direction map marks a
            // pixel outside the area. Neither kind counts in a or b.
            if (!interior(w, h, qx, qy) || (direction.at(qx, qy) & 0x80))
                continue;
            ++a;
            int s = sum3x3(binary, qx, qy);
            // Counts blocks that mix black and white. With pixels of 0 and 255 the sum is a
            // multiple of 255, so the limits exclude just 0, all black, and 2295, all white; one
            // to eight white pixels give 255 to 2040.
            if (s > 8 && s <= 2286)
                ++b;
        }
    // Besides defining the value for a window without counted pixels, this prevents a division by
    // zero below.
    if (a == 0)
        return 0;
    // The low seven bits hold the orientation, and they are used even if the pixel itself is
    // outside the area. Values of 120 and above get the full weight. For example, b = 40 of a = 49
    // gives 10200 / 49 = 208, and orientation 30 with weight 78 turns that into 16224 / 100 = 162.
    int o = direction.at(x, y) & 0x7f;
    int weight = o < 120 ? orientation_weight_low[o % 60] : 100;
    return (int)(b * 255 / a) * weight / 100;
}

TEST(ridge_quality_map_test, equals_plain_rule)
{
    static const int radii[] = {0, 1, 16, 40};
    for (const SizeCase &c : sizes) {
        for (int r : radii) {
            SCOPED_TRACE(std::string(c.label) + " r" + std::to_string(r));
            Rng rng(37);
            AsciiImage binary = random_binary(c.width, c.height, rng, 50);
            // A structured binary image on the larger sizes: a thresholded grating.
            if (c.width * c.height > 10000) {
                auto images = window_test_images(c.width, c.height, 38);
                const AsciiImage &g = images[1].image;
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x)
                        binary.at(x, y) = g.at(x, y) >= 128 ? 255 : 0;
            }
            AsciiImage direction = random_direction(c.width, c.height, rng, 10, 30);
            AsciiImage out = binary;
            ASSERT_EQ(ALG_OK, ridge_quality_map(c.width, c.height, out.rows(), direction.rows(), r));
            // The cost is multiplied by 9 because the plain rule sums a 3 x 3 block for each pixel
            // of the window.
            for (auto [x, y] : checked_pixels(c.width, c.height, area_of(c.width, c.height, r) * 9)) {
                ASSERT_EQ(ridge_quality_rule(binary, direction, x, y, r), out.at(x, y))
                    << "at " << x << "," << y;
            }
        }
    }
}

TEST(ridge_quality_map_test, empty_area_gives_0_and_frame_gets_values)
{
    Rng rng(39);
    AsciiImage binary = random_binary(32, 32, rng, 50);
    // Every pixel starts outside the area but already carries orientation 10, so a 0 in the result
    // cannot be put down to a missing orientation.
    AsciiImage direction(32, 32, 0x80 | 10);
    // One in-area block in the middle: windows of radius 3 that miss it get 0.
    for (int y = 12; y < 20; ++y)
        for (int x = 12; x < 20; ++x)
            direction.at(x, y) = 10;
    AsciiImage out = binary;
    ASSERT_EQ(ALG_OK, ridge_quality_map(32, 32, out.rows(), direction.rows(), 3));
    EXPECT_EQ(0, out.at(0, 0));
    // The window around (5, 16) covers columns 2 to 8 and misses the block, which starts at 12.
    // The window around (16, 16) covers 13 to 19 both ways and lies wholly inside it, so all 49
    // pixels count.
    EXPECT_EQ(0, out.at(5, 16));
    EXPECT_EQ(ridge_quality_rule(binary, direction, 16, 16, 3), out.at(16, 16));
    EXPECT_GT(out.at(16, 16), 0);
    // With the whole image in the area, the frame pixels still get values.
    AsciiImage inside(32, 32, 10);
    AsciiImage out2 = binary;
    ASSERT_EQ(ALG_OK, ridge_quality_map(32, 32, out2.rows(), inside.rows(), 3));
    // At the corner the window is clipped to 0 to 3 both ways. Its frame pixels are not counted,
    // which leaves the nine pixels from (1, 1) to (3, 3) to give the corner its value.
    EXPECT_EQ(ridge_quality_rule(binary, inside, 0, 0, 3), out2.at(0, 0));
    EXPECT_GT(out2.at(0, 0), 0);
}

TEST(ridge_density_test, equals_plain_rule)
{
    for (const SizeCase &c : sizes) {
        SCOPED_TRACE(c.label);
        Rng rng(40);
        AsciiImage binary = random_binary(c.width, c.height, rng, 70);
        AsciiImage direction = random_direction(c.width, c.height, rng, 10, 40);
        // Same counting as the density map but over the whole image and without an orientation
        // weight. The loops leave out the frame, and s >= 9 is the same limit as s > 8 there.
        long long a = 0, b = 0;
        for (int y = 1; y < c.height - 1; ++y)
            for (int x = 1; x < c.width - 1; ++x) {
                if (direction.at(x, y) & 0x80)
                    continue;
                ++a;
                int s = sum3x3(binary, x, y);
                b += s >= 9 && s <= 2286;
            }
        // The division needs at least one interior pixel inside the area, so a size added to the
        // shared list must provide one.
        EXPECT_EQ((int)(b * 255 / a), ridge_density(c.width, c.height, binary.rows(), direction.rows()));
    }
}

TEST(ridge_density_test, no_area_or_no_edges_give_0)
{
    Rng rng(41);
    AsciiImage binary = random_binary(20, 20, rng, 50);
    AsciiImage outside(20, 20, 0x80);
    AsciiImage inside(20, 20, 30);
    AsciiImage white(20, 20, 255);
    AsciiImage black(20, 20, 0);
    static const struct {
        const char *label;
        AsciiImage *binary, *direction;
    } cases[] = {
        {"every pixel outside", &binary, &outside},
        {"uniformly white", &white, &inside},
        {"uniformly black", &black, &inside},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // With every pixel outside, nothing is counted and the result must be 0 without a
        // division. The uniform images do have counted pixels, but each block sums to 2295, above
        // 2286, or to 0, below 9, so none adds to the density.
        EXPECT_EQ(0, ridge_density(20, 20, c.binary->rows(), c.direction->rows()));
    }
}

TEST(pixel_to_block_test, whole_blocks_only)
{
    static const struct {
        int pixels, blocks;
    } cases[] = {{15, 0}, {16, 1}, {31, 1}, {328, 20}, {356, 22}, {2047, 127}, {2048, 128}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pixels);
        int bw = -1, bh = -1;
        // The height is derived from the width so that the two mostly differ and swapped outputs
        // would be noticed: 328 gives 20 blocks across and 1736 / 16 = 108 down. Partial blocks
        // are dropped, so 31 pixels make one block and 15 make none.
        pixel_to_block(c.pixels, 2048 - c.pixels + 16, &bw, &bh);
        EXPECT_EQ(c.blocks, bw);
        EXPECT_EQ((2048 - c.pixels + 16) / 16, bh);
    }
}

TEST(binarize_test, stages_leave_images_untouched_when_memory_runs_out)
{
    Rng rng(42);
    AsciiImage image = random_binary(40, 30, rng, 50);
    AsciiImage direction = random_direction(40, 30, rng, 0, 0);
    AsciiImage density(40, 30, 120);
    AsciiImage out(40, 30, 9);
    const AsciiImage before = image;
    const AsciiImage out_before = out;
    // With 0 the first allocation of each call fails, so the calls can share one image: none of
    // them may have changed a pixel before reporting the error.
    alg_alloc_fail_after(0);
    EXPECT_EQ(ALG_ERR_NO_MEMORY, binarize_local_mean(40, 30, image.rows(), 3));
    EXPECT_EQ(ALG_ERR_NO_MEMORY, binarize_two_scale(40, 30, image.rows(), out.rows(), 1, 3));
    EXPECT_EQ(ALG_ERR_NO_MEMORY, binarize_adaptive(40, 30, image.rows(), density.rows(), 130, 115, 3, 5, 7));
    EXPECT_EQ(ALG_ERR_NO_MEMORY, binarize3x3(40, 30, image.rows()));
    EXPECT_EQ(ALG_ERR_NO_MEMORY, ridge_quality_map(40, 30, image.rows(), direction.rows(), 16));
    // Failures are switched off before the comparisons, so that a later test does not inherit
    // them.
    alg_alloc_fail_after(-1);
    // The in-place stages would damage image and the two-scale stage would damage out, so both are
    // compared with copies taken beforehand.
    EXPECT_EQ(before.pixels(), image.pixels());
    EXPECT_EQ(out_before.pixels(), out.pixels());
}

} // namespace
