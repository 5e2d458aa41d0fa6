// The pipeline's geometry: where each pixel of the last image, the warp
// and the vendor image comes from.
#include "image_normalise.h"

#include <gtest/gtest.h>

#include <functional>

#include "image_test_support.h"

namespace xq
{
namespace
{

using test::patterned_image;
using test::same_image;
using test::textured_image;

// The source pixel each output byte of a geometric step came from, found
// by running the step over four probe images that spell out the source
// column and row (c % 250 and c / 250, so that no probe pixel is white).
struct SourcePoint {
    int x, y; // -1, -1: white, no source pixel
};

using Step = std::function<std::vector<uint8_t>(const GreyImage &)>;

// The step runs four times because one byte cannot hold a column such as 326: it arrives as 76
// from the low probe and 1 from the high one, and 1 * 250 + 76 gives 326 again. This works only
// for steps that copy pixels. A step that averages neighbours would mix the digits into
// meaningless numbers, so the scaling tests compare images instead.
std::vector<SourcePoint> trace_sources(const Step &step, int width, int height)
{
    const std::vector<uint8_t> xLow =
        step(patterned_image(width, height, [](int x, int) { return x % 250; }));
    const std::vector<uint8_t> xHigh =
        step(patterned_image(width, height, [](int x, int) { return x / 250; }));
    const std::vector<uint8_t> yLow =
        step(patterned_image(width, height, [](int, int y) { return y % 250; }));
    const std::vector<uint8_t> yHigh =
        step(patterned_image(width, height, [](int, int y) { return y / 250; }));
    std::vector<SourcePoint> points(xLow.size());
    for (size_t i = 0; i < points.size(); ++i) {
        // One geometry must hold for all four probes, so a byte that is white in one run has to be
        // white in the other three. A mismatch would mean that the step chooses positions by pixel
        // value.
        if (xLow[i] == kWhite) {
            EXPECT_TRUE(xHigh[i] == kWhite && yLow[i] == kWhite && yHigh[i] == kWhite) << "byte " << i;
            points[i] = SourcePoint{-1, -1};
        } else {
            points[i] = SourcePoint{xHigh[i] * 250 + xLow[i], yHigh[i] * 250 + yLow[i]};
        }
    }
    return points;
}

// Flattens the last image to row-major bytes, the form a Step returns. The check is an EXPECT
// because the fatal ASSERT macros cannot be used in a function that returns a value.
std::vector<uint8_t> last_image_bytes(const GreyImage &image, int dpi, bool isImageChange)
{
    NormalisedImage n;
    EXPECT_TRUE(NormaliseImage(image, dpi, isImageChange, &n));
    return std::vector<uint8_t>(n.lastImage.data(), n.lastImage.data() + n.lastImage.size());
}

// Fixes the resolution at 500 and the image change at false, which leaves the one-argument
// signature that trace_sources takes directly.
std::vector<uint8_t> vendor_image_bytes(const GreyImage &image)
{
    NormalisedImage n;
    EXPECT_TRUE(NormaliseImage(image, 500, false, &n));
    return n.vendorImage;
}

// RectifyDisplay gets bare pointers and no sizes, so the image passed in must already have the
// display's 328 x 356 pixels.
std::vector<uint8_t> warp_bytes(const GreyImage &display)
{
    // Starts at 0 rather than white, so a byte the warp fails to write is not mistaken for one it
    // whitened.
    std::vector<uint8_t> warp(kWarpBytes, 0);
    RectifyDisplay(display.data(), warp.data());
    return warp;
}

// An image of exactly the display's size needs neither border nor crop, so it must come through
// unchanged, pixel for pixel.
TEST(image_normalise_test, a_328_x_356_image_is_its_own_last_image)
{
    const GreyImage image = textured_image(328, 356);
    NormalisedImage n;
    ASSERT_TRUE(NormaliseImage(image, 500, false, &n));
    EXPECT_TRUE(same_image(n.lastImage, image));
    EXPECT_EQ(n.vendorImage.size(), kVendorImageBytes);
}

// Traces the whole path from source to vendor image, so the warp, the reversal of its rows and the
// white margins are checked together.
TEST(image_normalise_test, vendor_row_0_is_source_row_355_read_from_right_to_left)
{
    const std::vector<SourcePoint> from = trace_sources(vendor_image_bytes, 328, 356);
    ASSERT_EQ(from.size(), kVendorImageBytes);
    // Columns 11..377 of row 0: source row 355, columns 326 down to 0.
    int previous = 327;
    // The 367 columns draw on only 327 source columns, so 40 of them repeat their neighbour. Each
    // step may therefore stay or go down by one, but never skip a column or turn back. Starting
    // previous at 327 makes the first column pass with 326.
    for (int column = 11; column <= 377; ++column) {
        const SourcePoint p = from[static_cast<size_t>(column)];
        ASSERT_EQ(p.y, 355) << "column " << column;
        EXPECT_TRUE(p.x == previous || p.x == previous - 1) << "column " << column << " from " << p.x;
        previous = p.x;
    }
    EXPECT_EQ(from[11].x, 326);
    EXPECT_EQ(from[377].x, 0);
    // The margins and the last row stay white.
    for (int k = 0; k < kVendorImageHeight; ++k)
        for (int column = 0; column < kVendorImageWidth; ++column)
            if (k == 289 || column < 11 || column > 377) {
                const SourcePoint p = from[static_cast<size_t>(k) * kVendorImageWidth + column];
                ASSERT_EQ(p.x, -1) << "row " << k << " column " << column;
            }
}

// Tests the copy alone with made-up warp bytes: vendor column 11 takes warp column 366, and vendor
// column 377 takes warp column 0.
TEST(image_normalise_test, vendor_image_rows_are_the_warp_rows_reversed)
{
    std::vector<uint8_t> warp(kWarpBytes);
    // The period 251 does not divide the row length 367, so the same column differs from one row
    // to the next (by 116 modulo 251) and a copy from the wrong row shows.
    for (size_t i = 0; i < warp.size(); ++i)
        warp[i] = static_cast<uint8_t>(i % 251);
    std::vector<uint8_t> vendor(kVendorImageBytes, 0);
    VendorImageFromWarp(warp.data(), vendor.data());
    for (int k = 0; k < kWarpHeight; ++k)
        for (int l = 0; l < kWarpWidth; ++l)
            ASSERT_EQ(vendor[static_cast<size_t>(k) * kVendorImageWidth + 11 + l],
                      warp[static_cast<size_t>(k) * kWarpWidth + 366 - l])
                << "row " << k << " byte " << l;
}

// Pins the warp to numbers worked out by hand from the formulas in reference_warp, with the
// trapezoid (35, 0), (286, 0), (0, 355), (327, 355) and a 367 x 289 result.
TEST(image_normalise_test, keystone_warp_worked_values)
{
    const std::vector<SourcePoint> from = trace_sources(warp_bytes, 328, 356);
    ASSERT_EQ(from.size(), kWarpBytes);
    auto at = [&](int r, int c) { return from[static_cast<size_t>(r) * kWarpWidth + c]; };
    struct Case {
        int row, sourceRow;
    };
    // Output row 0 is the bottom of the source. For row 100 the divisor is 289 * 251 + 100 * 76 =
    // 80139 and the rounded numerator 16880914, which gives 210. The rows are not evenly spaced:
    // about a third of the way through the output, the source row is already 145 above the bottom.
    const Case rows[] = {{0, 355}, {1, 353}, {100, 210}, {288, 1}};
    for (const Case &c : rows) {
        SCOPED_TRACE(c.row);
        for (int column = 0; column < kWarpWidth; ++column)
            ASSERT_EQ(at(c.row, column).y, c.sourceRow) << "column " << column;
    }
    // Each row spans the trapezoid's width at its height, left to right.
    EXPECT_EQ(at(0, 0).x, 0);
    EXPECT_EQ(at(0, kWarpWidth - 1).x, 326);
    // At the top the trapezoid is 251 columns wide, 35 to 285, and these are stretched over the
    // same 367 output columns that take 327 at the bottom.
    EXPECT_EQ(at(288, 0).x, 35);
    EXPECT_EQ(at(288, kWarpWidth - 1).x, 285);
    // Source columns may repeat along a row but never go back, otherwise the stretched picture
    // would fold over itself.
    for (int r = 0; r < kWarpHeight; ++r)
        for (int column = 1; column < kWarpWidth; ++column)
            ASSERT_GE(at(r, column).x, at(r, column - 1).x) << "row " << r << " column " << column;
}

// The rectifier's formulas evaluated as written, one 64-bit division per
// pixel: the oracle for the warp's faster arithmetic.
std::vector<uint8_t> reference_warp(const GreyImage &source, int dw, int dh, WarpCorner c0, WarpCorner c1,
                                    WarpCorner c2, WarpCorner c3)
{
    // 64-bit values hold the products of three lengths or coordinates, which can outgrow 32 bits
    // with larger sides.
    const int64_t sw = source.width(), sh = source.height();
    // Widths of the trapezoid's top edge (c0 to c1) and bottom edge (c2 to c3). They are signed,
    // and a mirrored trapezoid makes them negative.
    const int64_t tw = c1.x - c0.x, bw = c3.x - c2.x;
    // Filled with white first, so the skipped rows and pixels below need no write of their own.
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh, kWhite);
    for (int64_t r = 0; r < dh; ++r) {
        // The common divisor of row r, moving from dh * tw at the bottom edge towards dh * bw.
        // With the pipeline's trapezoid it runs from 72539 in row 0 to 94427 in row 288.
        const int64_t d = dh * tw + r * (bw - tw);
        // Covers an edge of no width, where dividing would fail, and the mirrored case, where both
        // widths are negative (-280 and -315) and the expected result is therefore wholly white.
        if (d <= 0)
            continue;
        // Adding d / 2 before dividing rounds to the nearest row. Row 1 has d = 72615 and a
        // numerator of 25698547, which gives 353. Only c0.y and c2.y enter, so both edges are
        // taken as horizontal.
        const int64_t sy = (r * (bw * c0.y - tw * c2.y) + dh * tw * c2.y + d / 2) / d;
        if (sy < 0 || sy >= sh)
            continue;
        for (int64_t c = 0; c < dw; ++c) {
            // Position along the bottom edge, rounded to the nearest column: output column 366
            // becomes (366 * 327 + 183) / 367 = 326.
            const int64_t u = (c * bw + dw / 2) / dw;
            // Shifts that position according to the height of the row. In row 288, column 0, the
            // first term is 288 * 35 * 327 = 3296160; with half of d added and divided by 94427 it
            // gives column 35.
            const int64_t sx = (r * (c0.x * c3.x - c1.x * c2.x) + (u + c2.x) * dh * tw + d / 2) / d;
            if (sx >= 0 && sx < sw && sy * sw + sx < sw * sh)
                out[static_cast<size_t>(r * dw + c)] = source.data()[sy * sw + sx];
        }
    }
    return out;
}

// Compares whole outputs with the oracle for several shapes, so a shortcut that happens to fit the
// pipeline's own trapezoid but not the general formula is found.
TEST(image_normalise_test, keystone_warp_follows_the_integer_formulas)
{
    const GreyImage source = textured_image(328, 356);
    struct Case {
        const char *label;
        int dw, dh;
        WarpCorner c0, c1, c2, c3;
    };
    const Case cases[] = {
        {"the pipeline's trapezoid", 367, 289, {35, 0}, {286, 0}, {0, 355}, {327, 355}},
        {"a rectangle", 100, 80, {0, 0}, {327, 0}, {0, 355}, {327, 355}},
        {"wider at the top", 200, 150, {0, 10}, {327, 10}, {60, 300}, {260, 300}},
        {"reaching past the source", 120, 90, {-40, -30}, {400, -30}, {-10, 420}, {350, 420}},
        {"mirrored", 60, 70, {300, 0}, {20, 0}, {320, 355}, {5, 355}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The buffer starts at 0 while the oracle starts white, so KeystoneWarp has to write the
        // white pixels itself to match.
        std::vector<uint8_t> dest(static_cast<size_t>(c.dw) * c.dh, 0);
        KeystoneWarp(source.data(), dest.data(), 328, 356, c.dw, c.dh, c.c0, c.c1, c.c2, c.c3);
        EXPECT_EQ(dest, reference_warp(source, c.dw, c.dh, c.c0, c.c1, c.c2, c.c3));
    }
}

// The source has a single grey, so each output byte has just two permitted values and any other
// one is a stray read or an unwritten byte.
TEST(image_normalise_test, keystone_warp_whitens_what_lies_outside_the_source)
{
    // A trapezoid reaching past the source: its rows and columns outside
    // come out white, and nothing is read beyond the source.
    const GreyImage source = patterned_image(20, 10, [](int, int) { return 7; });
    std::vector<uint8_t> dest(30 * 12, 0);
    // The area runs from (-5, -4) to (25, 14) over a source of 20 x 10. Output row 0 aims at
    // source row 14 and output column 29 at source column 24, both past the end.
    KeystoneWarp(source.data(), dest.data(), 20, 10, 30, 12, {-5, -4}, {25, -4}, {-5, 14}, {25, 14});
    int white = 0, grey = 0;
    for (uint8_t v : dest) {
        white += v == kWhite;
        grey += v == 7;
    }
    EXPECT_GT(white, 0);
    EXPECT_GT(grey, 0);
    // The buffer began as zeros, so this sum also proves that no byte was left unwritten.
    EXPECT_EQ(white + grey, static_cast<int>(dest.size()));
    // A degenerate trapezoid (no width) gives white rows, not a division by zero.
    KeystoneWarp(source.data(), dest.data(), 20, 10, 30, 12, {5, 0}, {5, 0}, {5, 9}, {5, 9});
    // The buffer still held greys from the first call, so white here means the second call
    // overwrote them.
    for (uint8_t v : dest)
        ASSERT_EQ(v, kWhite);
}

// The borders are half of what is missing: (328 - 300) / 2 = 14 columns on each side and (356 -
// 300) / 2 = 28 rows above and below.
TEST(image_normalise_test, a_300_x_300_image_is_centred_on_white_borders)
{
    const std::vector<SourcePoint> from =
        trace_sources([](const GreyImage &i) { return last_image_bytes(i, 500, false); }, 300, 300);
    for (int y = 0; y < kDisplayHeight; ++y)
        for (int x = 0; x < kDisplayWidth; ++x) {
            const SourcePoint p = from[static_cast<size_t>(y) * kDisplayWidth + x];
            if (x < 14 || x >= 314 || y < 28 || y >= 328) {
                ASSERT_EQ(p.x, -1) << x << ", " << y;
            } else {
                ASSERT_EQ(p.x, x - 14) << x << ", " << y;
                ASSERT_EQ(p.y, y - 28) << x << ", " << y;
            }
        }
}

// The surplus of one pixel halves to 0, so the crop starts at column 0 and row 0 and the whole
// surplus falls on the right and bottom edges.
TEST(image_normalise_test, an_image_one_pixel_larger_loses_its_last_column_and_row)
{
    const GreyImage image = textured_image(329, 357);
    const std::vector<uint8_t> last = last_image_bytes(image, 500, false);
    GreyImage expected(328, 356);
    for (int y = 0; y < 356; ++y)
        for (int x = 0; x < 328; ++x)
            expected.at(x, y) = image.at(x, y);
    EXPECT_EQ(last, std::vector<uint8_t>(expected.data(), expected.data() + expected.size()));
}

TEST(image_normalise_test, an_image_one_pixel_narrower_takes_only_the_columns_it_has)
{
    // (327 - 328) div 2 is 0: the rows go to column 0 and the display's
    // last column stays white (the row has no 328th byte to copy).
    const std::vector<SourcePoint> from =
        trace_sources([](const GreyImage &i) { return last_image_bytes(i, 500, false); }, 327, 355);
    for (int y = 0; y < kDisplayHeight; ++y)
        for (int x = 0; x < kDisplayWidth; ++x) {
            const SourcePoint p = from[static_cast<size_t>(y) * kDisplayWidth + x];
            // The missing row behaves like the missing column, as (355 - 356) / 2 is 0 too.
            // Rounding down to -1 instead would move the picture by a pixel.
            if (x == 327 || y == 355) {
                ASSERT_EQ(p.x, -1) << x << ", " << y;
            } else {
                ASSERT_EQ(p.x, x) << x << ", " << y;
                ASSERT_EQ(p.y, y) << x << ", " << y;
            }
        }
}

// Shows that scaling comes before cropping: cutting the window from the 700 dpi pixels first would
// keep a smaller part of the finger area.
TEST(image_normalise_test, a_700_dpi_700_x_700_image_gives_the_window_of_its_500_dpi_form)
{
    const GreyImage image = textured_image(700, 700);
    GreyImage scaled;
    ASSERT_TRUE(ScaleTo500Dpi(image, 700, &scaled));
    ASSERT_EQ(scaled.width(), 500);
    ASSERT_EQ(scaled.height(), 500);
    NormalisedImage n;
    ASSERT_TRUE(NormaliseImage(image, 700, false, &n));
    GreyImage window(328, 356);
    // The window's corner is half of the surplus on each axis: (500 - 328) / 2 = 86 and (500 -
    // 356) / 2 = 72.
    for (int y = 0; y < 356; ++y)
        for (int x = 0; x < 328; ++x)
            window.at(x, y) = scaled.at(86 + x, 72 + y);
    EXPECT_TRUE(same_image(n.lastImage, window));
}

TEST(image_normalise_test, scaling_keeps_greys_and_averages_areas)
{
    // A flat image must stay flat, so the weights of each averaged area have to add up to exactly
    // one. The values 0 and 255 would reveal a rounding error that leaves the byte range, and the
    // width 701 scales to 500.71, rounded to 501, so the sides are not in an exact 7 to 5 ratio.
    for (int grey : {0, 1, 77, 128, 254, 255}) {
        SCOPED_TRACE(grey);
        GreyImage scaled;
        ASSERT_TRUE(ScaleTo500Dpi(GreyImage(701, 350, static_cast<uint8_t>(grey)), 700, &scaled));
        EXPECT_TRUE(same_image(scaled, GreyImage(501, 250, static_cast<uint8_t>(grey))));
    }
    // Stripes of 7 columns, black and white in turn, become stripes of 5
    // columns of the same two greys: each output column covers 1.4 input
    // columns, so only the columns across a stripe edge are mixed.
    const GreyImage stripes = patterned_image(70, 7, [](int x, int) { return (x / 7) % 2 ? 255 : 0; });
    GreyImage scaled;
    ASSERT_TRUE(ScaleTo500Dpi(stripes, 700, &scaled));
    ASSERT_EQ(scaled.width(), 50);
    // Output column 2 covers input columns 2.8 to 4.2, inside the first black stripe; column 7
    // covers 9.8 to 11.2, inside the white stripe 7 to 13; column 12 covers 16.8 to 18.2, black
    // again.
    EXPECT_EQ(scaled.at(0, 0), 0);
    EXPECT_EQ(scaled.at(2, 0), 0);
    EXPECT_EQ(scaled.at(7, 0), 255);
    EXPECT_EQ(scaled.at(12, 0), 0);
    // Five of the ten stripes are white, which makes 25 white output columns. The tolerance allows
    // one grey level for each of the 50 columns.
    long sum = 0;
    for (int x = 0; x < 50; ++x)
        sum += scaled.at(x, 3);
    EXPECT_NEAR(sum, 25 * 255, 50 * 1); // the mean grey is kept, up to rounding
}

TEST(image_normalise_test, scaled_sides_round_halves_to_even)
{
    struct Case {
        int n, dpi, side;
    };
    // At 700 dpi a side becomes n * 5 / 7, which never ends in exactly one half, so the ties are
    // tested at 1000 dpi: 1 gives 0.5 and goes to 0, 3 gives 1.5 and goes to 2, 5 gives 2.5 and
    // goes to 2.
    const Case cases[] = {{700, 700, 500}, {7, 700, 5},  {1, 700, 1},  {0, 700, 0},  {328, 500, 328},
                          {1, 1000, 0},    {3, 1000, 2}, {5, 1000, 2}, {7, 1000, 4}, {9, 1000, 4}};
    for (const Case &c : cases)
        EXPECT_EQ(ScaledSide(c.n, c.dpi), c.side) << c.n << " at " << c.dpi;
}

// ScaledSide computes for 1000 dpi as well, so the refusal has to come from the two functions
// tested here.
TEST(image_normalise_test, only_500_and_700_dpi_are_taken)
{
    const GreyImage image = textured_image(40, 40);
    for (int dpi : {0, -500, 1, 499, 600, 1000}) {
        SCOPED_TRACE(dpi);
        NormalisedImage n;
        EXPECT_FALSE(NormaliseImage(image, dpi, false, &n));
        // Holds an image beforehand, so finding it empty afterwards shows that the failed call
        // cleared it.
        GreyImage scaled = image;
        EXPECT_FALSE(ScaleTo500Dpi(image, dpi, &scaled));
        EXPECT_TRUE(scaled.empty());
    }
}

// A half turn moves (x, y) to (2 - x, 1 - y) in this 3 x 2 image, so the first pixel becomes 12,
// the former last one. The sides are unequal so that mixing up width and height would show.
TEST(image_normalise_test, turning_a_reader_image_by_half_a_turn)
{
    GreyImage image = patterned_image(3, 2, [](int x, int y) { return 10 * y + x; });
    TurnImageHalf(image);
    EXPECT_TRUE(
        same_image(image, patterned_image(3, 2, [](int x, int y) { return 10 * (1 - y) + (2 - x); })));
}

TEST(image_normalise_test, is_image_change_turns_then_flips_the_last_image)
{
    // A turned reader image whose last image is flipped again: a mirror
    // image left to right. The vendor image is made from the display
    // buffer, which keeps its order.
    const GreyImage image = textured_image(328, 356);
    // The test makes the turn itself; the flag passed to NormaliseImage adds only the exchange of
    // top and bottom. The two together leave the rows in place and reverse the columns.
    GreyImage turned = image;
    TurnImageHalf(turned);
    NormalisedImage changed, plain;
    ASSERT_TRUE(NormaliseImage(turned, 500, true, &changed));
    ASSERT_TRUE(NormaliseImage(turned, 500, false, &plain));
    EXPECT_TRUE(same_image(changed.lastImage,
                           patterned_image(328, 356, [&](int x, int y) { return image.at(327 - x, y); })));
    EXPECT_EQ(changed.vendorImage, plain.vendorImage);
}

// At 700 dpi the sides 0, 1 and 2 scale to 0, 1 and 1, so both an empty and a one-pixel image
// reach the centring step. Even an empty input succeeds and yields a full-sized last image.
TEST(image_normalise_test, tiny_and_empty_images_are_normalised_without_reading_past_them)
{
    for (int side : {0, 1, 2}) {
        SCOPED_TRACE(side);
        NormalisedImage n;
        ASSERT_TRUE(NormaliseImage(GreyImage(side, side, 0), 700, false, &n));
        ASSERT_TRUE(NormaliseImage(GreyImage(side, side, 0), 500, false, &n));
        EXPECT_EQ(n.lastImage.width(), 328);
        EXPECT_EQ(n.lastImage.height(), 356);
    }
}

TEST(image_normalise_test, extraction_window_is_centred_and_at_most_512_square)
{
    struct Case {
        int width, height;
        ImageRect window;
    };
    // Right and bottom are exclusive. A side above 512 is cut evenly: 600 leaves 88 over, so the
    // window is 44 to 556. An odd surplus is halved downwards: 513 starts at 0 and 1025 at 256.
    // Sides up to 512 are kept whole.
    const Case cases[] = {
        {600, 400, {44, 0, 556, 400}}, {400, 600, {0, 44, 400, 556}},       {512, 513, {0, 0, 512, 512}},
        {328, 356, {0, 0, 328, 356}},  {1025, 2048, {256, 768, 768, 1280}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const ImageRect w = ExtractionWindow(c.width, c.height);
        EXPECT_EQ(w.left, c.window.left);
        EXPECT_EQ(w.top, c.window.top);
        EXPECT_EQ(w.right, c.window.right);
        EXPECT_EQ(w.bottom, c.window.bottom);
    }
}

// Checks the copied pixels, not just the rectangle. It also fixes the row order, since row y of
// the window must be row y of the image counted from the top.
TEST(image_normalise_test, extraction_window_rows_of_a_600_x_400_image)
{
    const GreyImage image = textured_image(600, 400);
    TImagePoints rows, window;
    ASSERT_TRUE(BitmapToRows(image, rows));
    ASSERT_EQ(CopyExtractionWindow(rows, 600, 400, window), ALG_OK);
    ASSERT_EQ(window.Width(), 512);
    ASSERT_EQ(window.Height(), 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 512; ++x)
            ASSERT_EQ(window[y][x], image.at(44 + x, y)) << x << ", " << y;
}

// The caller's stated size is checked against the rows really held, 100 x 50, before copying. One
// row too many is refused just like a width of 600, a negative width is refused too, and the exact
// size is accepted.
TEST(image_normalise_test, extraction_window_of_rows_smaller_than_said)
{
    TImagePoints rows, window;
    ASSERT_TRUE(rows.Resize(100, 50));
    EXPECT_EQ(CopyExtractionWindow(rows, 600, 50, window), ALG_ERR_BAD_SIZE);
    EXPECT_EQ(CopyExtractionWindow(rows, 100, 51, window), ALG_ERR_BAD_SIZE);
    EXPECT_EQ(CopyExtractionWindow(rows, -1, 50, window), ALG_ERR_BAD_SIZE);
    EXPECT_EQ(CopyExtractionWindow(rows, 100, 50, window), ALG_OK);
}

} // namespace
} // namespace xq
