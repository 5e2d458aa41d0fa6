// The engine's drawing members on a memory device context (Windows): the
// last image copied exactly and decimated without blending, inside an
// ellipse on a background colour, the design-time picture, and a host's
// bitmap read in but never taken.
#include "engine_test_support.h"
#include "canvas_win32.h"
#include "image_test_support.h"

#include "engine_error.h"
#include "image_output.h"

#include <gtest/gtest.h>

namespace
{

using namespace xq;
using namespace xq::test;
using xq::GreyImage;

class engine_image_output_win32_test : public EngineFixture
{
  protected:
    // A host image becomes the last image: at 328 x 356 it is kept as it is.
    void make_last_image(const GreyImage &image)
    {
        extract(image);
        GreyImage last;
        ASSERT_TRUE(engine->CopyLastImage(last));
        ASSERT_TRUE(same_image(last, image));
    }
};

TEST_F(engine_image_output_win32_test, the_last_image_at_its_own_size_is_copied_exactly)
{
    const GreyImage image = textured_image(kDisplayWidth, kDisplayHeight);
    make_last_image(image);
    Canvas canvas(340, 370);
    ASSERT_TRUE(canvas.ready());
    engine->PrintImageAt(canvas.dc(), 5, 7, 328, 356);
    for (int y = 0; y < 370; ++y) {
        for (int x = 0; x < 340; ++x) {
            const bool inside = x >= 5 && x < 333 && y >= 7 && y < 363;
            ASSERT_EQ(canvas.at(x, y), inside ? grey(image.at(x - 5, y - 7)) : kCanvas) << x << ", " << y;
        }
    }
}

TEST_F(engine_image_output_win32_test, half_size_drops_rows_and_columns_without_blending)
{
    // Each 2 x 2 block's pixels differ by amounts whose blends are none of
    // them.
    const GreyImage image = patterned_image(kDisplayWidth, kDisplayHeight, [](int x, int y) {
        return (x % 2) * 100 + (y % 2) * 120 + (x / 2 + y / 2) % 5;
    });
    make_last_image(image);
    Canvas canvas(164, 178);
    ASSERT_TRUE(canvas.ready());
    engine->PrintImageAt(canvas.dc(), 0, 0, 164, 178);
    for (int j = 0; j < 178; ++j) {
        for (int i = 0; i < 164; ++i) {
            bool fromBlock = false;
            for (int py = 0; py < 2; ++py)
                for (int px = 0; px < 2; ++px)
                    fromBlock = fromBlock || canvas.at(i, j) == grey(image.at(2 * i + px, 2 * j + py));
            ASSERT_TRUE(fromBlock) << i << ", " << j;
        }
    }
}

TEST_F(engine_image_output_win32_test, the_ellipse_shows_the_image_on_the_background)
{
    make_last_image(GreyImage(kDisplayWidth, kDisplayHeight, 77));
    Canvas canvas(130, 150);
    ASSERT_TRUE(canvas.ready());
    const COLORREF bk = RGB(10, 20, 30);
    engine->PrintImageEllipseAt(canvas.dc(), 10, 10, 100, 120, bk);
    for (int x = 9; x <= 110; ++x) {
        EXPECT_EQ(canvas.at(x, 9), bk) << x;
        EXPECT_EQ(canvas.at(x, 130), bk) << x;
    }
    for (int y = 9; y <= 130; ++y) {
        EXPECT_EQ(canvas.at(9, y), bk) << y;
        EXPECT_EQ(canvas.at(110, y), bk) << y;
    }
    EXPECT_EQ(canvas.at(10, 10), bk);
    EXPECT_EQ(canvas.at(60, 70), grey(77));
    bool red = false;
    for (int y = 10; y <= 13; ++y)
        red = red || canvas.at(60, y) == kOutlineRed;
    EXPECT_TRUE(red);
    EXPECT_EQ(canvas.at(8, 8), kCanvas);
}

TEST_F(engine_image_output_win32_test, without_an_image_only_the_ellipse_is_drawn)
{
    // An engine never started has no last image.
    const std::shared_ptr<TXQFPEng> fresh = std::make_shared<TXQFPEng>();
    Canvas canvas(130, 150);
    ASSERT_TRUE(canvas.ready());
    EXPECT_THROW(fresh->PrintImageAt(canvas.dc(), 0, 0, 100, 100), EngineError);
    EXPECT_EQ(canvas.at(50, 50), kCanvas);
    const COLORREF bk = RGB(200, 10, 200);
    fresh->PrintImageEllipseAt(canvas.dc(), 10, 10, 100, 120, bk);
    fresh->Close();
    EXPECT_EQ(canvas.at(9, 9), bk);
    EXPECT_EQ(canvas.at(10, 10), bk);
    EXPECT_EQ(canvas.at(60, 70), kCanvas);
}

TEST_F(engine_image_output_win32_test, paint_draws_the_design_time_picture)
{
    Canvas canvas(30, 30);
    ASSERT_TRUE(canvas.ready());
    engine->Paint(canvas.dc(), 0, 0, 24, 24);
    EXPECT_NE(canvas.at(0, 0), kCanvas);
    EXPECT_EQ(canvas.at(25, 25), kCanvas);
}

TEST_F(engine_image_output_win32_test, a_host_bitmap_is_read_but_never_taken)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 60;
    info.bmiHeader.biHeight = -40;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    const std::vector<uint8_t> lastBefore = last_image_bytes();

    EXPECT_FALSE(engine->AddBitmap(bitmap, nullptr, 500));
    // A rectangle far beyond the bitmap is clipped to it.
    const ImageRect huge{0, 0, 1000000000, 1000000000};
    EXPECT_FALSE(engine->AddBitmap(bitmap, &huge, 500));
    // Nothing was processed, and the handle is still the host's.
    EXPECT_EQ(last_image_bytes(), lastBefore);
    BITMAP object;
    EXPECT_NE(GetObjectA(bitmap, sizeof object, &object), 0);
    // A handle that is no bitmap is an error.
    EXPECT_THROW(engine->AddBitmap(reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234)), nullptr, 500),
                 EngineError);
    engine->EndEngine();
    EXPECT_FALSE(engine->AddBitmap(reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234)), nullptr, 500));
    DeleteObject(bitmap);
}

} // namespace
