// Image output with GDI, checked pixel by pixel on a memory device context
// with a 32-bit DIB section: the plain copy, decimation without blending,
// the ellipse mask, the design-time picture and reading a host's bitmap.
#include "image_output.h"

#include "canvas_win32.h"
#include "image_test_support.h"

#include <gtest/gtest.h>

namespace xq
{
namespace
{

using test::Canvas;
using test::grey;
using test::kCanvas;
using test::patterned_image;
using test::same_image;

// Draws into a bitmap in memory and reads the pixels back, so that GDI's results are compared as
// exact colours. A drawing test calls a function on a Canvas's device context and checks points
// inside and outside the target area, where kCanvas marks what was left untouched. The reading
// tests go the other way: they make a bitmap of known colours, pass its handle to ReadHostBitmap
// and compare the greys. The test that makes a handle also deletes it, after the read. Colours are
// turned into text first, so a failed comparison names the three channels instead of one packed
// number.
std::string colour_text(COLORREF c)
{
    return "RGB(" + std::to_string(GetRValue(c)) + ", " + std::to_string(GetGValue(c)) + ", " +
           std::to_string(GetBValue(c)) + ")";
}

// A macro, so that a failure is reported at the line that uses it. It evaluates x and y twice, so
// arguments with side effects must not be passed.
#define EXPECT_COLOUR(canvas, x, y, colour)                                                                  \
    EXPECT_EQ(colour_text((canvas).at(x, y)), colour_text(colour)) << "at (" << (x) << ", " << (y) << ")"

// The offsets 5 and 7 differ and the canvas is larger than the image, so swapped axes, an
// upside-down copy or a write past the edge changes at least one compared pixel.
TEST(image_output_win32_test, the_image_at_its_own_size_is_copied_exactly)
{
    Canvas canvas(340, 370);
    ASSERT_TRUE(canvas.ready());
    const GreyImage image = test::textured_image(328, 356);
    DrawGreyImage(canvas.dc(), 5, 7, 328, 356, image);
    for (int y = 0; y < 370; ++y)
        for (int x = 0; x < 340; ++x) {
            // The image ends before column 5 + 328 = 333 and row 7 + 356 = 363; beyond that the
            // canvas colour must survive.
            const bool inside = x >= 5 && x < 333 && y >= 7 && y < 363;
            const COLORREF expected = inside ? grey(image.at(x - 5, y - 7)) : kCanvas;
            ASSERT_EQ(canvas.at(x, y), expected) << "at (" << x << ", " << y << ")";
        }
}

TEST(image_output_win32_test, half_size_drops_rows_and_columns_without_blending)
{
    // The four pixels of each 2 x 2 block differ by amounts whose averages
    // are none of them, so any blend would show.
    const GreyImage image = patterned_image(
        328, 356, [](int x, int y) { return (x % 2) * 100 + (y % 2) * 150 + (x / 2 + y / 2) % 5; });
    // Exactly half of each side, so output pixel (i, j) stands for the 2 x 2 block that begins at
    // source pixel (2i, 2j).
    Canvas canvas(164, 178);
    ASSERT_TRUE(canvas.ready());
    DrawGreyImage(canvas.dc(), 0, 0, 164, 178, image);
    // Which column or row of a pair survives is left open; -1 means not yet seen. The first pixel
    // found decides, and the rest of that column or row must agree with it.
    std::vector<int> columnParity(164, -1), rowParity(178, -1);
    for (int j = 0; j < 178; ++j)
        for (int i = 0; i < 164; ++i) {
            const COLORREF c = canvas.at(i, j);
            ASSERT_TRUE(GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) << i << ", " << j;
            // All four pixels of a block share the small term (i + j) % 5, so an unblended value
            // is base, base + 100, base + 150 or base + 250. At (2, 0) base is 2, and 152 would
            // mean the left column and the lower row of the block.
            const int v = GetRValue(c), base = (i + j) % 5;
            int xParity = -1, yParity = -1;
            for (int py = 0; py < 2; ++py)
                for (int px = 0; px < 2; ++px)
                    if (v == px * 100 + py * 150 + base)
                        xParity = px, yParity = py;
            ASSERT_NE(xParity, -1) << "a blended pixel " << v << " at (" << i << ", " << j << ")";
            // A dropped column is dropped in every row, and likewise rows.
            if (columnParity[i] == -1)
                columnParity[i] = xParity;
            if (rowParity[j] == -1)
                rowParity[j] = yParity;
            ASSERT_EQ(columnParity[i], xParity) << "column " << i;
            ASSERT_EQ(rowParity[j], yParity) << "row " << j;
        }
}

// A palette left selected would stay tied to the host's context after drawing, so the handle must
// be the same as before.
TEST(image_output_win32_test, drawing_selects_the_previous_palette_back)
{
    Canvas canvas(50, 50);
    ASSERT_TRUE(canvas.ready());
    HGDIOBJ before = GetCurrentObject(canvas.dc(), OBJ_PAL);
    DrawGreyImage(canvas.dc(), 0, 0, 50, 50, test::textured_image(328, 356));
    EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_PAL), before);
    // The stretch mode is what remains changed after the call: COLORONCOLOR, which drops lines
    // instead of blending them.
    EXPECT_EQ(GetStretchBltMode(canvas.dc()), COLORONCOLOR);
}

