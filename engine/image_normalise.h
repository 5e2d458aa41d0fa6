// The geometry of the image pipeline, one function per step: a reader
// image turned for IsImageChange, scaled to 500 dpi, centred into the
// 328 x 356 display buffer, kept as the last image, rectified by
// KeystoneWarp and turned into the 384 x 290 vendor image; and the centred
// window of at most 512 x 512 that the own extraction works on.
//
// Every step works on whole buffers of fixed size and in integer
// arithmetic, except the resampling of the scale step.
#ifndef XQ_ENGINE_IMAGE_NORMALISE_H
#define XQ_ENGINE_IMAGE_NORMALISE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fpdata.h"
#include "grey_image.h"

namespace xq
{

// The display buffer: 328 x 356 bytes, row-major, white where no source
// pixel reaches.
constexpr size_t kDisplayBytes = static_cast<size_t>(kDisplayWidth) * kDisplayHeight; // 116768

// The warp buffer: the rectified image, 367 x 289.
constexpr int kWarpWidth = 367;
constexpr int kWarpHeight = 289;
constexpr size_t kWarpBytes = static_cast<size_t>(kWarpWidth) * kWarpHeight; // 106063

// The vendor image: 384 x 290, the rectified image turned by 180 degrees
// at columns 11..377 of rows 0..288, white elsewhere.
constexpr int kVendorImageWidth = 384;
constexpr int kVendorImageHeight = 290;
constexpr int kVendorImageLeft = 11;
constexpr size_t kVendorImageBytes = static_cast<size_t>(kVendorImageWidth) * kVendorImageHeight; // 111360

// The resolution the pipeline normalises to, and the reader resolutions it
// takes.
constexpr int kPipelineDpi = 500;
// True for the reader resolutions the pipeline takes: 500 and 700 dpi.
// Any other resolution is refused before anything divides by it.
inline bool IsSupportedDpi(int dpi)
{
    return dpi == 500 || dpi == 700;
}

// Turns the image by 180 degrees in place: every row reversed, then row i
// swapped with row height - 1 - i.
void TurnImageHalf(GreyImage &image);

// n x 500 / dpi to the nearest integer, halves to even (dpi positive).
int ScaledSide(int n, int dpi);

// The image at 500 dpi: ScaledSide(width) x ScaledSide(height) pixels,
// the source stretched over the whole area by area averaging (so a grey
// area stays that grey); at 500 dpi an unchanged copy. False (out then
// empty) for a resolution IsSupportedDpi refuses.
bool ScaleTo500Dpi(const GreyImage &image, int dpi, GreyImage *out);

// Centres a 500-dpi image into the display buffer (kDisplayBytes bytes,
// every byte written): left = (W - 328) div 2, top = (H - 356) div 2, div
// truncating toward zero. Display row m takes source row top + m when that
// row exists: the 328 source bytes from column `left` when left >= 0,
// otherwise the W source bytes placed at column -left; only bytes that the
// source has are taken. What no source pixel reaches is white.
void CentreIntoDisplay(const GreyImage &image, uint8_t *display);

// The last image from the display buffer: a 328 x 356 copy, its rows
// swapped top for bottom when isImageChange (the buffer keeps its order).
GreyImage LastImageFromDisplay(const uint8_t *display, bool isImageChange);

// A point of KeystoneWarp's source trapezoid.
struct WarpCorner {
    int x;
    int y;
};

// Resamples the trapezoid of source (sourceWidth x sourceHeight, row-major)
// with the corners topLeft, topRight, bottomLeft, bottomRight into the
// destWidth x destHeight rectangle dest, nearest pixel, in integer
// arithmetic (divisions truncating toward zero). Destination row 0 samples
// the source row of bottomLeft and the rows climb towards the top edge.
// topRight.y and bottomRight.y take no part. Destination bytes whose source
// position lies outside the source are white.
void KeystoneWarp(const uint8_t *source, uint8_t *dest, int sourceWidth, int sourceHeight, int destWidth,
                  int destHeight, WarpCorner topLeft, WarpCorner topRight, WarpCorner bottomLeft,
                  WarpCorner bottomRight);

// The pipeline's rectification: KeystoneWarp of the display buffer into the
// warp buffer (kWarpBytes bytes) with the corners (35, 0), (286, 0),
// (0, 355), (327, 355).
void RectifyDisplay(const uint8_t *display, uint8_t *warp);

// The vendor image (kVendorImageBytes bytes, every byte written) from the
// warp buffer: warp row k, reversed, at columns 11..377 of vendor row k;
// row 289 and the columns outside white.
void VendorImageFromWarp(const uint8_t *warp, uint8_t *vendorImage);

// What the pipeline's geometry makes of one grey image.
struct NormalisedImage {
    GreyImage lastImage;              // 328 x 356, the image the engine keeps
    std::vector<uint8_t> vendorImage; // kVendorImageBytes, behind the vendor header
};

// The whole geometry for one reader or host image at the given resolution:
// scale, centre, last image (turned rows when isImageChange), rectify and
// the vendor image. The 180-degree turn of a reader image (TurnImageHalf)
// is the caller's, before this. False for a resolution IsSupportedDpi
// refuses. Throws std::bad_alloc when memory runs out.
bool NormaliseImage(const GreyImage &image, int dpi, bool isImageChange, NormalisedImage *out);

// The own extraction works on at most 512 x 512 pixels.
constexpr int kExtractionWindowSide = 512;

// The part of a width x height image that the own extraction takes: the
// centred window of at most 512 x 512 (offset (side - 512) div 2 in a
// direction longer than 512, else 0).
ImageRect ExtractionWindow(int width, int height);

// The rows of the extraction window of rows (Width x Height as given),
// copied into window. ALG_OK, ALG_ERR_BAD_SIZE when rows hold fewer rows
// or columns than said (nothing is copied then) or ALG_ERR_NO_MEMORY.
int CopyExtractionWindow(const TImagePoints &rows, int width, int height, TImagePoints &window);

} // namespace xq

#endif
