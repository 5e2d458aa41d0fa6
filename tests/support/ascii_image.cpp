/*
 * Reads rows of text into a ridge image and writes an image back as rows; a drawing of '#' and '.'
 * survives the round trip, while a space comes back as '.'.
 */
#include "ascii_image.h"

#include <stdexcept>

namespace xq::test
{

namespace
{

int width_of(const std::vector<std::string> &lines)
{
    return lines.empty() ? 0 : (int)lines[0].size();
}

} // namespace

AsciiImage::AsciiImage(const std::vector<std::string> &lines)
    : RowImage(width_of(lines), (int)lines.size(), 255)
{
    for (int y = 0; y < height(); ++y) {
        if ((int)lines[y].size() != width())
            throw std::invalid_argument("ragged ASCII image at line " + std::to_string(y));
        for (int x = 0; x < width(); ++x) {
            char c = lines[y][x];
            at(x, y) = (c == '.' || c == ' ') ? 255 : 0;
        }
    }
}

std::vector<std::string> AsciiImage::lines() const
{
    std::vector<std::string> out(height(), std::string(width(), '.'));
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x) {
            uint8_t v = at(x, y);
            out[y][x] = v == 0 ? '#' : (v == 255 ? '.' : '?');
        }
    return out;
}

} // namespace xq::test