// The box of 100 x 120 at (10, 10) covers columns 10 to 109 and rows 10 to 129. The background
// reaches one pixel further on each side, and the pixels just beyond that are checked to be
// untouched.
TEST(image_output_win32_test, the_ellipse_masks_the_image_with_the_background)
{
    Canvas canvas(130, 150);
    ASSERT_TRUE(canvas.ready());
    const COLORREF bk = RGB(10, 20, 30);
    const GreyImage image(328, 356, 77);
    // Keeps the selected handles for the comparison at the end. A pen or brush still selected in
    // the context cannot be properly deleted by whoever made it.
    HGDIOBJ pen = GetCurrentObject(canvas.dc(), OBJ_PEN), brush = GetCurrentObject(canvas.dc(), OBJ_BRUSH);
    DrawGreyImageInEllipse(canvas.dc(), 10, 10, 100, 120, bk, &image);

    // The ring (9, 9)..(110, 130) is background; outside it nothing changed.
    for (int x = 9; x <= 110; ++x) {
        EXPECT_COLOUR(canvas, x, 9, bk);
        EXPECT_COLOUR(canvas, x, 130, bk);
        EXPECT_COLOUR(canvas, x, 8, kCanvas);
        EXPECT_COLOUR(canvas, x, 131, kCanvas);
    }
    for (int y = 9; y <= 130; ++y) {
        EXPECT_COLOUR(canvas, 9, y, bk);
        EXPECT_COLOUR(canvas, 110, y, bk);
        EXPECT_COLOUR(canvas, 8, y, kCanvas);
        EXPECT_COLOUR(canvas, 111, y, kCanvas);
    }
    // The corners of the image area, outside the ellipse: background.
    EXPECT_COLOUR(canvas, 10, 10, bk);
    EXPECT_COLOUR(canvas, 109, 10, bk);
    EXPECT_COLOUR(canvas, 10, 129, bk);
    EXPECT_COLOUR(canvas, 109, 129, bk);
    // Inside the ellipse: the image.
    EXPECT_COLOUR(canvas, 60, 70, grey(77));
    EXPECT_COLOUR(canvas, 60, 20, grey(77));
    EXPECT_COLOUR(canvas, 20, 70, grey(77));
    // The outline is red where the ellipse meets its box's edges.
    auto red_between = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (canvas.at(x, y) == kOutlineRed)
                    return true;
        return false;
    };
    EXPECT_TRUE(red_between(60, 10, 60, 13)) << "top";
    EXPECT_TRUE(red_between(60, 126, 60, 129)) << "bottom";
    EXPECT_TRUE(red_between(10, 70, 13, 70)) << "left";
    EXPECT_TRUE(red_between(106, 70, 109, 70)) << "right";
    // No red, and no image, is left outside the outline.
    EXPECT_FALSE(red_between(10, 10, 25, 10));
    // The host's pen and brush are selected again.
    EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_PEN), pen);
    EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_BRUSH), brush);
}

