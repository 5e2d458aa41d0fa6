// The engine's 8-bit grey image and the routines over it that the other
// concerns share: the grey palette, the centred grey copy of a region
// (ConstructGrayImage) and the row form the extractor takes (BitmapToRows).
//
// A pixel value v shows the grey level v: the 256-entry grey palette is
// implied by the type and made explicit only where a file or a device needs
// it (the BMP form, GDI drawing).
#ifndef XQ_ENGINE_GREY_IMAGE_H
#define XQ_ENGINE_GREY_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fpdata.h"

namespace xq
{

// White, the value of every pixel that no source pixel reaches.
constexpr uint8_t kWhite = 255;

// An 8-bit grey image: width x height bytes, rows top to bottom, no padding.
class GreyImage
{
  public:
    GreyImage() = default;
    // width x height pixels of `fill`; negative sizes give an empty image.
    // Throws std::bad_alloc when memory runs out.
    GreyImage(int width, int height, uint8_t fill = kWhite);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    uint8_t *row(int y) { return pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
    const uint8_t *row(int y) const
    {
        return pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    }
    // Pixel (x, y); no bounds are checked.
    uint8_t &at(int x, int y) { return row(y)[x]; }
    uint8_t at(int x, int y) const { return row(y)[x]; }

    // All pixels, row after row.
    uint8_t *data() { return pixels_.data(); }
    const uint8_t *data() const { return pixels_.data(); }
    size_t size() const { return pixels_.size(); }

    bool operator==(const GreyImage &other) const
    {
        return width_ == other.width_ && height_ == other.height_ && pixels_ == other.pixels_;
    }
    bool operator!=(const GreyImage &other) const { return !(*this == other); }

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
};

// A rectangle of an image: columns left..right-1, rows top..bottom-1.
struct ImageRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The rectangle clipped to a width x height image; an empty rectangle
// (right <= left or bottom <= top) when nothing of it lies inside.
ImageRect ClipRect(const ImageRect &rect, int width, int height);

// The grey level of palette entry `index` in a grey palette of 2^bits
// entries: index shifted left by 8 - bits (bits 1..8). The engine's images
// use bits = 8, where entry i is the grey (i, i, i).
uint8_t GrayPaletteLevel(int index, int bits);

// The entry of the 256-grey palette nearest to the colour (r, g, b), by the
// distance in RGB space that palette matching uses: the mean of the three
// channels, rounded. A grey maps to itself.
inline uint8_t NearestGrey(uint8_t r, uint8_t g, uint8_t b)
{
    // The mean's fraction is 0, 1/3 or 2/3, never a half, so this rounding
    // is the nearest one.
    return static_cast<uint8_t>((r + g + b + 1) / 3);
}

// The last image's size: every image the engine keeps is 328 x 356.
constexpr int kDisplayWidth = 328;
constexpr int kDisplayHeight = 356;

// The largest grey image ConstructGrayImage makes, in each direction.
constexpr int kMaxGreyCopySide = 512;

// Copies the region `rect` of source (the whole source when rect is nil;
// a rectangle is first clipped to the source, so a host's values never size
// anything beyond the source) into a new grey image and returns it. Its
// size is the region's, capped at 512 in each direction, or 328 x 356 when
// fixed. The region is placed at left = (destination width - region width)
// div 2 and top likewise (div truncating toward zero): a larger region is
// cropped around its centre, a smaller one is centred on white. Colours
// become greys where a picture or a host's bitmap is read (NearestGrey),
// so the source here is grey already.
GreyImage ConstructGrayImage(const GreyImage &source, const ImageRect *rect, bool fixed);

// The image's rows as the extractor's row array: Height rows of Width
// bytes, row i the pixels of row i. False (rows then empty) when memory
// runs out.
bool BitmapToRows(const GreyImage &image, TImagePoints &rows);

} // namespace xq

#endif
