#include "ascii_image.h"

#include <stdexcept>

namespace xq::test {

AsciiImage::AsciiImage(const std::vector<std::string> &lines)
    : width_(lines.empty() ? 0 : (int)lines[0].size()), height_((int)lines.size()),
      pixels_((size_t)width_ * height_, 255)
{
    for (int y = 0; y < height_; ++y) {
        if ((int)lines[y].size() != width_)
            throw std::invalid_argument("ragged ASCII image at line " + std::to_string(y));
        for (int x = 0; x < width_; ++x) {
            char c = lines[y][x];
            at(x, y) = (c == '.' || c == ' ') ? 255 : 0;
        }
    }
    link_rows();
}

AsciiImage::AsciiImage(int width, int height, uint8_t fill)
    : width_(width), height_(height), pixels_((size_t)width * height, fill)
{
    link_rows();
}

AsciiImage::AsciiImage(const AsciiImage &other)
    : width_(other.width_), height_(other.height_), pixels_(other.pixels_)
{
    link_rows();
}

AsciiImage &AsciiImage::operator=(const AsciiImage &other)
{
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = other.pixels_;
    link_rows();
    return *this;
}

void AsciiImage::link_rows()
{
    rows_.resize(height_);
    for (int y = 0; y < height_; ++y)
        rows_[y] = pixels_.data() + (size_t)y * width_;
}

std::vector<std::string> AsciiImage::lines() const
{
    std::vector<std::string> out(height_, std::string(width_, '.'));
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            uint8_t v = at(x, y);
            out[y][x] = v == 0 ? '#' : (v == 255 ? '.' : '?');
        }
    return out;
}

} // namespace xq::test
