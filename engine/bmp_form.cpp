// The BMP form of a grey image.
#include "bmp_form.h"

#include <cstring>

#include "file_io.h"

namespace xq
{

namespace
{

// Stores byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p.
void put_u16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Low half first: 1078 (0x436) is stored as 36 04 00 00.
void put_u32(uint8_t *p, uint32_t v)
{
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

} // namespace

std::vector<uint8_t> GreyBitmapInfo(int width, int height)
{
    // 40 + 1024 = 1064 zeroed bytes. The offsets below are counted from the start of the
    // information header, not from the start of the file.
    std::vector<uint8_t> info(kBmpInfoHeaderBytes + 4 * kGreyPaletteEntries, 0);
    uint8_t *h = info.data();
    put_u32(h + 0, kBmpInfoHeaderBytes);           // biSize
    put_u32(h + 4, static_cast<uint32_t>(width));  // biWidth
    put_u32(h + 8, static_cast<uint32_t>(height)); // biHeight: positive, bottom-up
    put_u16(h + 12, 1);                            // biPlanes
    put_u16(h + 14, 8);                            // biBitCount
    put_u32(h + 16, 0);                            // biCompression: BI_RGB
    // Counts the row padding too, so it equals the size of what BottomUpRows returns: 328 x 356
    // gives 116768.
    put_u32(h + 20, static_cast<uint32_t>(BmpRowStride(width) * static_cast<size_t>(height))); // biSizeImage
    put_u32(h + 24, 0);                   // biXPelsPerMeter
    put_u32(h + 28, 0);                   // biYPelsPerMeter
    put_u32(h + 32, kGreyPaletteEntries); // biClrUsed
    put_u32(h + 36, 0);                   // biClrImportant: all
    uint8_t *table = h + kBmpInfoHeaderBytes;
    for (size_t i = 0; i < kGreyPaletteEntries; ++i) {
        const uint8_t grey = GrayPaletteLevel(static_cast<int>(i), 8);
        table[4 * i + 0] = grey; // blue
        table[4 * i + 1] = grey; // green
        table[4 * i + 2] = grey; // red
        table[4 * i + 3] = 0;
    }
    return info;
}

std::vector<uint8_t> BottomUpRows(const GreyImage &image)
{
    const size_t stride = BmpRowStride(image.width());
    // The zero fill is the padding, because the copy below writes only width bytes per row: width
    // 5 has stride 8 and leaves three zeros.
    std::vector<uint8_t> rows(stride * static_cast<size_t>(image.height()), 0);
    // Image row 0 lands in the last stored row; with height 3, rows 0, 1, 2 go to places 2, 1, 0.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(rows.data() + static_cast<size_t>(image.height() - 1 - y) * stride, image.row(y),
                    static_cast<size_t>(image.width()));
    return rows;
}

std::vector<uint8_t> BmpForm(const GreyImage &image)
{
    const std::vector<uint8_t> info = GreyBitmapInfo(image.width(), image.height());
    const std::vector<uint8_t> rows = BottomUpRows(image);
    std::vector<uint8_t> file(kBmpFileHeaderBytes);
    // Reserved before h is taken: growing the vector later could move its storage and leave h
    // dangling.
    file.reserve(kBmpPixelOffset + rows.size());
    uint8_t *h = file.data();
    h[0] = 'B';
    h[1] = 'M';
    put_u32(h + 2, static_cast<uint32_t>(kBmpPixelOffset + rows.size())); // bfSize
    put_u32(h + 6, 0);                                                    // bfReserved1, bfReserved2
    put_u32(h + 10, kBmpPixelOffset);                                     // bfOffBits
    // This order puts the pixels at 14 + 1064 = 1078, the offset stored in bfOffBits.
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

bool SaveBmpFile(const std::string &fileName, const GreyImage &image)
{
    // The whole form is built in memory before any writing starts, so running out of memory here
    // throws with the file untouched.
    const std::vector<uint8_t> bytes = BmpForm(image);
    return write_whole_file(fileName, bytes.data(), bytes.size());
}

} // namespace xq
