// Small binary images drawn as text, for the skeleton and minutiae tests.
// '#' (or any character but '.' and ' ') is a ridge pixel (0), '.' and ' '
// are background (255); every line must have the same length.
#ifndef XQ_ASCII_IMAGE_H
#define XQ_ASCII_IMAGE_H

#include "row_image.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xq::test
{

class AsciiImage : public RowImage
{
  public:
    explicit AsciiImage(const std::vector<std::string> &lines);
    AsciiImage(int width, int height, uint8_t fill) : RowImage(width, height, fill) {}
    AsciiImage(RowImage image) : RowImage(std::move(image)) {}

    // The image as text again ('#' for 0, '.' for 255, '?' for other values),
    // so a failing comparison shows a picture.
    std::vector<std::string> lines() const;
};

} // namespace xq::test

#endif
