// Reading and writing grey images (binary PGM, 8-bit BMP) and writing PNG,
// with no outside library: the test support is also cross-built.
#ifndef XQ_TEST_IMAGE_IO_H
#define XQ_TEST_IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace xq::test {

// An 8-bit grey image, row by row, or (channels 3) RGB triples.
struct GreyImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // r, g, b per pixel, row by row
    RgbImage() = default;
    RgbImage(int w, int h, uint8_t fill = 255) : width(w), height(h), pixels((size_t)w * h * 3, fill) {}
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b)
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        uint8_t *p = &pixels[((size_t)y * width + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
};

// Encoders into memory; the decoders take the bytes at hand and return false
// (leaving `out` empty) for anything they cannot read.
std::vector<uint8_t> encode_pgm(const GreyImage &image);
bool decode_pgm(const uint8_t *data, size_t size, GreyImage *out);
// 8-bit BMP with a grey palette, bottom-up rows padded to 4 bytes.
std::vector<uint8_t> encode_bmp(const GreyImage &image);
// 8-bit paletted (the palette mapped to grey), 24-bit and 32-bit BMP, bottom-up or top-down.
bool decode_bmp(const uint8_t *data, size_t size, GreyImage *out);
// PNG of a grey (colour type 0) or RGB (colour type 2) image, stored
// (uncompressed) deflate blocks.
std::vector<uint8_t> encode_png(const GreyImage &image);
std::vector<uint8_t> encode_png(const RgbImage &image);

// Checksums of the PNG container.
uint32_t crc32(const uint8_t *data, size_t size, uint32_t crc = 0);
uint32_t adler32(const uint8_t *data, size_t size, uint32_t adler = 1);

// Files: PGM or BMP by contents on reading, by extension on writing (.pgm,
// .bmp, .png). Return false on any failure.
bool read_image(const std::string &path, GreyImage *out);
bool write_image(const std::string &path, const GreyImage &image);
bool write_png(const std::string &path, const RgbImage &image);
bool read_file(const std::string &path, std::vector<uint8_t> *out);
bool write_file(const std::string &path, const std::vector<uint8_t> &data);

} // namespace xq::test

#endif
