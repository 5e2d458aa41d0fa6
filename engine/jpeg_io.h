// JPEG through libjpeg: the file SaveJPG writes, and the decoding of JPEG
// picture files. libjpeg reports errors by jumping out of its calls; here
// that jump ends in the routine that made the calls, which turns it into a
// false result, so no libjpeg error ever ends or unwinds the host's
// process, and nothing is printed.
#ifndef XQ_ENGINE_JPEG_IO_H
#define XQ_ENGINE_JPEG_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grey_image.h"

namespace xq
{

// The quality SaveJPG writes at (libjpeg's standard scaling, baseline).
constexpr int kJpegQuality = 90;

// The image as a JFIF file: converted to 24-bit RGB first, so three
// components (libjpeg's default colour conversion and sampling for an RGB
// source), quality 90 with baseline tables, not progressive, libjpeg's
// defaults otherwise. False (out then empty) when libjpeg fails or the
// image is empty.
bool EncodeJpeg(const GreyImage &image, std::vector<uint8_t> *out);

// Writes EncodeJpeg's bytes as the whole file. False when encoding fails or
// the file cannot be written.
bool SaveJpegFile(const std::string &fileName, const GreyImage &image);

// What a decode gave.
struct JpegInfo {
    int width = 0;
    int height = 0;
    int components = 0; // as stored in the file: 1 grey, 3 colour, 4 CMYK
};

// Decodes a JPEG held in memory to grey (each pixel the nearest grey of
// its colour). Refused, with false and out empty: anything libjpeg reports
// as an error or as a warning about corrupt data (a damaged or truncated
// file decodes to nothing rather than to invented pixels), pictures of
// more than maxPixels pixels, and decodes that would need more working
// memory than a picture of that size.
bool DecodeJpeg(const uint8_t *data, size_t size, int64_t maxPixels, GreyImage *out,
                JpegInfo *info = nullptr);

} // namespace xq

#endif
