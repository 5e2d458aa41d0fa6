// The BMP form of a grey image: the bytes that SaveBitmap writes and
// GetFingerImage hands out. A Windows BMP file: the 14-byte file header
// ("BM"), the 40-byte information header (8 bits per pixel, uncompressed,
// positive height, so rows bottom-up), 256 colour-table entries (i, i, i, 0)
// and the pixel rows, each padded to a multiple of four bytes. The 328 x 356
// last image gives 117846 bytes.
#ifndef XQ_ENGINE_BMP_FORM_H
#define XQ_ENGINE_BMP_FORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grey_image.h"

namespace xq
{

constexpr size_t kBmpFileHeaderBytes = 14;
constexpr size_t kBmpInfoHeaderBytes = 40;
constexpr size_t kGreyPaletteEntries = 256;
// Where the pixels start: 14 + 40 + 256 x 4.
constexpr size_t kBmpPixelOffset =
    kBmpFileHeaderBytes + kBmpInfoHeaderBytes + 4 * kGreyPaletteEntries; // 1078

// Bytes of one stored row of an 8-bit image: the width rounded up to a
// multiple of four.
inline size_t BmpRowStride(int width)
{
    return (static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
}

// The 40-byte information header followed by the 256-entry grey colour
// table: the BITMAPINFO with which the BMP form's pixels are drawn too.
std::vector<uint8_t> GreyBitmapInfo(int width, int height);

// The pixel block of the BMP form: rows bottom-up, each padded with zeros
// to BmpRowStride(width) bytes.
std::vector<uint8_t> BottomUpRows(const GreyImage &image);

// The whole BMP file of the image. Throws std::bad_alloc when memory runs
// out.
std::vector<uint8_t> BmpForm(const GreyImage &image);

// Writes the BMP form as the whole file (replacing it only once the new
// content is complete). False when the file cannot be written.
bool SaveBmpFile(const std::string &fileName, const GreyImage &image);

} // namespace xq

#endif
