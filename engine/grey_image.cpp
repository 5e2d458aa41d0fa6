// The engine's grey image and the routines shared over it.
#include "grey_image.h"

#include <algorithm>
#include <cstring>

namespace xq
{

GreyImage::GreyImage(int width, int height, uint8_t fill)
{
    if (width <= 0 || height <= 0)
        return;
    pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
    width_ = width;
    height_ = height;
}

ImageRect ClipRect(const ImageRect &rect, int width, int height)
{
    ImageRect r;
    r.left = std::max(rect.left, 0);
    r.top = std::max(rect.top, 0);
    r.right = std::min(rect.right, width);
    r.bottom = std::min(rect.bottom, height);
    if (r.right <= r.left || r.bottom <= r.top)
        return ImageRect{};
    return r;
}

uint8_t GrayPaletteLevel(int index, int bits)
{
    if (bits < 1 || bits > 8 || index < 0 || index >= (1 << bits))
        return 0;
    return static_cast<uint8_t>(index << (8 - bits));
}

GreyImage ConstructGrayImage(const GreyImage &source, const ImageRect *rect, bool fixed)
{
    // 1. The region: the rectangle clipped to the source, or all of it.
    ImageRect region{0, 0, source.width(), source.height()};
    if (rect)
        region = ClipRect(*rect, source.width(), source.height());
    const int regionWidth = region.right - region.left;
    const int regionHeight = region.bottom - region.top;

    // 2. The destination: the region's size capped at 512, or the display size.
    int destWidth = std::min(regionWidth, kMaxGreyCopySide);
    int destHeight = std::min(regionHeight, kMaxGreyCopySide);
    if (fixed) {
        destWidth = kDisplayWidth;
        destHeight = kDisplayHeight;
    }
    GreyImage dest(destWidth, destHeight, kWhite);
    if (dest.empty() || regionWidth <= 0 || regionHeight <= 0)
        return dest;

    // 3. The region at the centred offset; C++ division truncates toward
    // zero, as the placement rule asks. Only the overlap is copied.
    const int left = (destWidth - regionWidth) / 2;
    const int top = (destHeight - regionHeight) / 2;
    const int firstColumn = std::max(0, -left);
    const int lastColumn = std::min(regionWidth, destWidth - left);
    const int firstRow = std::max(0, -top);
    const int lastRow = std::min(regionHeight, destHeight - top);
    if (lastColumn <= firstColumn)
        return dest;
    for (int y = firstRow; y < lastRow; ++y) {
        const uint8_t *from = source.row(region.top + y) + region.left + firstColumn;
        std::memcpy(dest.row(top + y) + left + firstColumn, from,
                    static_cast<size_t>(lastColumn - firstColumn));
    }
    return dest;
}

bool BitmapToRows(const GreyImage &image, TImagePoints &rows)
{
    if (!rows.Resize(image.width(), image.height()))
        return false;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(rows[y], image.row(y), static_cast<size_t>(image.width()));
    return true;
}

} // namespace xq