// Without an image the outside is still painted and the outline drawn, but the inside keeps what
// the canvas held before.
TEST(image_output_win32_test, the_ellipse_without_an_image_still_masks)
{
    Canvas canvas(130, 150);
    ASSERT_TRUE(canvas.ready());
    const COLORREF bk = RGB(200, 10, 200);
    DrawGreyImageInEllipse(canvas.dc(), 10, 10, 100, 120, bk, nullptr);
    EXPECT_COLOUR(canvas, 9, 9, bk);
    EXPECT_COLOUR(canvas, 110, 130, bk);
    EXPECT_COLOUR(canvas, 10, 10, bk);
    EXPECT_COLOUR(canvas, 60, 70, kCanvas);
    bool red = false;
    for (int y = 10; y <= 13; ++y)
        red = red || canvas.at(60, y) == kOutlineRed;
    EXPECT_TRUE(red);
}

TEST(image_output_win32_test, system_colours_are_resolved)
{
    struct Case {
        const char *label;
        uint32_t ole;
        COLORREF expected;
    };
    // A COLORREF stores red in its lowest byte, so 0x00302010 is red 0x10, green 0x20, blue 0x30.
    // With the top bit set the low byte is a system colour index instead: 5 is the window colour
    // and 0x0F the button face.
    const Case cases[] = {
        {"RGB", 0x00302010, RGB(0x10, 0x20, 0x30)},
        {"window", 0x80000005, GetSysColor(COLOR_WINDOW)},
        {"button face", 0x8000000F, GetSysColor(COLOR_BTNFACE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ResolveOleColor(c.ole), c.expected);
    }
    Canvas canvas(130, 150);
    ASSERT_TRUE(canvas.ready());
    // The unresolved value goes straight in, which shows that the drawing function resolves system
    // colours itself.
    DrawGreyImageInEllipse(canvas.dc(), 10, 10, 100, 120, 0x80000005, nullptr);
    EXPECT_COLOUR(canvas, 10, 10, GetSysColor(COLOR_WINDOW));
}

TEST(image_output_win32_test, the_design_time_picture_is_stretched_over_the_rectangle)
{
    Canvas canvas(40, 40);
    ASSERT_TRUE(canvas.ready());
    // 16 x 15 to 32 x 30: every picture pixel becomes a 2 x 2 block.
    ASSERT_TRUE(DrawToolboxBitmap(canvas.dc(), RECT{4, 4, 36, 34}));
    // Canvas pixel (20, 32) is picture pixel ((20 - 4) / 2, (32 - 4) / 2) = (8, 14), in the last
    // of the 15 rows, so a picture drawn upside down would fail here.
    EXPECT_COLOUR(canvas, 4, 4, RGB(192, 192, 192)); // silver corner
    EXPECT_COLOUR(canvas, 20, 32, RGB(255, 0, 0));   // the red bar along the bottom
    EXPECT_COLOUR(canvas, 3, 3, kCanvas);
    EXPECT_COLOUR(canvas, 36, 34, kCanvas);
    // Loaded once: a second paint draws the same.
    Canvas again(40, 40);
    ASSERT_TRUE(DrawToolboxBitmap(again.dc(), RECT{4, 4, 36, 34}));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(again.at(x, y), canvas.at(x, y));
}

// A host's 32-bit bitmap of w x h whose pixel (x, y) has the colour c(x, y).
template <class C> HBITMAP host_bitmap(int w, int h, C c)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height makes the rows run from the top down, so row y starts at y * w. With 32
    // bits per pixel the rows need no padding.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    uint32_t *p = static_cast<uint32_t *>(bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const COLORREF colour = c(x, y);
            // The bitmap keeps blue in the lowest byte whereas a COLORREF keeps red there, so the
            // channels are repacked rather than copied.
            p[y * w + x] = GetRValue(colour) << 16 | GetGValue(colour) << 8 | GetBValue(colour);
        }
    // The handle and its pixel memory pass to the caller, who releases both with DeleteObject.
    return bitmap;
}

COLORREF host_colour(int x, int y)
{
    // The three channels grow at different rates along x and y, so shifted pixels, swapped
    // channels or an inverted row order give other colours.
    return RGB(x * 5 % 256, y * 7 % 256, (x + y) * 3 % 256);
}

// The expected grey comes from NearestGrey, so these tests settle which pixels are read, not how a
// colour is turned into a grey.
uint8_t host_grey(int x, int y)
{
    const COLORREF c = host_colour(x, y);
    return NearestGrey(GetRValue(c), GetGValue(c), GetBValue(c));
}

