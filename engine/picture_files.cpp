// Picture files by extension, and the engine's own BMP decoder.
#include "picture_files.h"

#include <cstring>
#include <utility>
#include <vector>

#include "file_io.h"
#include "jpeg_io.h"

namespace xq
{

namespace
{

enum class Reader { None, Bmp, Jpeg, Platform };

Reader reader_for(const std::string &extension)
{
    if (extension == "bmp" || extension == "dib")
        return Reader::Bmp;
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif")
        return Reader::Jpeg;
    if (!extension.empty() && HasPlatformPictureReader(extension))
        return Reader::Platform;
    return Reader::None;
}

// BMP layout (little-endian). The file header is 14 bytes; the information
// header follows with its own length first.
constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderMinBytes = 40;
// The three colour masks of BI_BITFIELDS sit right behind the 40-byte
// header, inside the longer header forms and behind the plain one alike.
constexpr size_t kMasksOffset = kFileHeaderBytes + kInfoHeaderMinBytes;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

uint32_t u16_at(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}
uint32_t u32_at(const uint8_t *p)
{
    return u16_at(p) | u16_at(p + 2) << 16;
}

// One colour mask of a BI_BITFIELDS picture: the channel is
// (pixel & mask) >> shift, scaled from `bits` bits to 8.
struct ChannelMask {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // False for a mask whose bits are not contiguous.
    bool set(uint32_t m)
    {
        mask = m;
        shift = 0;
        bits = 0;
        if (m == 0)
            return true;
        while (!(m & 1)) {
            m >>= 1;
            ++shift;
        }
        while (m & 1) {
            m >>= 1;
            ++bits;
        }
        return m == 0;
    }

    uint8_t level(uint32_t pixel) const
    {
        if (bits == 0)
            return 0;
        const uint64_t value = (pixel & mask) >> shift;
        const uint64_t top = (uint64_t{1} << bits) - 1;
        return static_cast<uint8_t>((value * 255 + top / 2) / top);
    }
};

} // namespace

std::string PictureExtension(const std::string &fileName)
{
    const size_t slash = fileName.find_last_of("\\/");
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string extension = fileName.substr(dot + 1);
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

bool HasPictureReader(const std::string &extension)
{
    return reader_for(extension) != Reader::None;
}

PictureLoad LoadPictureFile(const std::string &fileName, GreyImage *picture)
{
    *picture = GreyImage();
    if (!file_exists(fileName))
        return PictureLoad::Missing;
    const std::string extension = PictureExtension(fileName);
    const Reader reader = reader_for(extension);
    if (reader == Reader::None)
        return PictureLoad::NoReader;
    std::vector<uint8_t> bytes;
    if (!read_whole_file(fileName, &bytes))
        return PictureLoad::Unreadable;
    bool ok = false;
    switch (reader) {
    case Reader::Bmp:
        ok = DecodeBmp(bytes.data(), bytes.size(), kMaxPicturePixels, picture);
        break;
    case Reader::Jpeg:
        ok = DecodeJpeg(bytes.data(), bytes.size(), kMaxPicturePixels, picture);
        break;
    case Reader::Platform:
        ok = DecodePlatformPicture(extension, bytes.data(), bytes.size(), kMaxPicturePixels, picture);
        break;
    case Reader::None:
        break;
    }
    return ok ? PictureLoad::Loaded : PictureLoad::Unreadable;
}

bool DecodeBmp(const uint8_t *data, size_t size, int64_t maxPixels, GreyImage *out)
{
    *out = GreyImage();
    // 1. The two headers must be there, whole.
    if (!data || size < kFileHeaderBytes + kInfoHeaderMinBytes || data[0] != 'B' || data[1] != 'M')
        return false;
    const uint32_t pixelOffset = u32_at(data + 10);
    const uint32_t infoBytes = u32_at(data + 14);
    if (infoBytes < kInfoHeaderMinBytes || infoBytes > size - kFileHeaderBytes)
        return false;
    const int32_t width = static_cast<int32_t>(u32_at(data + 18));
    const int32_t signedHeight = static_cast<int32_t>(u32_at(data + 22));
    const uint32_t planes = u16_at(data + 26);
    const uint32_t bitCount = u16_at(data + 28);
    const uint32_t compression = u32_at(data + 30);
    const uint32_t coloursUsed = u32_at(data + 46);

    // 2. The picture's size, before anything is sized by it.
    if (planes != 1 || width <= 0 || signedHeight == 0 || signedHeight == INT32_MIN)
        return false;
    const bool topDown = signedHeight < 0;
    const int32_t height = topDown ? -signedHeight : signedHeight;
    if (static_cast<int64_t>(width) * height > maxPixels)
        return false;

    // 3. The pixel format, with the palette or the masks it needs.
    uint8_t palette[256];
    std::memset(palette, 0, sizeof palette); // indexes past the table show black
    ChannelMask red, green, blue;
    if (bitCount == 8) {
        if (compression != kBiRgb)
            return false;
        const uint32_t entries = coloursUsed ? coloursUsed : 256;
        const size_t tableOffset = kFileHeaderBytes + infoBytes;
        if (entries > 256 || (size - tableOffset) / 4 < entries)
            return false;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t *q = data + tableOffset + 4 * i; // blue, green, red, reserved
            palette[i] = NearestGrey(q[2], q[1], q[0]);
        }
    } else if (bitCount == 24) {
        if (compression != kBiRgb)
            return false;
    } else if (bitCount == 32) {
        if (compression == kBiRgb) {
            red.set(0x00FF0000u);
            green.set(0x0000FF00u);
            blue.set(0x000000FFu);
        } else if (compression == kBiBitfields) {
            if (size < kMasksOffset + 12 || !red.set(u32_at(data + kMasksOffset)) ||
                !green.set(u32_at(data + kMasksOffset + 4)) || !blue.set(u32_at(data + kMasksOffset + 8)))
                return false;
        } else {
            return false;
        }
    } else {
        return false;
    }

    // 4. The rows must lie inside the file; the last row's padding may be
    // missing.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
    const uint64_t lastRowBytes = (static_cast<uint64_t>(width) * bitCount + 7) / 8;
    const uint64_t needed = stride * static_cast<uint64_t>(height - 1) + lastRowBytes;
    if (pixelOffset >= size || needed > size - pixelOffset)
        return false;

    // 5. The pixels, each to its nearest grey.
    GreyImage image(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t fileRow = topDown ? y : height - 1 - y;
        const uint8_t *p = data + pixelOffset + stride * static_cast<uint64_t>(fileRow);
        uint8_t *row = image.row(y);
        if (bitCount == 8) {
            for (int32_t x = 0; x < width; ++x)
                row[x] = palette[p[x]];
        } else if (bitCount == 24) {
            for (int32_t x = 0; x < width; ++x, p += 3)
                row[x] = NearestGrey(p[2], p[1], p[0]);
        } else {
            for (int32_t x = 0; x < width; ++x, p += 4) {
                const uint32_t pixel = u32_at(p);
                row[x] = NearestGrey(red.level(pixel), green.level(pixel), blue.level(pixel));
            }
        }
    }
    *out = std::move(image);
    return true;
}

} // namespace xq
