// The engine's grey image: the grey palette, nearest greys, the centred
// grey copy of a region and the extractor's row form.
#include "grey_image.h"

#include <gtest/gtest.h>

#include "image_test_support.h"

namespace xq
{
namespace
{

using test::same_image;
using test::textured_image;

// What ConstructGrayImage must give for a region placed at (left, top) of
// a destination of the given size: the region's pixels where they land,
// white elsewhere.
GreyImage placed(const GreyImage &source, ImageRect region, int width, int height, int left, int top)
{
    // The image starts out white, so pixels the region does not reach need no step of their own.
    GreyImage expected(width, height, kWhite);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A negative left or top crops instead of padding: with region.left 0 and left -44,
            // destination column 0 takes source column 44.
            const int sx = region.left + x - left, sy = region.top + y - top;
            // Right and bottom are exclusive. A position past the region stays white even where
            // the source itself still has pixels.
            if (sx >= region.left && sx < region.right && sy >= region.top && sy < region.bottom)
                expected.at(x, y) = source.at(sx, sy);
        }
    return expected;
}

TEST(grey_image_test, construct_gray_image_places_the_region_centred)
{
    struct Case {
        const char *label;
        int sourceWidth, sourceHeight;
        // False passes a null pointer to the call, which then takes the whole source.
        bool hasRect;
        ImageRect rect;
        bool fixed;
        ImageRect region; // the region after clipping
        int width, height, left, top;
    };
    // The offsets are (destination - region) / 2 per axis: (512 - 600) / 2 = -44 and (328 - 300) /
    // 2 = 14. The odd differences pin down the rounding: (328 - 331) / 2 must give -1, where a
    // floor or a right shift would give -2.
    const Case cases[] = {
        {"whole, small", 100, 80, false, {}, false, {0, 0, 100, 80}, 100, 80, 0, 0},
        {"whole, capped at 512 and cropped around the centre",
         600,
         700,
         false,
         {},
         false,
         {0, 0, 600, 700},
         512,
         512,
         -44,
         -94},
        {"fixed, smaller: centred on white", 300, 300, false, {}, true, {0, 0, 300, 300}, 328, 356, 14, 28},
        {"fixed, one larger: div truncates toward zero",
         329,
         357,
         false,
         {},
         true,
         {0, 0, 329, 357},
         328,
         356,
         0,
         0},
        {"fixed, three larger", 331, 359, false, {}, true, {0, 0, 331, 359}, 328, 356, -1, -1},
        {"a rectangle inside", 200, 200, true, {10, 20, 110, 70}, false, {10, 20, 110, 70}, 100, 50, 0, 0},
        {"a rectangle beyond the source is clipped to it",
         200,
         150,
         true,
         {-50, -50, 100000, 100000},
         false,
         {0, 0, 200, 150},
         200,
         150,
         0,
         0},
        {"a clipped rectangle, fixed",
         500,
         400,
         true,
         {400, 300, 900, 900},
         true,
         {400, 300, 500, 400},
         328,
         356,
         114,
         128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const GreyImage source = textured_image(c.sourceWidth, c.sourceHeight);
        const GreyImage dest = ConstructGrayImage(source, c.hasRect ? &c.rect : nullptr, c.fixed);
        EXPECT_TRUE(same_image(dest, placed(source, c.region, c.width, c.height, c.left, c.top)));
    }
}

// A region clipped to nothing is a valid input. The free size follows the region and gives an
// empty image, while the fixed size stays 328 by 356 and is white throughout.
TEST(grey_image_test, construct_gray_image_of_a_rectangle_outside_the_source)
{
    const GreyImage source = textured_image(50, 50);
    // Only the columns miss the source, since 60 lies past its width of 50; rows 0 to 20 are
    // within it.
    const ImageRect outside{60, 0, 80, 20};
    EXPECT_TRUE(ConstructGrayImage(source, &outside, false).empty());
    EXPECT_TRUE(same_image(ConstructGrayImage(source, &outside, true), GreyImage(328, 356, kWhite)));
}

TEST(grey_image_test, clip_rect)
{
    struct Case {
        const char *label;
        ImageRect rect, expected;
    };
    // The image is 10 by 8. A left of 10 equals the exclusive right edge, so no column is left
    // over. Results without area are normalised to four zeros and do not keep leftover
    // coordinates.
    const Case cases[] = {
        {"inside", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"beyond every edge", {-5, -5, 50, 50}, {0, 0, 10, 8}},
        {"right of the image", {10, 0, 20, 5}, {0, 0, 0, 0}},
        {"inverted", {5, 5, 2, 2}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const ImageRect r = ClipRect(c.rect, 10, 8);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST(grey_image_test, gray_palette_levels)
{
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(GrayPaletteLevel(i, 8), i);
    // An index moves up to the top bits of a byte and is not stretched to 255: 15 * 16 = 240 for 4
    // bits, 1 * 128 = 128 for 1 bit. Index 256 no longer fits a byte at 8 bits and gives 0.
    EXPECT_EQ(GrayPaletteLevel(15, 4), 240);
    EXPECT_EQ(GrayPaletteLevel(1, 1), 128);
    EXPECT_EQ(GrayPaletteLevel(256, 8), 0);
}

TEST(grey_image_test, nearest_grey_keeps_greys_and_takes_the_closest_level)
{
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(NearestGrey(uint8_t(v), uint8_t(v), uint8_t(v)), v);
    // The grey level g minimising (r - g)^2 + (g' - g)^2 + (b - g)^2.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 51) {
                // The starting distance exceeds the largest possible one, 3 * 255 * 255 = 195075,
                // so level 0 is taken first.
                int best = 0, bestDistance = 1 << 30;
                for (int level = 0; level < 256; ++level) {
                    const int d =
                        (r - level) * (r - level) + (g - level) * (g - level) + (b - level) * (b - level);
                    // The minimum lies at the mean of the three channels. A sum divided by 3 never
                    // ends in one half, so two levels cannot tie and the scan direction does not
                    // matter: 0, 17, 0 has the mean 5.67 and gives 6.
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = level;
                    }
                }
                EXPECT_EQ(NearestGrey(uint8_t(r), uint8_t(g), uint8_t(b)), best) << r << " " << g << " " << b;
            }
}

TEST(grey_image_test, bitmap_to_rows_gives_the_pixel_rows)
{
    const GreyImage image = textured_image(5, 3);
    TImagePoints rows;
    ASSERT_TRUE(BitmapToRows(image, rows));
    // The sizes are asserted, not just expected, because the loops below index rows by them.
    ASSERT_EQ(rows.Width(), 5);
    ASSERT_EQ(rows.Height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(rows[y][x], image.at(x, y));

    // rows still holds the 5 by 3 result here, so this also shows that an empty image succeeds and
    // clears what was there.
    ASSERT_TRUE(BitmapToRows(GreyImage(), rows));
    EXPECT_EQ(rows.Height(), 0);
}

TEST(grey_image_test, negative_sizes_give_an_empty_image)
{
    EXPECT_TRUE(GreyImage(-3, 5).empty());
    EXPECT_TRUE(GreyImage(4, 0).empty());
    EXPECT_EQ(GreyImage(4, 0).size(), 0u);
}

} // namespace
} // namespace xq