TEST(image_output_win32_test, a_host_bitmap_is_read_as_the_greys_of_its_rectangle)
{
    HBITMAP bitmap = host_bitmap(50, 40, host_colour);
    ASSERT_NE(bitmap, nullptr);
    struct Case {
        const char *label;
        bool hasRect;
        ImageRect rect;
        ImageRect region;
    };
    // Rectangles count from the top left with right and bottom exclusive. The huge one is cut to
    // 10 x 10 pixels, and the single row 39 tells the bottom of the bitmap from its top.
    const Case cases[] = {
        {"whole", false, {}, {0, 0, 50, 40}},
        {"inside", true, {10, 5, 30, 25}, {10, 5, 30, 25}},
        {"clipped to the bitmap", true, {40, 30, 1000000, 1000000}, {40, 30, 50, 40}},
        {"one row at the bottom", true, {0, 39, 50, 40}, {0, 39, 50, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        GreyImage out;
        ASSERT_TRUE(ReadHostBitmap(bitmap, c.hasRect ? &c.rect : nullptr, &out));
        const int w = c.region.right - c.region.left, h = c.region.bottom - c.region.top;
        EXPECT_TRUE(same_image(out, patterned_image(w, h, [&](int x, int y) {
                                   return host_grey(c.region.left + x, c.region.top + y);
                               })));
    }
    // Outside the bitmap: nothing to read, no error.
    const ImageRect outside{60, 0, 70, 10};
    // Given a size beforehand, so that emptiness afterwards comes from the call and not from the
    // start value.
    GreyImage out(3, 3);
    EXPECT_TRUE(ReadHostBitmap(bitmap, &outside, &out));
    EXPECT_TRUE(out.empty());
    // The handle is still the host's.
    BITMAP info;
    // GetObjectA fails on a deleted handle, so success means that reading did not take the bitmap
    // away from its owner.
    EXPECT_NE(GetObjectA(bitmap, sizeof info, &info), 0);
    DeleteObject(bitmap);
}

TEST(image_output_win32_test, a_device_dependent_host_bitmap_is_read_too)
{
    HDC dc = CreateCompatibleDC(nullptr);
    // A new memory context holds a monochrome bitmap, and a compatible one takes that format. It
    // has no directly readable pixel memory, unlike the DIB sections used above.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 20, 10); // monochrome
    HGDIOBJ previous = SelectObject(dc, bitmap);
    // White everywhere first, then black over the five left columns, which must be read back as
    // exactly 255 and 0.
    PatBlt(dc, 0, 0, 20, 10, WHITENESS);
    PatBlt(dc, 0, 0, 5, 10, BLACKNESS);
    SelectObject(dc, previous); // a bitmap is read while no context holds it
    GreyImage out;
    ASSERT_TRUE(ReadHostBitmap(bitmap, nullptr, &out));
    EXPECT_TRUE(same_image(out, patterned_image(20, 10, [](int x, int) { return x < 5 ? 0 : 255; })));
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST(image_output_win32_test, a_handle_that_is_not_a_bitmap_is_an_error)
{
    // A brush is a valid GDI handle of the wrong kind, so a mere test for null would not catch it.
    // The output is emptied although the call fails.
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    GreyImage out(2, 2);
    EXPECT_FALSE(ReadHostBitmap(reinterpret_cast<HBITMAP>(brush), nullptr, &out));
    EXPECT_TRUE(out.empty());
    DeleteObject(brush);
    EXPECT_FALSE(ReadHostBitmap(nullptr, nullptr, &out));
    EXPECT_FALSE(ReadHostBitmap(reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(0x1234)), nullptr, &out));
}

// Joins the two steps: reading keeps the full 600 x 300, and ConstructGrayImage then cuts the
// width to 512, starting at (600 - 512) / 2 = 44, while the height of 300 stays.
TEST(image_output_win32_test, a_large_host_bitmap_gives_a_centred_grey_copy_of_at_most_512)
{
    HBITMAP bitmap = host_bitmap(600, 300, host_colour);
    GreyImage read;
    ASSERT_TRUE(ReadHostBitmap(bitmap, nullptr, &read));
    const GreyImage copy = ConstructGrayImage(read, nullptr, false);
    EXPECT_TRUE(
        same_image(copy, patterned_image(512, 300, [](int x, int y) { return host_grey(44 + x, y); })));
    DeleteObject(bitmap);
}

} // namespace
} // namespace xq
