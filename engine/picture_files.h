// Picture files for AddImageFile, read by their file name extension and
// converted to grey (each pixel the nearest grey of its colour): BMP by the
// engine's own decoder, JPEG through libjpeg, and on Windows PNG, GIF, TIFF
// and ICO through the platform's imaging component (WIC). Every decoder
// takes the file's bytes as untrusted: sizes and offsets are checked
// against the bytes at hand before anything is read or allocated.
#ifndef XQ_ENGINE_PICTURE_FILES_H
#define XQ_ENGINE_PICTURE_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "grey_image.h"

namespace xq
{

// Pictures of more pixels than this are refused as unreadable (32 Mpixel:
// a 6000 x 4000 photograph fits).
constexpr int64_t kMaxPicturePixels = int64_t{1} << 25;

enum class PictureLoad {
    Loaded,     // the picture is in the image
    Missing,    // there is no such file (not an error for AddImageFile)
    NoReader,   // no picture reader for the file name's extension (an error)
    Unreadable, // damaged, truncated, too large, or a variant no reader takes (an error)
};

// The file name's extension in lower case, without the dot; empty when the
// last path component has none.
std::string PictureExtension(const std::string &fileName);

// True when LoadPictureFile has a reader for the extension (as
// PictureExtension gives it).
bool HasPictureReader(const std::string &extension);

// Loads the picture file by its extension into picture (empty unless
// Loaded). The decoders below throw std::bad_alloc when memory for a
// picture within the limit runs out; so does this.
PictureLoad LoadPictureFile(const std::string &fileName, GreyImage *picture);

// A BMP file held in memory: 8-bit paletted, 24-bit and 32-bit (BI_RGB,
// or BI_BITFIELDS masks for 32 bits), bottom-up or top-down rows, the
// information header of 40 bytes or a later, longer form. False (out then
// empty) for anything else, for pictures of more than maxPixels pixels and
// for headers whose sizes or offsets the bytes do not bear out.
bool DecodeBmp(const uint8_t *data, size_t size, int64_t maxPixels, GreyImage *out);

// The platform's further readers (none natively): true when there is one
// for the extension.
bool HasPlatformPictureReader(const std::string &extension);
// Decodes the bytes of a file with that extension by the platform's reader
// for it; the bytes must be of that format. False (out then empty) when
// they cannot be read or hold more than maxPixels pixels.
bool DecodePlatformPicture(const std::string &extension, const uint8_t *data, size_t size, int64_t maxPixels,
                           GreyImage *out);

} // namespace xq

#endif
