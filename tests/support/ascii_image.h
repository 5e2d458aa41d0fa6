// Small binary images drawn as text, for the skeleton and minutiae tests.
// '#' (or any character but '.' and ' ') is a ridge pixel (0), '.' and ' '
// are background (255); every line must have the same length.
#ifndef XQ_ASCII_IMAGE_H
#define XQ_ASCII_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace xq::test {

class AsciiImage {
public:
    explicit AsciiImage(const std::vector<std::string> &lines);
    AsciiImage(int width, int height, uint8_t fill);

    int width() const { return width_; }
    int height() const { return height_; }

    // The row table the library's stages take; valid while this object lives.
    uint8_t **rows() { return rows_.data(); }
    uint8_t &at(int x, int y) { return pixels_[(size_t)y * width_ + x]; }
    uint8_t at(int x, int y) const { return pixels_[(size_t)y * width_ + x]; }

    // The image as text again ('#' for 0, '.' for 255, '?' for other values),
    // so a failing comparison shows a picture.
    std::vector<std::string> lines() const;

    AsciiImage(const AsciiImage &other);
    AsciiImage &operator=(const AsciiImage &other);

private:
    void link_rows();

    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
    std::vector<uint8_t *> rows_;
};

} // namespace xq::test

#endif
