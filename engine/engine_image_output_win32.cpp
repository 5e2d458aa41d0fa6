// Image output on a host's device context, and a host's bitmap read in
// (Windows only). Each drawing works on a copy of the last image taken
// under its short lock, so the capture thread may replace the image while
// the host draws; the GDI work itself is in image_output_win32.cpp.
#include "xqfpeng.h"

#include "engine_error.h"
#include "image_output.h"

void TXQFPEng::Paint(void *hdc, int left, int top, int right, int bottom) const
{
    const RECT rect{left, top, right, bottom};
    xq::DrawToolboxBitmap(static_cast<HDC>(hdc), rect);
}

void TXQFPEng::PrintImageAt(void *hdc, int32_t x, int32_t y, int32_t aWidth, int32_t aHeight) const
{
    xq::GreyImage image;
    if (!CopyLastImage(image))
        throw xq::EngineError("There is no fingerprint image to draw.");
    xq::DrawGreyImage(static_cast<HDC>(hdc), x, y, aWidth, aHeight, image);
}

void TXQFPEng::PrintImageEllipseAt(void *hdc, int32_t x, int32_t y, int32_t aWidth, int32_t aHeight,
                                   uint32_t bkColor) const
{
    // Without an image the outline, the fill outside it and the ring are
    // drawn all the same.
    xq::GreyImage image;
    const bool hasImage = CopyLastImage(image);
    xq::DrawGreyImageInEllipse(static_cast<HDC>(hdc), x, y, aWidth, aHeight, bkColor,
                               hasImage ? &image : nullptr);
}

bool TXQFPEng::AddBitmap(void *bitmapHandle, const xq::ImageRect *rect, int32_t)
{
    if (!EngineValid)
        return false;
    // The rectangle is clipped to the host's bitmap as it is read, so the
    // host's values size nothing beyond the bitmap.
    xq::GreyImage read;
    if (!xq::ReadHostBitmap(static_cast<HBITMAP>(bitmapHandle), rect, &read))
        throw xq::EngineError("The bitmap cannot be read.");
    // The converted image is made as for processing, then not used further.
    const xq::GreyImage converted = xq::ConstructGrayImage(read, nullptr, false);
    (void)converted;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        FLastResult = false;
    }
    return false;
}
